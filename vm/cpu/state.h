// The architectural state of the processor as software can see it: the
// general registers, RIP, RFLAGS, control registers, EFER, the descriptor
// table registers and the segment caches.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "vm/mem/paging.h" // canonical

namespace qvm {

enum Reg : uint8_t { RAX, RCX, RDX, RBX, RSP, RBP, RSI, RDI, R8, R9, R10, R11, R12, R13, R14, R15 };

enum SegReg : uint8_t { ES, CS, SS, DS, FS, GS };

// A segment register's hidden part, loaded from its descriptor. `attributes`
// keeps the descriptor's access byte in bits 0-7 (type 0-3, S 4, DPL 5-6,
// P 7) and its flags nibble in bits 12-15 (AVL 12, L 13, D/B 14, G 15), as
// descriptor bits 40-55 are laid out; `limit` is the expanded byte limit.
struct Segment {
    uint16_t selector;
    uint16_t attributes;
    uint32_t limit;
    uint64_t base;
};

namespace seg_attr {
constexpr uint16_t accessed = 1u << 0;
constexpr uint16_t writable = 1u << 1; // data: writable; code: readable
constexpr uint16_t code = 1u << 3;
constexpr uint16_t s = 1u << 4; // code or data (not a system descriptor)
constexpr uint16_t present = 1u << 7;
constexpr uint16_t long_mode = 1u << 13;
constexpr uint16_t big = 1u << 14; // D/B: 32-bit default operand size
constexpr uint16_t granularity = 1u << 15;
constexpr unsigned dpl_shift = 5;
} // namespace seg_attr

struct DescriptorTable {
    uint64_t base;
    uint16_t limit;
};

namespace rflags {
constexpr uint64_t cf = 1u << 0;
constexpr uint64_t fixed1 = 1u << 1; // always reads as one
constexpr uint64_t pf = 1u << 2;
constexpr uint64_t af = 1u << 4;
constexpr uint64_t zf = 1u << 6;
constexpr uint64_t sf = 1u << 7;
constexpr uint64_t tf = 1u << 8;
constexpr uint64_t if_ = 1u << 9;
constexpr uint64_t df = 1u << 10;
constexpr uint64_t of = 1u << 11;
constexpr uint64_t iopl = 3u << 12;
constexpr uint64_t nt = 1u << 14;
constexpr uint64_t rf = 1u << 16;
constexpr uint64_t vm = 1u << 17;
constexpr uint64_t ac = 1u << 18;
constexpr uint64_t id = 1u << 21;
// The six flags arithmetic instructions compute.
constexpr uint64_t status = cf | pf | af | zf | sf | of;
// What popf/set_cpu may change; everything else reads as zero (bit 1 as one).
constexpr uint64_t writable = status | tf | if_ | df | iopl | nt | ac | id;
} // namespace rflags

namespace cr0 {
constexpr uint64_t pe = 1u << 0;
constexpr uint64_t mp = 1u << 1;
constexpr uint64_t em = 1u << 2;
constexpr uint64_t ts = 1u << 3;
constexpr uint64_t et = 1u << 4;
constexpr uint64_t ne = 1u << 5;
constexpr uint64_t wp = 1u << 16;
constexpr uint64_t am = 1u << 18;
constexpr uint64_t nw = 1u << 29;
constexpr uint64_t cd = 1u << 30;
constexpr uint64_t pg = 1u << 31;
} // namespace cr0

namespace cr4 {
constexpr uint64_t pse = 1u << 4;
constexpr uint64_t pae = 1u << 5;
constexpr uint64_t pge = 1u << 7;
constexpr uint64_t osfxsr = 1u << 9;
constexpr uint64_t osxmmexcpt = 1u << 10;
} // namespace cr4

namespace efer {
constexpr uint64_t sce = 1u << 0;
constexpr uint64_t lme = 1u << 8;
constexpr uint64_t lma = 1u << 10;
constexpr uint64_t nxe = 1u << 11;
} // namespace efer

namespace msr {
constexpr uint32_t efer = 0xC0000080;
constexpr uint32_t fs_base = 0xC0000100;
constexpr uint32_t gs_base = 0xC0000101;
constexpr uint32_t kernel_gs_base = 0xC0000102;
constexpr uint32_t tsc = 0x10;
constexpr uint32_t apic_base = 0x1B;
constexpr uint32_t pat = 0x277;
// STAR, LSTAR, CSTAR, SFMASK: stored (syscall itself is not implemented).
constexpr uint32_t star = 0xC0000081, sfmask = 0xC0000084;
} // namespace msr

// Everything step()/cpu()/set_cpu() exchange. RFLAGS is always materialised
// here; FS and GS bases in 64-bit mode are seg[FS].base and seg[GS].base.
struct CpuState {
    uint64_t gpr[16]; // indexed by Reg
    uint64_t rip;
    uint64_t rflags;
    uint64_t cr0, cr2, cr3, cr4;
    uint64_t efer;
    Segment seg[6]; // indexed by SegReg
    DescriptorTable gdtr, idtr;
    uint64_t kernel_gs_base;
    uint64_t pat;
    Segment tr; // the task register: the TSS that interrupts take their stacks from
};

// IA32_APIC_BASE: the local APIC at 0xFEE00000, enabled, this the boot
// processor. The base does not move.
constexpr uint64_t apic_base_at_reset = 0xFEE00000 | (1u << 11) | (1u << 8);

// The debug status and control registers as reset leaves them (their
// fixed bits set).
constexpr uint64_t dr6_at_reset = 0xFFFF0FF0, dr7_at_reset = 0x400;

// IDTR as the processor's reset leaves it. Until the guest loads another,
// the machine takes it for no IDT at all: an exception stops the run.
constexpr DescriptorTable idtr_at_reset = {0, 0xFFFF};

// The processor's mode follows from CR0.PE, EFER.LMA and CS's L and D bits.
enum class Mode : uint8_t { Real, Protected16, Protected32, Compat16, Compat32, Long64 };

inline Mode mode_of(const CpuState& s) {
    if (!(s.cr0 & cr0::pe)) return Mode::Real;
    const uint16_t a = s.seg[CS].attributes;
    if (s.efer & efer::lma) {
        if (a & seg_attr::long_mode) return Mode::Long64;
        return (a & seg_attr::big) ? Mode::Compat32 : Mode::Compat16;
    }
    return (a & seg_attr::big) ? Mode::Protected32 : Mode::Protected16;
}

} // namespace qvm
