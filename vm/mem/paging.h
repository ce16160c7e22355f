// Linear to physical translation: paging off, or the 4-level walk of long
// mode with 4 KiB, 2 MiB and 1 GiB pages. Sets accessed and dirty bits as
// the processor does. A fault comes back as a value, for the processor to
// raise: the walk knows the tables, not how an exception is delivered.
#pragma once

#include <stdint.h>

#include "vm/mem/ram.h"
#include "vm/mem/tlb.h"

namespace qvm {

// Physical address bits this processor implements (reported by cpuid).
constexpr unsigned phys_addr_bits = 40;

// Linear address bits this processor implements in 64-bit mode (reported
// by cpuid).
constexpr unsigned linear_addr_bits = 48;

// An address is canonical when it is its low linear_addr_bits bits with the
// top one of them spread through the bits above: the same as shifting it
// left and back, arithmetically, by the bits above. Over a back end with
// shl and sar (vm/cpu/semantics.h), so that code emitted for the check is
// this rule.
template <class B>
typename B::V canonical_form(B& b, typename B::V v) {
    constexpr unsigned above = 64 - linear_addr_bits;
    return b.sar(b.shl(v, above), above);
}

struct AddressShifts {
    using V = uint64_t;
    static V shl(V v, unsigned n) { return v << n; }
    static V sar(V v, unsigned n) { return static_cast<uint64_t>(static_cast<int64_t>(v) >> n); }
};

inline bool canonical(uint64_t v) {
    AddressShifts b;
    return canonical_form(b, v) == v;
}

// Page-fault error code bits.
namespace pf_err {
constexpr uint32_t present = 1u << 0; // the page was present (a protection fault)
constexpr uint32_t write = 1u << 1;
constexpr uint32_t user = 1u << 2;
constexpr uint32_t reserved = 1u << 3; // a reserved bit was set in an entry
constexpr uint32_t fetch = 1u << 4;    // instruction fetch (only with NX on)
} // namespace pf_err

// What the walk reads of the processor's state.
struct PagingMode {
    uint64_t cr3;
    uint64_t lin_mask; // linear addresses wrap at 4 GiB outside 64-bit mode
    bool paging;       // CR0.PG
    bool long_mode;    // EFER.LMA
    bool nxe;          // EFER.NXE
    bool wp;           // CR0.WP
    bool user;         // an access at CPL 3 that is not the processor's own
    // The processor's own accesses to the IDT, GDT and TSS: supervisor
    // accesses at any CPL, never cached in the TLB.
    bool supervisor;
};

enum class MemFault : uint8_t {
    None,
    Page,    // #PF with error_code; CR2 is the linear address
    General, // #GP(0): a non-canonical address
};

struct Translation {
    uint64_t paddr; // when fault is None
    MemFault fault;
    uint32_t error_code;
};

// Fills the TLB on success (for pages in RAM).
Translation translate(Memory& m, Tlb& t, const PagingMode& p, uint64_t lin, Access acc);

} // namespace qvm
