// The executors, one family per file (exec_<family>.cpp). Each runs one
// decoded instruction; on an exception it calls fault() and leaves the
// architectural state as it was before the instruction.
#pragma once

#include "vm/cpu/decode.h"
#include "vm/cpu/ops.h"

namespace qvm {

// Declares the executors with one shared signature, that of ExecFn, so a pointer to any of them
// can sit in Instr::fn. run_generic stores the following RIP, calls the executor through that
// pointer, then checks c.events to decide whether the chain goes on. An executor returns nothing,
// so its outcome shows only in Core: registers, flags, memory or a reported fault.
#define QVM_EXEC(name) void name(Core& c, const Instr& in)

// exec_alu.cpp
QVM_EXEC(alu_eg);
// Here ModRM reg is the destination and r/m is only read; alu_eg works the other way round.
QVM_EXEC(alu_ge);
QVM_EXEC(alu_ai);
QVM_EXEC(alu_ei);
QVM_EXEC(test_eg);
QVM_EXEC(test_ai);
QVM_EXEC(test_ei);
QVM_EXEC(inc_e);
QVM_EXEC(dec_e);
QVM_EXEC(inc_r);
QVM_EXEC(dec_r);
QVM_EXEC(not_e);
QVM_EXEC(neg_e);
QVM_EXEC(cmpxchg);
QVM_EXEC(xadd);
QVM_EXEC(cmpxchg_wide);
QVM_EXEC(lahf);
QVM_EXEC(sahf);
QVM_EXEC(cmc);
QVM_EXEC(clc);
QVM_EXEC(stc);
QVM_EXEC(cld);
QVM_EXEC(std_);

// exec_move.cpp
QVM_EXEC(mov_eg);
QVM_EXEC(mov_ge);
QVM_EXEC(mov_ei);
QVM_EXEC(mov_ri);
QVM_EXEC(mov_load_moffs);
QVM_EXEC(mov_store_moffs);
QVM_EXEC(movzx);
QVM_EXEC(movsx);
QVM_EXEC(movsxd);
QVM_EXEC(lea);
QVM_EXEC(xchg_eg);
QVM_EXEC(xchg_ra);
QVM_EXEC(bswap);
QVM_EXEC(cbw);
QVM_EXEC(cwd);
QVM_EXEC(xlat);
QVM_EXEC(nop);

// exec_shift.cpp
QVM_EXEC(shift_e1);
QVM_EXEC(shift_ecl);
QVM_EXEC(shift_ei);
QVM_EXEC(shld_i);
QVM_EXEC(shld_cl);
QVM_EXEC(shrd_i);
QVM_EXEC(shrd_cl);

// exec_muldiv.cpp
QVM_EXEC(mul_e);
QVM_EXEC(imul_e);
QVM_EXEC(div_e);
QVM_EXEC(idiv_e);
QVM_EXEC(imul_ge);
QVM_EXEC(imul_gei);

// exec_bits.cpp
QVM_EXEC(bt_eg);
// Takes its operation from ext minus 4, where bt_eg goes by the opcode byte.
QVM_EXEC(bt_ei);
QVM_EXEC(bsf);
QVM_EXEC(bsr);
// Also entered from bsr when the F3 flag is set, ahead of its own definition there.
QVM_EXEC(lzcnt);
QVM_EXEC(popcnt);

// exec_string.cpp
QVM_EXEC(movs);
QVM_EXEC(stos);
QVM_EXEC(lods);
QVM_EXEC(cmps);
QVM_EXEC(scas);

// exec_control.cpp
QVM_EXEC(jcc);
QVM_EXEC(jmp_rel);
QVM_EXEC(jmp_e);
QVM_EXEC(jmp_far_ptr);
QVM_EXEC(jmp_far_m);
QVM_EXEC(call_rel);
QVM_EXEC(call_e);
QVM_EXEC(ret);
QVM_EXEC(ret_imm);
// Serves both forms: the immediate is added to the stack adjustment only for opcode 0xca.
QVM_EXEC(retf);
QVM_EXEC(loop);
QVM_EXEC(jrcxz);
QVM_EXEC(setcc);
QVM_EXEC(cmovcc);

// exec_stack.cpp
QVM_EXEC(push_r);
QVM_EXEC(pop_r);
QVM_EXEC(push_i);
QVM_EXEC(push_e);
QVM_EXEC(pop_e);
QVM_EXEC(pushf);
QVM_EXEC(popf);
QVM_EXEC(enter);
QVM_EXEC(leave);
QVM_EXEC(push_seg);
QVM_EXEC(pop_seg);

// exec_system.cpp
QVM_EXEC(lgdt);
QVM_EXEC(lidt);
QVM_EXEC(sgdt);
QVM_EXEC(sidt);
QVM_EXEC(invlpg);
QVM_EXEC(swapgs);
QVM_EXEC(mov_from_cr);
QVM_EXEC(mov_to_cr);
QVM_EXEC(mov_from_dr);
QVM_EXEC(mov_to_dr);
QVM_EXEC(mov_from_seg);
QVM_EXEC(mov_to_seg);
QVM_EXEC(rdmsr);
QVM_EXEC(wrmsr);
QVM_EXEC(cpuid);
QVM_EXEC(rdtsc);
QVM_EXEC(hlt);
QVM_EXEC(cli);
QVM_EXEC(sti);
QVM_EXEC(in_);
QVM_EXEC(out_);
QVM_EXEC(int3);
QVM_EXEC(int_n);
QVM_EXEC(ud);
QVM_EXEC(clts);

// interrupts.cpp
QVM_EXEC(iret);
QVM_EXEC(ltr);
QVM_EXEC(str);
QVM_EXEC(lldt);
QVM_EXEC(sldt);

#undef QVM_EXEC

} // namespace qvm
