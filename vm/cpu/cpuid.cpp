#include "vm/cpu/cpuid.h"

#include "vm/mem/paging.h"

namespace qvm {

namespace {

// Twelve bytes of vendor, 48 of brand, as cpuid returns them (little-endian
// words).
constexpr char vendor[] = "QuorvelVMcpu";
constexpr char brand[48] = "Quorvel PVH machine x86-64 interpreter";

constexpr uint32_t word(const char* s) {
    return static_cast<uint32_t>(static_cast<uint8_t>(s[0])) |
           static_cast<uint32_t>(static_cast<uint8_t>(s[1])) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(s[2])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(s[3])) << 24;
}

namespace f1d { // leaf 1 EDX
constexpr uint32_t tsc = 1u << 4, msr = 1u << 5, pae = 1u << 6, cx8 = 1u << 8, apic = 1u << 9,
                   cmov = 1u << 15;
}
namespace f1c { // leaf 1 ECX
constexpr uint32_t cx16 = 1u << 13, popcnt = 1u << 23;
}
namespace e1d { // leaf 0x80000001 EDX
constexpr uint32_t nx = 1u << 20, page1gb = 1u << 26, lm = 1u << 29;
}
namespace e1c {                                      // leaf 0x80000001 ECX
constexpr uint32_t lahf_lm = 1u << 0, abm = 1u << 5; // abm: lzcnt
}

} // namespace

CpuidResult cpuid_leaf(uint32_t leaf, uint32_t) {
    switch (leaf) {
    case 0:
        return {1, word(vendor), word(vendor + 8), word(vendor + 4)};
    case 1:
        // Family 6, model 0, stepping 0; local APIC ID 0 (EBX 31..24).
        return {0x600, 0, f1c::cx16 | f1c::popcnt,
                f1d::tsc | f1d::msr | f1d::pae | f1d::cx8 | f1d::apic | f1d::cmov};
    case 0x80000000:
        return {0x80000008, 0, 0, 0};
    case 0x80000001:
        return {0, 0, e1c::lahf_lm | e1c::abm, e1d::nx | e1d::page1gb | e1d::lm};
    case 0x80000002:
    case 0x80000003:
    case 0x80000004: {
        const char* b = brand + 16 * (leaf - 0x80000002);
        return {word(b), word(b + 4), word(b + 8), word(b + 12)};
    }
    case 0x80000008:
        return {phys_addr_bits | (linear_addr_bits << 8), 0, 0, 0};
    default:
        // Leaves this model does not have read as zeros.
        return {0, 0, 0, 0};
    }
}

} // namespace qvm
