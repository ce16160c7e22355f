// System instructions: descriptor tables, control registers, MSRs, cpuid,
// rdtsc, hlt, interrupt flag, port I/O, and the ones that only fault.
#include "vm/cpu/cpuid.h"
#include "vm/cpu/exec.h"
#include "vm/cpu/interrupts.h"
#include "vm/cpu/operands.h"
#include "vm/cpu/segments.h"

namespace qvm {

namespace {

// Raises #GP(0) above CPL 0. Callers must return at once on false, before they touch any state.
bool privileged(Core& c) {
    if (c.cpl == 0) return true;
    return fault(c, vec::gp, 0);
}

// Passes when CPL is at most IOPL, bits 12 and 13 of RFLAGS: CPL 3 needs IOPL 3, while CPL 0
// passes with any IOPL.
bool io_allowed(Core& c) {
    if (c.cpl <= ((c.s.rflags & rflags::iopl) >> 12)) return true;
    return fault(c, vec::gp, 0);
}

// lgdt/lidt: a 16-bit limit then a 32-bit (64-bit in 64-bit mode) base; a
// 16-bit operand size keeps 24 bits of it.
void load_table(Core& c, const Instr& in, DescriptorTable& t) {
    if (!privileged(c)) return;
    const uint64_t lin = operand_linear(c, in);
    const bool m64 = c.mode == Mode::Long64;
    uint64_t limit, base;
    if (!read_lin(c, lin, 2, limit)) return;
    if (!read_lin(c, (lin + 2) & c.lin_mask, m64 ? 8 : 4, base)) return;
    // A base of 0x12345678 is kept as 0x345678.
    if (!m64 && in.opsize == 2) base &= 0xffffff;
    if (m64 && !canonical(base)) {
        fault(c, vec::gp, 0);
        return;
    }
    // The table is changed only after both reads and the canonical check have passed, so a fault
    // never leaves a new limit beside an old base.
    t.limit = static_cast<uint16_t>(limit);
    t.base = base;
}

// There is no CPL check here, unlike load_table, so sgdt and sidt also run in user code. The base
// is stored whole even at a 16-bit operand size.
void store_table(Core& c, const Instr& in, const DescriptorTable& t) {
    const uint64_t lin = operand_linear(c, in);
    const bool m64 = c.mode == Mode::Long64;
    if (!write_lin(c, lin, 2, t.limit)) return;
    write_lin(c, (lin + 2) & c.lin_mask, m64 ? 8 : 4, t.base);
}

} // namespace

void lgdt(Core& c, const Instr& in) {
    load_table(c, in, c.s.gdtr);
}
void lidt(Core& c, const Instr& in) {
    load_table(c, in, c.s.idtr);
}
void sgdt(Core& c, const Instr& in) {
    store_table(c, in, c.s.gdtr);
}
void sidt(Core& c, const Instr& in) {
    store_table(c, in, c.s.idtr);
}

void invlpg(Core& c, const Instr& in) {
    if (!privileged(c)) return;
    tlb_flush_page(c.tlb, operand_linear(c, in));
    c.leave_block = true;
}

// A plain exchange, so a second swapgs restores both bases.
void swapgs(Core& c, const Instr&) {
    if (!privileged(c)) return;
    const uint64_t t = c.s.seg[GS].base;
    c.s.seg[GS].base = c.s.kernel_gs_base;
    c.s.kernel_gs_base = t;
    update_mode(c);
}

void mov_from_cr(Core& c, const Instr& in) {
    if (!privileged(c)) return;
    uint64_t v;
    switch (in.reg) {
    case 0:
        v = c.s.cr0;
        break;
    case 2:
        v = c.s.cr2;
        break;
    case 3:
        v = c.s.cr3;
        break;
    case 4:
        v = c.s.cr4;
        break;
    case 8:
        v = c.cr8;
        break;
    default:
        fault(c, vec::ud);
        return;
    }
    set_reg(c, in.rm, in.opsize, v);
}

namespace {

constexpr uint64_t cr4_known = 0x7ff; // VME..OSXMMEXCPT

// Every check that can fault comes before the first change to EFER, CR0 or the TLB, so a refused
// value leaves the processor as it was. False means the fault has been raised.
bool write_cr0(Core& c, uint64_t v) {
    if (v >> 32) return fault(c, vec::gp, 0);
    v |= cr0::et; // hardwired on
    if ((v & cr0::pg) && !(v & cr0::pe)) return fault(c, vec::gp, 0);
    if ((v & cr0::nw) && !(v & cr0::cd)) return fault(c, vec::gp, 0);
    // Only the step from PG clear to PG set goes through the long mode checks; writing CR0 again
    // with PG already set skips them.
    const bool paging_on = (v & cr0::pg) && !(c.s.cr0 & cr0::pg);
    if (paging_on) {
        if (!(c.s.efer & efer::lme)) {
            // 32-bit and PAE paging without long mode are not implemented:
            // refuse the instruction rather than run with the wrong tables.
            return fault(c, vec::ud);
        }
        if (!(c.s.cr4 & cr4::pae)) return fault(c, vec::gp, 0);
        // Long mode cannot be switched on from a code segment that already has its 64-bit
        // attribute set.
        if (c.s.seg[CS].attributes & seg_attr::long_mode) return fault(c, vec::gp, 0);
        c.s.efer |= efer::lma;
    }
    // LMA follows paging: it is set above when PG goes on with LME set, and cleared here whenever
    // PG is off.
    if (!(v & cr0::pg)) c.s.efer &= ~efer::lma;
    c.s.cr0 = v;
    // The flush and update_mode come after the new CR0 is stored, so the mode is worked out from
    // the new value.
    tlb_flush(c.tlb);
    update_mode(c);
    return true;
}

} // namespace

void mov_to_cr(Core& c, const Instr& in) {
    if (!privileged(c)) return;
    const uint64_t v = get_reg(c, in.rm, in.opsize);
    switch (in.reg) {
    case 0:
        if (!write_cr0(c, v)) return;
        break;
    case 2:
        c.s.cr2 = v;
        break;
    case 3:
        if (v >> phys_addr_bits) {
            fault(c, vec::gp, 0);
            return;
        }
        c.s.cr3 = v;
        tlb_flush(c.tlb);
        break;
    case 4:
        // PAE must stay set while long mode is active, so writing 0 to CR4 then raises #GP, though
        // the same write is accepted with LMA clear.
        if ((v & ~cr4_known) || ((c.s.efer & efer::lma) && !(v & cr4::pae))) {
            fault(c, vec::gp, 0);
            return;
        }
        c.s.cr4 = v;
        tlb_flush(c.tlb);
        break;
    case 8:
        // CR8 holds a four-bit priority: 15 is accepted, 16 raises #GP.
        if (v >> 4) {
            fault(c, vec::gp, 0);
            return;
        }
        c.cr8 = v;
        break;
    default:
        fault(c, vec::ud);
        return;
    }
    // Reached only after an accepted write; the refused ones return above.
    c.leave_block = true;
}

// The debug registers keep what is written (DR4 and DR5 are DR6 and DR7,
// as with CR4.DE clear); no breakpoint they describe is ever taken.
namespace {

// Returns null for numbers above 7, which both callers turn into #UD.
uint64_t* debug_register(Core& c, unsigned n) {
    if (n < 4) return &c.dr[n];
    if (n == 4 || n == 6) return &c.dr6;
    if (n == 5 || n == 7) return &c.dr7;
    return nullptr;
}

} // namespace

void mov_from_dr(Core& c, const Instr& in) {
    if (!privileged(c)) return;
    const uint64_t* r = debug_register(c, in.reg);
    if (!r) return (void)fault(c, vec::ud);
    set_reg(c, in.rm, in.opsize, *r);
}

void mov_to_dr(Core& c, const Instr& in) {
    if (!privileged(c)) return;
    uint64_t* r = debug_register(c, in.reg);
    if (!r) return (void)fault(c, vec::ud);
    const uint64_t v = get_reg(c, in.rm, in.opsize);
    // Comparing addresses rather than numbers gives DR4 and DR5 the same treatment as the
    // registers they alias.
    if (r == &c.dr6 || r == &c.dr7) {
        if (v >> 32) return (void)fault(c, vec::gp, 0);
        // The writable bits; the rest read as reset leaves them.
        *r = r == &c.dr6 ? (v & 0xE00F) | dr6_at_reset : (v & 0xFFFF2BFF) | dr7_at_reset;
    } else {
        *r = v;
    }
}

void mov_from_seg(Core& c, const Instr& in) {
    if (in.ext > GS) {
        fault(c, vec::ud);
        return;
    }
    const uint16_t sel = c.s.seg[in.ext].selector;
    // To memory always 16 bits; to a register at the operand size, zero-extended.
    if (in.flags & ifl::mem)
        write_e(c, in, 2, sel);
    else
        set_reg(c, in.rm, in.opsize == 2 ? 2 : in.opsize, sel);
}

void mov_to_seg(Core& c, const Instr& in) {
    // mov cannot load CS, which changes only through far control transfers.
    if (in.ext > GS || in.ext == CS) {
        fault(c, vec::ud);
        return;
    }
    uint64_t sel;
    if (!read_e(c, in, 2, sel)) return;
    load_segment(c, in.ext, static_cast<uint16_t>(sel));
    // The block ends whether or not the segment load succeeded.
    c.leave_block = true;
}

void rdmsr(Core& c, const Instr&) {
    if (!privileged(c)) return;
    // Only ECX selects the register; the upper half of RCX is ignored.
    const uint32_t index = static_cast<uint32_t>(c.s.gpr[RCX]);
    uint64_t v;
    switch (index) {
    case msr::efer:
        v = c.s.efer;
        break;
    case msr::fs_base:
        v = c.s.seg[FS].base;
        break;
    case msr::gs_base:
        v = c.s.seg[GS].base;
        break;
    case msr::kernel_gs_base:
        v = c.s.kernel_gs_base;
        break;
    case msr::tsc:
        v = clock(c);
        break;
    case msr::pat:
        v = c.s.pat;
        break;
    case msr::apic_base:
        v = c.apic_base;
        break;
    default:
        // STAR, LSTAR, CSTAR and SFMASK have consecutive numbers, so index - star runs from 0 to 3
        // and indexes syscall_msrs directly. An index outside that range must fault before the
        // array is touched.
        if (index < msr::star || index > msr::sfmask) return (void)fault(c, vec::gp, 0);
        v = c.syscall_msrs[index - msr::star];
        break;
    }
    // The value is split over EDX:EAX, and the upper halves of RAX and RDX end up zero.
    c.s.gpr[RAX] = v & 0xffffffffull;
    c.s.gpr[RDX] = v >> 32;
}

void wrmsr(Core& c, const Instr&) {
    if (!privileged(c)) return;
    const uint32_t index = static_cast<uint32_t>(c.s.gpr[RCX]);
    // Joins EDX:EAX: EDX = 1 and EAX = 2 give 0x100000002. The shift drops the upper half of RDX,
    // and the mask that of RAX.
    const uint64_t v = (c.s.gpr[RDX] << 32) | (c.s.gpr[RAX] & 0xffffffffull);
    switch (index) {
    case msr::efer: {
        const uint64_t writable = efer::sce | efer::lme | efer::nxe;
        // LMA is tolerated in the written value, so a guest in long mode can read EFER, change one
        // bit and write it back. The stored LMA is still the processor's own.
        if (v & ~(writable | efer::lma)) return (void)fault(c, vec::gp, 0);
        // LME cannot change while paging is on; LMA is read-only.
        if ((c.s.cr0 & cr0::pg) && ((v ^ c.s.efer) & efer::lme)) return (void)fault(c, vec::gp, 0);
        c.s.efer = (c.s.efer & efer::lma) | (v & writable);
        // NXE changes what a page-table entry permits, so cached translations cannot be kept.
        tlb_flush(c.tlb);
        break;
    }
    case msr::fs_base:
    case msr::gs_base:
    case msr::kernel_gs_base:
        if (!canonical(v)) return (void)fault(c, vec::gp, 0);
        if (index == msr::fs_base)
            c.s.seg[FS].base = v;
        else if (index == msr::gs_base)
            c.s.seg[GS].base = v;
        else
            c.s.kernel_gs_base = v;
        break;
    case msr::tsc:
        break; // the counter is the machine's clock; writes are ignored
    case msr::pat:
        c.s.pat = v;
        break;
    case msr::apic_base:
        // Neither moving nor disabling the local APIC is modelled.
        if (v != c.apic_base) return (void)fault(c, vec::gp, 0);
        // Writing back the value that rdmsr returned is accepted and changes nothing.
        break;
    default:
        if (index < msr::star || index > msr::sfmask) return (void)fault(c, vec::gp, 0);
        // LSTAR and CSTAR hold addresses: canonical ones only.
        if (index != msr::star && index != msr::sfmask && !canonical(v))
            return (void)fault(c, vec::gp, 0);
        c.syscall_msrs[index - msr::star] = v;
        break;
    }
    update_mode(c);
    c.leave_block = true;
}

// Both inputs are read before any result is stored, because RAX and RCX are outputs too.
void cpuid(Core& c, const Instr&) {
    const CpuidResult r =
        cpuid_leaf(static_cast<uint32_t>(c.s.gpr[RAX]), static_cast<uint32_t>(c.s.gpr[RCX]));
    c.s.gpr[RAX] = r.eax;
    c.s.gpr[RBX] = r.ebx;
    c.s.gpr[RCX] = r.ecx;
    c.s.gpr[RDX] = r.edx;
}

void rdtsc(Core& c, const Instr&) {
    if ((c.s.cr4 & 4) && c.cpl != 0) return (void)fault(c, vec::gp, 0); // CR4.TSD
    // The same clock that rdmsr returns for the TSC, so the two readings agree.
    const uint64_t t = clock(c);
    c.s.gpr[RAX] = t & 0xffffffffull;
    c.s.gpr[RDX] = t >> 32;
}

void hlt(Core& c, const Instr&) {
    if (!privileged(c)) return;
    // Waking needs both IF set and an interrupt source. If either is missing, the run stops as
    // Halted below.
    if ((c.s.rflags & rflags::if_) && c.irq) {
        // Waits for an interrupt: the run loop skips the clock ahead.
        c.halted = true;
        interrupts_may_change(c);
        return;
    }
    // Nothing can interrupt the processor now, so hlt ends the run.
    c.stop = static_cast<uint8_t>(StopKind::Halted);
}

// Clearing IF cannot make an interrupt deliverable, so interrupts_may_change is not called here.
void cli(Core& c, const Instr&) {
    if (io_allowed(c)) c.s.rflags &= ~rflags::if_;
}
void sti(Core& c, const Instr&) {
    if (!io_allowed(c)) return;
    // Only a change of IF from 0 to 1 starts the shadow, which on x86 holds interrupts off for one
    // more instruction so that a pair such as sti and hlt is not split. An sti with IF already set
    // leaves it alone.
    if (!(c.s.rflags & rflags::if_) && c.irq) {
        c.shadow = true;
        interrupts_may_change(c);
    }
    c.s.rflags |= rflags::if_;
}

void in_(Core& c, const Instr& in) {
    if (!io_allowed(c)) return;
    // Port accesses are at most 32 bits wide, so an operand size of 8 acts as 4.
    const unsigned size = in.opsize > 4 ? 4 : in.opsize;
    // Opcode bit 3 separates the two forms: 0xec to 0xef take the port from DX, 0xe4 to 0xe7 from
    // the immediate byte.
    const uint16_t port = (in.opcode & 8) ? static_cast<uint16_t>(c.s.gpr[RDX])
                                          : static_cast<uint16_t>(in.imm & 0xff);
    // Devices are brought up to the present clock first, so the port read sees their state as of
    // this instruction.
    if (c.irq) c.irq->advance(clock(c));
    // With no port handler the read gives all ones, cut to the access size: 0xff for a byte.
    const uint32_t v = c.ports ? c.ports->in(port, size) : 0xffffffffu;
    set_reg(c, RAX, size, v & size_mask(size));
}

void out_(Core& c, const Instr& in) {
    if (!io_allowed(c)) return;
    const unsigned size = in.opsize > 4 ? 4 : in.opsize;
    const uint16_t port = (in.opcode & 8) ? static_cast<uint16_t>(c.s.gpr[RDX])
                                          : static_cast<uint16_t>(in.imm & 0xff);
    if (c.irq) c.irq->advance(clock(c));
    if (c.ports) c.ports->out(port, size, static_cast<uint32_t>(c.s.gpr[RAX] & size_mask(size)));
    // A port write can change what a device or interrupt controller has pending, so interrupts are
    // looked at again.
    interrupts_may_change(c);
}

void int3(Core& c, const Instr&) {
    software_interrupt(c, vec::bp);
}
void int_n(Core& c, const Instr& in) {
    software_interrupt(c, static_cast<uint8_t>(in.imm & 0xff));
}
void ud(Core& c, const Instr&) {
    fault(c, vec::ud);
}

void clts(Core& c, const Instr&) {
    if (privileged(c)) c.s.cr0 &= ~cr0::ts;
}

} // namespace qvm
