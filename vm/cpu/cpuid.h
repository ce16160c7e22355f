// The processor model cpuid reports: a vendor and brand of its own, long
// mode, NX, 1 GiB pages, cmpxchg8b/16b, cmov, lahf in 64-bit mode, popcnt
// and lzcnt, a time-stamp counter that counts retired instructions, and the
// MSRs. No FPU, SSE or other vector unit, no APIC, no syscall, no BMI1.
#pragma once

#include <stdint.h>

namespace qvm {

struct CpuidResult {
    uint32_t eax, ebx, ecx, edx;
};

CpuidResult cpuid_leaf(uint32_t leaf, uint32_t subleaf);

} // namespace qvm
