/*
 * Turns the guest's bytes into one Instr at a time by table lookup. Tables built at compile time
 * give each opcode its executor, the layout of the bytes after it and its attributes. decode()
 * walks prefixes, opcode, ModRM and immediates through a bounded reader, fills the Instr on the
 * way and asks handler_for() for the handler last, when the other fields are final. It keeps
 * nothing between calls, so a caller that is told NeedMore starts again from the first byte.
 * mnemonic_list() reads its names out of the same tables, so an entry added there is listed too.
 */
#include "vm/cpu/decode.h"

#include "vm/cpu/exec.h"
#include "vm/cpu/exec_fast.h"
#include "vm/cpu/flags.h"

namespace qvm {

namespace {

// How the bytes after the opcode are laid out.
enum Form : uint8_t {
    // Has to stay the zero value: a table entry nobody filled then reads as an opcode without
    // operands and with a null fn, which decode() rejects.
    F_NONE,
    F_M,     // ModRM
    F_M_IB,  // ModRM, imm8
    F_M_IZ,  // ModRM, imm16/32 (sign-extended for 64-bit operands)
    F_IB,    // imm8
    F_IW,    // imm16
    F_IZ,    // imm16/32
    F_IV,    // imm16/32/64 (mov reg, imm)
    F_IW_IB, // enter
    F_MOFFS, // address-sized offset
    F_FAR,   // ptr16:16/32 (selector in imm2)
    F_GROUP, // ModRM, the entry by its reg field
};

namespace at {
constexpr uint16_t byte = 1u << 0;     // 8-bit operands
constexpr uint16_t d64 = 1u << 1;      // 64-bit by default in 64-bit mode (66 gives 16)
constexpr uint16_t f64 = 1u << 2;      // always 64-bit in 64-bit mode
constexpr uint16_t lockable = 1u << 3; // lock allowed with a memory operand
constexpr uint16_t no64 = 1u << 4;     // invalid in 64-bit mode
constexpr uint16_t only64 = 1u << 5;   // valid only in 64-bit mode
constexpr uint16_t mem_only = 1u << 6; // the ModRM operand must be memory
constexpr uint16_t reg_only = 1u << 7; // the ModRM operand must be a register
constexpr uint16_t ends = 1u << 8;     // ends a decoded block
constexpr uint16_t opreg = 1u << 9;    // the register is in the opcode's low bits
constexpr uint16_t cc = 1u << 10;      // the condition code is in the opcode's low bits
constexpr uint16_t alu = 1u << 11;     // the ALU operation is in opcode bits 3-5
constexpr uint16_t ext_reg = 1u << 12; // ext is the ModRM reg field
constexpr uint16_t size32 = 1u << 13;  // 32-bit operands, 64 with REX.W (mov cr in 64-bit: 64)
// chain.h counts a block's instructions when the chain leaves the block, so icount is behind in
// the middle of one and exact at its first instruction.
constexpr uint16_t starts = 1u << 14;  // reads the clock (or the devices do): first in its block
} // namespace at

// A null fn with a form other than F_GROUP marks an opcode that decodes as Invalid.
struct OpDef {
    ExecFn fn;
    const char* mnem; // '|'-separated objdump spellings
    uint8_t form;
    uint16_t attr;
    uint8_t group; // index into groups when form == F_GROUP
};

// Indexed by the ModRM reg field. decode() joins a member's attributes with those of the opcode
// that named the group, so at::byte given on the opcode holds for all eight members.
struct Group {
    OpDef e[8];
};

// The first group is 0, which is also what op() stores in an entry that has no group, so test form
// and not group to tell the two apart. G_COUNT sizes Tables::groups and has to stay last.
enum GroupId : uint8_t {
    G1_EB_IB,
    G1_EV_IZ,
    G1_EV_IB,
    G2_EB_IB,
    G2_EV_IB,
    G2_EB_1,
    G2_EV_1,
    G2_EB_CL,
    G2_EV_CL,
    G3_EB,
    G3_EV,
    G4,
    G5,
    G1A,
    G11_EB,
    G11_EV,
    G6,
    G7,
    G8,
    G9,
    G15,
    G_NOP,
    G_COUNT
};

// one is indexed by a one-byte opcode, two by the byte after 0F. The 0F 38 and 0F 3A maps have no
// table; decode() answers Invalid for them by itself.
struct Tables {
    OpDef one[256];
    OpDef two[256];
    Group groups[G_COUNT];
};

constexpr OpDef op(ExecFn fn, const char* m, uint8_t form, uint16_t attr = 0) {
    return OpDef{fn, m, form, attr, 0};
}
// fn stays null, so decode() must swap such an entry for a member before it tests fn.
constexpr OpDef grp(uint8_t g, uint16_t attr = 0) {
    return OpDef{nullptr, "", F_GROUP, attr, g};
}

// The order is that of the hardware encoding: the same number stands in opcode bits 3-5 of the
// short forms and in the ModRM reg field of group 1, and reaches the executor as ext.
constexpr const char* alu_names[8] = {"add", "or", "adc", "sbb", "and", "sub", "xor", "cmp"};
// Index 6 is a second encoding of the left shift; giving it the other spelling puts both shl and
// sal into the name list.
constexpr const char* shift_names[8] = {"rol", "ror", "rcl", "rcr", "shl", "shr", "sal", "sar"};
constexpr const char* jcc_names[16] = {"jo", "jno", "jb", "jae", "je", "jne", "jbe", "ja",
                                       "js", "jns", "jp", "jnp", "jl", "jge", "jle", "jg"};
constexpr const char* set_names[16] = {"seto",  "setno", "setb",  "setae", "sete", "setne",
                                       "setbe", "seta",  "sets",  "setns", "setp", "setnp",
                                       "setl",  "setge", "setle", "setg"};
constexpr const char* cmov_names[16] = {"cmovo",  "cmovno", "cmovb",  "cmovae", "cmove", "cmovne",
                                        "cmovbe", "cmova",  "cmovs",  "cmovns", "cmovp", "cmovnp",
                                        "cmovl",  "cmovge", "cmovle", "cmovg"};

// Starts from zeroed tables, so whatever is not assigned below is invalid. A later assignment to
// the same slot wins, which some lines rely on.
constexpr Tables make_tables() {
    Tables t{};
    OpDef* o = t.one;
    for (unsigned i = 0; i < 8; ++i) {
        // Entry 7 is cmp, which writes no operand, so lock in front of it is invalid.
        const uint16_t lk = i == 7 ? 0 : at::lockable;
        // Row i covers opcodes i * 8 to i * 8 + 5. For sub, i is 5 and the row is 0x28 to 0x2d;
        // decode() gets the 5 back from 0x29 as (0x29 >> 3) & 7. Only the two forms whose
        // destination is the ModRM operand can take lock.
        o[i * 8 + 0] = op(alu_eg, alu_names[i], F_M, at::byte | at::alu | lk);
        o[i * 8 + 1] = op(alu_eg, alu_names[i], F_M, at::alu | lk);
        o[i * 8 + 2] = op(alu_ge, alu_names[i], F_M, at::byte | at::alu);
        o[i * 8 + 3] = op(alu_ge, alu_names[i], F_M, at::alu);
        o[i * 8 + 4] = op(alu_ai, alu_names[i], F_IB, at::byte | at::alu);
        o[i * 8 + 5] = op(alu_ai, alu_names[i], F_IZ, at::alu);
    }
    o[0x06] = op(push_seg, "push", F_NONE, at::no64);
    o[0x07] = op(pop_seg, "pop", F_NONE, at::no64 | at::ends);
    o[0x0e] = op(push_seg, "push", F_NONE, at::no64);
    o[0x16] = op(push_seg, "push", F_NONE, at::no64);
    o[0x17] = op(pop_seg, "pop", F_NONE, at::no64 | at::ends);
    o[0x1e] = op(push_seg, "push", F_NONE, at::no64);
    o[0x1f] = op(pop_seg, "pop", F_NONE, at::no64 | at::ends);
    for (unsigned r = 0; r < 8; ++r) {
        // In 64-bit mode decode()'s prefix loop takes 0x40 to 0x4f as REX, so these inc and dec
        // entries are reached in the other modes only.
        o[0x40 + r] = op(inc_r, "inc", F_NONE, at::no64 | at::opreg);
        o[0x48 + r] = op(dec_r, "dec", F_NONE, at::no64 | at::opreg);
        o[0x50 + r] = op(push_r, "push", F_NONE, at::d64 | at::opreg);
        o[0x58 + r] = op(pop_r, "pop", F_NONE, at::d64 | at::opreg);
        // Register 0 without REX.B is nop, and decode() replaces the executor for it at the end.
        o[0x90 + r] = op(xchg_ra, "xchg", F_NONE, at::opreg);
        o[0xb0 + r] = op(mov_ri, "mov", F_IB, at::byte | at::opreg);
        o[0xb8 + r] = op(mov_ri, "mov|movabs", F_IV, at::opreg);
    }
    o[0x63] = op(movsxd, "movsxd", F_M, at::only64);
    o[0x68] = op(push_i, "push", F_IZ, at::d64);
    o[0x69] = op(imul_gei, "imul", F_M_IZ);
    o[0x6a] = op(push_i, "push", F_IB, at::d64);
    o[0x6b] = op(imul_gei, "imul", F_M_IB);
    for (unsigned c = 0; c < 16; ++c)
        o[0x70 + c] = op(jcc, jcc_names[c], F_IB, at::f64 | at::cc | at::ends);
    o[0x80] = grp(G1_EB_IB, at::byte);
    o[0x81] = grp(G1_EV_IZ);
    o[0x83] = grp(G1_EV_IB);
    o[0x84] = op(test_eg, "test", F_M, at::byte);
    o[0x85] = op(test_eg, "test", F_M);
    o[0x86] = op(xchg_eg, "xchg", F_M, at::byte | at::lockable);
    o[0x87] = op(xchg_eg, "xchg", F_M, at::lockable);
    o[0x88] = op(mov_eg, "mov", F_M, at::byte);
    o[0x89] = op(mov_eg, "mov", F_M);
    o[0x8a] = op(mov_ge, "mov", F_M, at::byte);
    o[0x8b] = op(mov_ge, "mov", F_M);
    o[0x8c] = op(mov_from_seg, "mov", F_M);
    o[0x8d] = op(lea, "lea", F_M, at::mem_only);
    o[0x8e] = op(mov_to_seg, "mov", F_M, at::ends);
    o[0x8f] = grp(G1A, at::d64);
    o[0x98] = op(cbw, "cbw|cwde|cdqe", F_NONE);
    o[0x99] = op(cwd, "cwd|cdq|cqo", F_NONE);
    o[0x9c] = op(pushf, "pushf|pushfq|pushfd|pushfw", F_NONE, at::d64);
    o[0x9d] = op(popf, "popf|popfq|popfd|popfw", F_NONE, at::d64 | at::ends);
    o[0x9e] = op(sahf, "sahf", F_NONE);
    o[0x9f] = op(lahf, "lahf", F_NONE);
    o[0xa0] = op(mov_load_moffs, "mov|movabs", F_MOFFS, at::byte);
    o[0xa1] = op(mov_load_moffs, "mov|movabs", F_MOFFS);
    o[0xa2] = op(mov_store_moffs, "mov|movabs", F_MOFFS, at::byte);
    o[0xa3] = op(mov_store_moffs, "mov|movabs", F_MOFFS);
    o[0xa4] = op(movs, "movs|movsb", F_NONE, at::byte);
    o[0xa5] = op(movs, "movs|movsw|movsd|movsq", F_NONE);
    o[0xa6] = op(cmps, "cmps|cmpsb", F_NONE, at::byte);
    o[0xa7] = op(cmps, "cmps|cmpsw|cmpsd|cmpsq", F_NONE);
    o[0xa8] = op(test_ai, "test", F_IB, at::byte);
    o[0xa9] = op(test_ai, "test", F_IZ);
    o[0xaa] = op(stos, "stos|stosb", F_NONE, at::byte);
    o[0xab] = op(stos, "stos|stosw|stosd|stosq", F_NONE);
    o[0xac] = op(lods, "lods|lodsb", F_NONE, at::byte);
    o[0xad] = op(lods, "lods|lodsw|lodsd|lodsq", F_NONE);
    o[0xae] = op(scas, "scas|scasb", F_NONE, at::byte);
    o[0xaf] = op(scas, "scas|scasw|scasd|scasq", F_NONE);
    o[0xc0] = grp(G2_EB_IB, at::byte);
    o[0xc1] = grp(G2_EV_IB);
    o[0xc2] = op(ret_imm, "ret|retq|retw", F_IW, at::f64 | at::ends);
    o[0xc3] = op(ret, "ret|retq|retw", F_NONE, at::f64 | at::ends);
    o[0xc6] = grp(G11_EB, at::byte);
    o[0xc7] = grp(G11_EV);
    o[0xc8] = op(enter, "enter", F_IW_IB, at::d64);
    o[0xc9] = op(leave, "leave", F_NONE, at::d64);
    o[0xca] = op(retf, "retf|lret", F_IW, at::ends);
    o[0xcb] = op(retf, "retf|lret", F_NONE, at::ends);
    o[0xcc] = op(int3, "int3", F_NONE, at::ends);
    o[0xcd] = op(int_n, "int", F_IB, at::ends);
    o[0xcf] = op(iret, "iret|iretd|iretq|iretw", F_NONE, at::ends);
    o[0xd0] = grp(G2_EB_1, at::byte);
    o[0xd1] = grp(G2_EV_1);
    o[0xd2] = grp(G2_EB_CL, at::byte);
    o[0xd3] = grp(G2_EV_CL);
    o[0xd7] = op(xlat, "xlat|xlatb", F_NONE, at::byte);
    o[0xe0] = op(loop, "loopne", F_IB, at::f64 | at::ends);
    o[0xe1] = op(loop, "loope", F_IB, at::f64 | at::ends);
    o[0xe2] = op(loop, "loop", F_IB, at::f64 | at::ends);
    o[0xe3] = op(jrcxz, "jrcxz|jecxz", F_IB, at::f64 | at::ends);
    o[0xe4] = op(in_, "in", F_IB, at::byte | at::starts);
    o[0xe5] = op(in_, "in", F_IB, at::starts);
    o[0xe6] = op(out_, "out", F_IB, at::byte | at::starts);
    o[0xe7] = op(out_, "out", F_IB, at::starts);
    // With at::f64 the operand size stays 8 in 64-bit mode whatever 66 says, so the displacement
    // there is four bytes long even behind that prefix.
    o[0xe8] = op(call_rel, "call", F_IZ, at::f64 | at::ends);
    o[0xe9] = op(jmp_rel, "jmp", F_IZ, at::f64 | at::ends);
    o[0xea] = op(jmp_far_ptr, "jmp|ljmp", F_FAR, at::no64 | at::ends);
    o[0xeb] = op(jmp_rel, "jmp", F_IB, at::f64 | at::ends);
    o[0xec] = op(in_, "in", F_NONE, at::byte | at::starts);
    o[0xed] = op(in_, "in", F_NONE, at::starts);
    o[0xee] = op(out_, "out", F_NONE, at::byte | at::starts);
    o[0xef] = op(out_, "out", F_NONE, at::starts);
    o[0xf4] = op(hlt, "hlt", F_NONE, at::ends);
    o[0xf5] = op(cmc, "cmc", F_NONE);
    o[0xf6] = grp(G3_EB, at::byte);
    o[0xf7] = grp(G3_EV);
    o[0xf8] = op(clc, "clc", F_NONE);
    o[0xf9] = op(stc, "stc", F_NONE);
    o[0xfa] = op(cli, "cli", F_NONE);
    o[0xfb] = op(sti, "sti", F_NONE);
    o[0xfc] = op(cld, "cld", F_NONE);
    o[0xfd] = op(std_, "std", F_NONE);
    o[0xfe] = grp(G4, at::byte);
    o[0xff] = grp(G5);

    OpDef* w = t.two;
    w[0x00] = grp(G6);
    w[0x01] = grp(G7);
    w[0x06] = op(clts, "clts", F_NONE);
    w[0x0b] = op(ud, "ud2", F_NONE, at::ends);
    w[0x0d] = op(nop, "prefetch|prefetchw", F_M, at::mem_only);
    w[0x18] = op(nop, "prefetchnta|prefetcht0|prefetcht1|prefetcht2", F_M, at::mem_only);
    for (unsigned i = 0x19; i <= 0x1f; ++i) w[i] = op(nop, "nop", F_M);
    // Must come after the loop, which has just given this slot the plain nop entry; only the list
    // of names differs.
    w[0x1e] = op(nop, "nop|endbr64|endbr32", F_M);
    w[0x20] = op(mov_from_cr, "mov", F_M, at::reg_only | at::size32);
    w[0x21] = op(mov_from_dr, "mov", F_M, at::reg_only | at::size32);
    w[0x22] = op(mov_to_cr, "mov", F_M, at::reg_only | at::size32 | at::ends);
    w[0x23] = op(mov_to_dr, "mov", F_M, at::reg_only | at::size32);
    w[0x30] = op(wrmsr, "wrmsr", F_NONE, at::ends);
    w[0x31] = op(rdtsc, "rdtsc", F_NONE, at::starts);
    w[0x32] = op(rdmsr, "rdmsr", F_NONE, at::starts);
    for (unsigned c = 0; c < 16; ++c) {
        w[0x40 + c] = op(cmovcc, cmov_names[c], F_M, at::cc);
        w[0x80 + c] = op(jcc, jcc_names[c], F_IZ, at::f64 | at::cc | at::ends);
        w[0x90 + c] = op(setcc, set_names[c], F_M, at::byte | at::cc);
    }
    w[0xa0] = op(push_seg, "push", F_NONE, at::d64);
    w[0xa1] = op(pop_seg, "pop", F_NONE, at::d64 | at::ends);
    w[0xa2] = op(cpuid, "cpuid", F_NONE);
    // bt only reads its operand, so unlike bts, btr and btc it takes no lock.
    w[0xa3] = op(bt_eg, "bt", F_M);
    w[0xa4] = op(shld_i, "shld", F_M_IB);
    w[0xa5] = op(shld_cl, "shld", F_M);
    w[0xa8] = op(push_seg, "push", F_NONE, at::d64);
    w[0xa9] = op(pop_seg, "pop", F_NONE, at::d64 | at::ends);
    w[0xab] = op(bt_eg, "bts", F_M, at::lockable);
    w[0xac] = op(shrd_i, "shrd", F_M_IB);
    w[0xad] = op(shrd_cl, "shrd", F_M);
    w[0xae] = grp(G15);
    w[0xaf] = op(imul_ge, "imul", F_M);
    w[0xb0] = op(cmpxchg, "cmpxchg", F_M, at::byte | at::lockable);
    w[0xb1] = op(cmpxchg, "cmpxchg", F_M, at::lockable);
    w[0xb3] = op(bt_eg, "btr", F_M, at::lockable);
    // No at::byte here although the source is a byte: opsize is the destination's. decode()
    // therefore maps AH to BH for 0F B6 and 0F BE in a step of its own.
    w[0xb6] = op(movzx, "movzx", F_M);
    w[0xb7] = op(movzx, "movzx", F_M);
    w[0xb8] = op(popcnt, "popcnt", F_M); // only with F3 (checked in decode)
    w[0xba] = grp(G8);
    w[0xbb] = op(bt_eg, "btc", F_M, at::lockable);
    w[0xbc] = op(bsf, "bsf|tzcnt", F_M);
    w[0xbd] = op(bsr, "bsr|lzcnt", F_M);
    w[0xbe] = op(movsx, "movsx", F_M);
    w[0xbf] = op(movsx, "movsx", F_M);
    w[0xc0] = op(xadd, "xadd", F_M, at::byte | at::lockable);
    w[0xc1] = op(xadd, "xadd", F_M, at::lockable);
    w[0xc7] = grp(G9);
    // at::size32 makes 66 have no say: the operand is 4 bytes, or 8 with REX.W.
    for (unsigned r = 0; r < 8; ++r)
        w[0xc8 + r] = op(bswap, "bswap", F_NONE, at::opreg | at::size32);

    Group* g = t.groups;
    for (unsigned i = 0; i < 8; ++i) {
        const uint16_t lk = i == 7 ? 0 : at::lockable;
        // at::byte is not repeated in the members of the byte groups; it comes from the grp()
        // entries of the opcodes, such as 0x80.
        g[G1_EB_IB].e[i] = op(alu_ei, alu_names[i], F_M_IB, at::ext_reg | lk);
        g[G1_EV_IZ].e[i] = op(alu_ei, alu_names[i], F_M_IZ, at::ext_reg | lk);
        g[G1_EV_IB].e[i] = op(alu_ei, alu_names[i], F_M_IB, at::ext_reg | lk);
        g[G2_EB_IB].e[i] = op(shift_ei, shift_names[i], F_M_IB, at::ext_reg);
        g[G2_EV_IB].e[i] = op(shift_ei, shift_names[i], F_M_IB, at::ext_reg);
        g[G2_EB_1].e[i] = op(shift_e1, shift_names[i], F_M, at::ext_reg);
        g[G2_EV_1].e[i] = op(shift_e1, shift_names[i], F_M, at::ext_reg);
        g[G2_EB_CL].e[i] = op(shift_ecl, shift_names[i], F_M, at::ext_reg);
        g[G2_EV_CL].e[i] = op(shift_ecl, shift_names[i], F_M, at::ext_reg);
    }
    // k is 0 for the byte group and 1 for the other. The form is set per member because test alone
    // carries an immediate: F6 /0 has one more byte than F6 /2.
    for (unsigned k = 0; k < 2; ++k) {
        Group& g3 = g[k ? G3_EV : G3_EB];
        g3.e[0] = op(test_ei, "test", k ? F_M_IZ : F_M_IB);
        g3.e[1] = op(test_ei, "test", k ? F_M_IZ : F_M_IB);
        g3.e[2] = op(not_e, "not", F_M, at::lockable);
        g3.e[3] = op(neg_e, "neg", F_M, at::lockable);
        g3.e[4] = op(mul_e, "mul", F_M);
        g3.e[5] = op(imul_e, "imul", F_M);
        g3.e[6] = op(div_e, "div", F_M);
        g3.e[7] = op(idiv_e, "idiv", F_M);
        Group& g11 = g[k ? G11_EV : G11_EB];
        // The other seven members stay null and decode as Invalid.
        g11.e[0] = op(mov_ei, "mov", k ? F_M_IZ : F_M_IB);
    }
    g[G4].e[0] = op(inc_e, "inc", F_M, at::lockable);
    g[G4].e[1] = op(dec_e, "dec", F_M, at::lockable);
    g[G5].e[0] = op(inc_e, "inc", F_M, at::lockable);
    g[G5].e[1] = op(dec_e, "dec", F_M, at::lockable);
    g[G5].e[2] = op(call_e, "call", F_M, at::f64 | at::ends);
    g[G5].e[4] = op(jmp_e, "jmp", F_M, at::f64 | at::ends);
    g[G5].e[5] = op(jmp_far_m, "jmp|ljmp", F_M, at::mem_only | at::ends);
    g[G5].e[6] = op(push_e, "push", F_M, at::d64);
    g[G1A].e[0] = op(pop_e, "pop", F_M, at::d64);
    g[G6].e[0] = op(sldt, "sldt", F_M);
    g[G6].e[1] = op(str, "str", F_M);
    g[G6].e[2] = op(lldt, "lldt", F_M);
    g[G6].e[3] = op(ltr, "ltr", F_M);
    // 0F 01: the register forms are picked out in decode().
    g[G7].e[0] = op(sgdt, "sgdt", F_M, at::mem_only);
    g[G7].e[1] = op(sidt, "sidt", F_M, at::mem_only);
    g[G7].e[2] = op(lgdt, "lgdt", F_M, at::mem_only | at::ends);
    g[G7].e[3] = op(lidt, "lidt", F_M, at::mem_only);
    g[G7].e[7] = op(invlpg, "invlpg", F_M, at::mem_only | at::ends);
    g[G8].e[4] = op(bt_ei, "bt", F_M_IB, at::ext_reg);
    g[G8].e[5] = op(bt_ei, "bts", F_M_IB, at::ext_reg | at::lockable);
    g[G8].e[6] = op(bt_ei, "btr", F_M_IB, at::ext_reg | at::lockable);
    g[G8].e[7] = op(bt_ei, "btc", F_M_IB, at::ext_reg | at::lockable);
    g[G9].e[1] = op(cmpxchg_wide, "cmpxchg8b|cmpxchg16b", F_M, at::mem_only | at::lockable);
    // 0F AE: only the fences (register forms), picked out in decode().
    return t;
}

constexpr Tables tables = make_tables();

// Forms of 0F 01 and 0F AE with a register operand that are instructions.
constexpr OpDef swapgs_def = op(swapgs, "swapgs", F_NONE, at::only64);
// One entry serves all three fences, since each of them runs as nop. F_NONE says that nothing
// follows the ModRM byte, which decode() has read by then.
constexpr OpDef fence_def = op(nop, "lfence|mfence|sfence", F_NONE);
// Only supplies the spelling to mnemonic_list(). decode() finds F3 90 through the 0x90 entry and
// sets nop itself.
constexpr OpDef pause_def = op(nop, "pause", F_NONE);

// Prefix spellings objdump prints as words of their own.
constexpr const char* prefix_words =
    "rep|repz|repnz|repe|repne|lock|data16|addr32|cs|ds|es|ss|fs|gs";

// Little-endian reader that does not run past avail. short_ stays set once a read fails, so a
// caller may do several reads and test it once, provided it uses none of the values before that.
struct Reader {
    const uint8_t* p;
    unsigned avail;
    unsigned pos;
    bool short_ = false;
    uint64_t get(unsigned n) {
        if (pos + n > avail) {
            short_ = true;
            // Moves on even though the bytes are not there: pos then tells how long the
            // instruction would have to be, which need() uses.
            pos += n;
            return 0;
        }
        uint64_t v = 0;
        for (unsigned i = 0; i < n; ++i) v |= static_cast<uint64_t>(p[pos + i]) << (8 * i);
        pos += n;
        return v;
    }
};

} // namespace

// avail may be less than a whole instruction. On a status other than Ok, fn and run are still as
// Instr{} left them; len, and map and opcode where they were reached, are filled for a report.
DecodeStatus decode(const uint8_t* bytes, unsigned avail, Mode mode, Instr& in, bool specialise) {
    in = Instr{};
    // Zero would name a real register, RAX, so absence needs a value of its own.
    in.base = in.index = no_reg;
    in.seg = DS;
    const bool m64 = mode == Mode::Long64;
    // 64-bit mode counts as 32-bit here because its default operand size is 4 bytes; REX.W and the
    // d64 and f64 attributes raise it.
    const bool def32 = mode == Mode::Long64 || mode == Mode::Protected32 || mode == Mode::Compat32;
    // An x86 instruction is at most 15 bytes long, so bytes beyond that are not looked at even
    // when they are there.
    Reader r{bytes, avail > 15 ? 15u : avail, 0};
    const bool can_fit = avail >= 15;

    bool opsize_prefix = false, addr_prefix = false;
    int seg_override = -1;
    uint8_t rex = 0;
    uint8_t b;
    auto finish = [&](DecodeStatus s) {
        // A failed read leaves pos beyond the bytes that exist, perhaps beyond 15, hence the cap.
        in.len = static_cast<uint8_t>(r.pos > 15 ? 15 : r.pos);
        return s;
    };
    auto need = [&]() {
        // Out of bytes: more may follow, unless 15 were already there.
        return finish(can_fit || r.pos > 15 ? DecodeStatus::TooLong : DecodeStatus::NeedMore);
    };
    // Leaves with b holding the first byte that is not a prefix. Of several segment prefixes the
    // last one counts, and likewise of F2 and F3, as each clears the other's flag.
    for (;;) {
        b = static_cast<uint8_t>(r.get(1));
        if (r.short_) return need();
        if (b == 0x66)
            opsize_prefix = true;
        else if (b == 0x67)
            addr_prefix = true;
        else if (b == 0xf0)
            in.flags |= ifl::lock;
        else if (b == 0xf2)
            in.flags = static_cast<uint16_t>((in.flags & ~ifl::rep) | ifl::repne);
        else if (b == 0xf3)
            in.flags = static_cast<uint16_t>((in.flags & ~ifl::repne) | ifl::rep);
        else if (b == 0x26)
            seg_override = ES;
        else if (b == 0x2e)
            seg_override = CS;
        else if (b == 0x36)
            seg_override = SS;
        else if (b == 0x3e)
            seg_override = DS;
        else if (b == 0x64)
            seg_override = FS;
        else if (b == 0x65)
            seg_override = GS;
        else if (m64 && (b & 0xf0) == 0x40) {
            rex = b;
            b = static_cast<uint8_t>(r.get(1));
            if (r.short_) return need();
            if ((b & 0xf0) == 0x40 || b == 0x66 || b == 0x67 || b == 0xf0 || b == 0xf2 ||
                b == 0xf3 || b == 0x26 || b == 0x2e || b == 0x36 || b == 0x3e || b == 0x64 ||
                b == 0x65) {
                // A REX not directly before the opcode is ignored.
                rex = 0;
                // Steps back so that the loop reads this byte again as a prefix. In 48 66 89 the
                // 48 is dropped, 66 is read a second time and the mov is a 16-bit one.
                r.pos -= 1;
                continue;
            }
            break;
        } else
            break;
        // Fifteen prefixes leave no room for an opcode, whatever follows.
        if (r.pos >= 15) return finish(DecodeStatus::TooLong);
    }
    // The flag is set for a bare 40 as well: it carries no bits but still changes which byte
    // registers 4 to 7 are. No REX byte is zero, so zero can mean none.
    if (rex) in.flags |= ifl::rex;
    if (rex & 8) in.flags |= ifl::rexw;

    // VEX (C4, C5), EVEX (62) and XOP (8F with a map of 8 or more): no such
    // instruction is implemented, but the report shows their bytes up to
    // the opcode. Outside 64-bit mode C4, C5 and 62 are LES, LDS and BOUND
    // unless the next byte's mod is 3.
    {
        // The number of bytes between the escape byte and the opcode; zero means an ordinary
        // instruction.
        unsigned payload = 0;
        const uint8_t next = r.pos < r.avail ? r.p[r.pos] : 0;
        // The next byte decides between the two readings of these opcodes, so without it nothing
        // can be said yet.
        if (r.pos >= r.avail && (b == 0xc4 || b == 0xc5 || b == 0x62 || b == 0x8f)) return need();
        const bool vex_here = m64 || (next >> 6) == 3;
        if (b == 0xc5 && vex_here) payload = 1;
        if (b == 0xc4 && vex_here) payload = 2;
        if (b == 0x62 && vex_here) payload = 3;
        // The low five bits take in the lower two bits of ModRM's reg field. 8F C0 is a pop: C0 &
        // 1F is 0. 8F E8 gives 8 and is XOP.
        if (b == 0x8f && (next & 0x1f) >= 8) payload = 2;
        if (payload) {
            // The value is of no use; the read moves pos so that len covers the opcode. For C4
            // that is 4 bytes, not counting prefixes.
            r.get(payload + 1); // and the opcode
            if (r.short_) return need();
            return finish(DecodeStatus::Invalid);
        }
    }

    const OpDef* d;
    if (b == 0x0f) {
        b = static_cast<uint8_t>(r.get(1));
        if (r.short_) return need();
        if (b == 0x38 || b == 0x3a) {
            in.map = b == 0x38 ? 2 : 3;
            // Read only so that the report has the whole opcode.
            in.opcode = static_cast<uint8_t>(r.get(1));
            if (r.short_) return need();
            return finish(DecodeStatus::Invalid);
        }
        in.map = 1;
        d = &tables.two[b];
        if (b == 0xb8 && !(in.flags & ifl::rep)) return finish(DecodeStatus::Invalid);
    } else {
        d = &tables.one[b];
    }
    in.opcode = b;

    // Operand size.
    uint16_t attr = d->attr;
    // The order of the tests matters: a byte operand ignores every prefix, and at::f64 comes
    // before 66 is looked at. Outside 64-bit mode d64 and f64 have no effect and the size comes
    // from the last line.
    auto operand_size = [&](uint16_t a) -> uint8_t {
        if (a & at::byte) return 1;
        if (m64 && (a & at::f64)) return 8;
        if (m64 && (a & at::d64)) return opsize_prefix ? 2 : 8;
        if (a & at::size32) {
            // mov to/from control registers moves 64 bits in 64-bit mode.
            if (m64 && in.map == 1 && b >= 0x20 && b <= 0x23) return 8;
            return (rex & 8) ? 8 : 4;
        }
        if (rex & 8) return 8;
        // The inequality flips the default: 66 makes 2 out of 4 in 32-bit code and 4 out of 2 in
        // 16-bit code.
        return (def32 != opsize_prefix) ? 4 : 2;
    };
    // Cannot be 2 in 64-bit mode, so the rejection of 16-bit addressing below concerns the other
    // modes only.
    in.asize = m64 ? (addr_prefix ? 4 : 8) : (def32 != addr_prefix ? 4 : 2);

    // ModRM.
    uint8_t modrm = 0;
    const bool has_modrm =
        d->form == F_M || d->form == F_M_IB || d->form == F_M_IZ || d->form == F_GROUP;
    if (has_modrm) {
        modrm = static_cast<uint8_t>(r.get(1));
        if (r.short_) return need();
        const unsigned mod = modrm >> 6, reg = (modrm >> 3) & 7, rm = modrm & 7;
        if (d->form == F_GROUP) {
            const Group& g = tables.groups[d->group];
            const OpDef* sub = &g.e[reg];
            // With a register operand only F8 is accepted: mod 3, reg 7, rm 0. The table's own
            // members for this group all need memory.
            if (d->group == G7 && mod == 3) sub = (reg == 7 && rm == 0) ? &swapgs_def : nullptr;
            // The table's members of this group are empty, so every form but mod 3 with reg 5 to 7
            // ends up Invalid. rm is not looked at.
            if (d->group == G15) sub = (mod == 3 && reg >= 5) ? &fence_def : nullptr;
            if (!sub || !sub->fn) return finish(DecodeStatus::Invalid);
            // From here on form and fn are the member's, while attr is the union. 80 /0 gets its
            // byte size from the opcode and its right to lock from add.
            d = sub;
            attr = static_cast<uint16_t>(attr | d->attr);
        }
        // REX.R is bit 2 and becomes bit 3 of the register: 4C 89 C0 has reg 0 and names R8. ext
        // below keeps the bare field, since an opcode extension is not widened by REX.
        in.reg = static_cast<uint8_t>(reg | ((rex & 4) << 1));
        in.ext = static_cast<uint8_t>(reg);
        if (mod == 3) {
            in.rm = static_cast<uint8_t>(rm | ((rex & 1) << 3));
            if (attr & at::mem_only) return finish(DecodeStatus::Invalid);
        } else {
            if (attr & at::reg_only) {
                // mov to/from CRn ignores mod: always the register form.
                in.rm = static_cast<uint8_t>(rm | ((rex & 1) << 3));
            } else {
                if (in.asize == 2) return finish(DecodeStatus::Invalid); // 16-bit addressing
                in.flags |= ifl::mem;
                unsigned base = rm;
                // rm 4 does not name a register here but announces a SIB byte.
                if (rm == 4) {
                    const uint8_t sib = static_cast<uint8_t>(r.get(1));
                    if (r.short_) return need();
                    in.scale = static_cast<uint8_t>(sib >> 6);
                    const unsigned idx = ((sib >> 3) & 7) | ((rex & 2) << 2);
                    // 4 means no index, but only after REX.X has been added: with that bit the
                    // number is 12, and R12 is a valid index.
                    if (idx != 4) in.index = static_cast<uint8_t>(idx);
                    base = sib & 7;
                    // Base 5 with mod 0 means a 32-bit displacement and no base. Unlike the form
                    // without SIB below, this one is not relative to RIP in 64-bit mode.
                    if (base == 5 && mod == 0) {
                        in.disp = static_cast<int32_t>(r.get(4));
                        base = no_reg;
                    }
                } else if (rm == 5 && mod == 0) {
                    in.disp = static_cast<int32_t>(r.get(4));
                    if (m64) in.flags |= ifl::riprel;
                    base = no_reg;
                }
                if (base != no_reg) {
                    if (base == RSP || base == RBP) in.seg = SS;
                    in.base = static_cast<uint8_t>(base | ((rex & 1) << 3));
                }
                // Both cases above that read a displacement have mod 0, so at most one is read.
                if (mod == 1)
                    in.disp = static_cast<int32_t>(sext(r.get(1), 1));
                else if (mod == 2)
                    in.disp = static_cast<int32_t>(r.get(4));
                if (r.short_) return need();
            }
        }
    }
    // Tested before the immediates are read, as are the mode and lock checks below, so an invalid
    // instruction is reported as such instead of asking for bytes it will not use.
    if (!d->fn) return finish(DecodeStatus::Invalid);
    if ((attr & at::no64) && m64) return finish(DecodeStatus::Invalid);
    if ((attr & at::only64) && !m64) return finish(DecodeStatus::Invalid);
    if ((in.flags & ifl::lock) && (!(attr & at::lockable) || !(in.flags & ifl::mem)))
        return finish(DecodeStatus::Invalid);
    // Has to follow the ModRM step, which may have set SS as the default.
    if (seg_override >= 0) in.seg = static_cast<uint8_t>(seg_override);

    // Has to wait for the group lookup, which may have added attributes.
    in.opsize = operand_size(attr);
    // The register in an opcode is widened by REX.B, not REX.R: 41 57 gives 7 | 8, so push r15.
    if (attr & at::opreg) in.reg = static_cast<uint8_t>((b & 7) | ((rex & 1) << 3));
    if (attr & at::cc) in.ext = static_cast<uint8_t>(b & 15);
    if (attr & at::alu) in.ext = static_cast<uint8_t>((b >> 3) & 7);
    // Byte registers 4-7 without REX are AH, CH, DH, BH.
    if (in.opsize == 1 && !rex) {
        // Number 4 becomes high_byte | 0, which is AH, and 7 becomes high_byte | 3, BH. ext was
        // copied earlier, so a group's operation number is not touched.
        if (in.reg >= 4 && in.reg < 8) in.reg = static_cast<uint8_t>(high_byte | (in.reg - 4));
        if (!(in.flags & ifl::mem) && in.rm >= 4 && in.rm < 8)
            in.rm = static_cast<uint8_t>(high_byte | (in.rm - 4));
    }
    // movzx/movsx read a byte or word source; the register form names a byte register.
    if (in.map == 1 && (b == 0xb6 || b == 0xbe) && !rex && !(in.flags & ifl::mem) && in.rm >= 4 &&
        in.rm < 8)
        in.rm = static_cast<uint8_t>(high_byte | (in.rm - 4));

    // Immediates.
    const unsigned zsize = in.opsize == 2 ? 2 : 4;
    switch (d->form) {
    case F_M_IB:
    case F_IB:
        in.imm = static_cast<uint64_t>(sext(r.get(1), 1));
        break;
    case F_M_IZ:
    case F_IZ:
        // At most four bytes even for a 64-bit operand, and imm holds the value extended to 64
        // bits: FF FF FF FF behind 48 C7 C0 is -1.
        in.imm = static_cast<uint64_t>(sext(r.get(zsize), zsize));
        break;
    case F_IW:
        in.imm = r.get(2);
        break;
    case F_IV:
        // The one immediate that can be eight bytes long, with REX.W. Shorter ones are
        // zero-extended here, not sign-extended.
        in.imm = r.get(in.opsize);
        break;
    case F_IW_IB:
        in.imm = r.get(2);
        in.imm2 = static_cast<uint16_t>(r.get(1));
        break;
    case F_MOFFS:
        // The length follows the address size, not the operand size: eight bytes in 64-bit mode,
        // four there with 67.
        in.imm = r.get(in.asize);
        break;
    case F_FAR:
        // The offset comes first in memory and the selector after it.
        in.imm = r.get(zsize);
        in.imm2 = static_cast<uint16_t>(r.get(2));
        break;
    default:
        break;
    }
    // One test covers every read of the switch.
    if (r.short_) return need();
    if (r.pos > 15) return finish(DecodeStatus::TooLong);

    in.fn = d->fn;
    // pause is rep nop.
    if (in.map == 0 && b == 0x90 && (in.flags & ifl::rep)) in.fn = nop;
    // xchg eax, eax (90 without REX.B) is nop: it does not clear RAX's upper half.
    if (in.map == 0 && b == 0x90 && !(rex & 1)) in.fn = nop;
    if (attr & at::ends) in.flags |= ifl::ends_block;
    if (attr & at::starts) in.flags |= ifl::starts_block;
    // Comes last because the handler is chosen from the finished instruction, with its flags and
    // any nop put in above.
    in.run = handler_for(in, mode, specialise);
    return finish(DecodeStatus::Ok);
}

namespace {

// A piece of a string literal. It is not terminated where a '|' follows, so len is needed to read
// it.
struct Name {
    const char* p;
    size_t len;
};

// Every name of the tables in order, duplicates included.
struct Names {
    // Only the first count entries are set. add() drops names once the array is full, so enlarge
    // it if the tables outgrow it.
    Name n[1024];
    size_t count = 0;
    void add(const char* names) {
        // Splits at the bars: "cwd|cdq|cqo" gives three names. The empty string of a group entry
        // gives none.
        while (*names) {
            size_t len = 0;
            while (names[len] && names[len] != '|') ++len;
            if (len && count < sizeof n / sizeof n[0]) n[count++] = {names, len};
            names += len;
            if (*names == '|') ++names;
        }
    }
    void add(const OpDef& d) {
        // A group's own entry has no name; those of its filled members are taken instead.
        if (d.form == F_GROUP) {
            for (const OpDef& s : tables.groups[d.group].e)
                if (s.fn) add(s.mnem);
        } else if (d.fn) {
            add(d.mnem);
        }
    }
};

bool same(const Name& a, const Name& b) {
    if (a.len != b.len) return false;
    for (size_t k = 0; k < a.len; ++k)
        if (a.p[k] != b.p[k]) return false;
    return true;
}

} // namespace

// Writes each name once, a line each, in the order of first appearance. The return value is the
// length of the full text without its terminator, even if out was too small, so a call with cap 0
// measures it and writes nothing.
size_t mnemonic_list(char* out, size_t cap) {
    Names names;
    for (const OpDef& d : tables.one) names.add(d);
    for (const OpDef& d : tables.two) names.add(d);
    // These are not in the tables, because decode() picks them out by hand, so they have to be
    // added one by one.
    names.add(swapgs_def.mnem);
    names.add(fence_def.mnem);
    names.add(pause_def.mnem);
    names.add(prefix_words);
    size_t n = 0;
    auto put = [&](char ch) {
        // Leaves room for the terminator: with cap 4 the first three characters are stored and
        // out[3] becomes the zero. n goes on counting past the end.
        if (n + 1 < cap) out[n] = ch;
        ++n;
    };
    for (size_t i = 0; i < names.count; ++i) {
        bool seen = false;
        // Looks only at earlier entries, so the first of several equal names is the one kept.
        for (size_t k = 0; k < i && !seen; ++k) seen = same(names.n[k], names.n[i]);
        if (seen) continue;
        for (size_t k = 0; k < names.n[i].len; ++k) put(names.n[i].p[k]);
        put('\n');
    }
    if (cap) out[n < cap ? n : cap - 1] = 0;
    return n;
}

} // namespace qvm
