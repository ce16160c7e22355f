// Linear to physical translation: paging off, or the 4-level walk of long
// mode with 4 KiB, 2 MiB and 1 GiB pages. Sets accessed and dirty bits as
// the processor does and raises #PF with its error code and CR2.
#pragma once

#include <stdint.h>

namespace qvm {

struct Core;

enum class Access : uint8_t { Read, Write, Fetch };

// Physical address bits this processor implements (reported by cpuid).
constexpr unsigned phys_addr_bits = 40;

// On success fills the TLB (for pages in RAM) and returns true; otherwise
// raises #PF (or #GP for a non-canonical address) and returns false.
bool translate(Core& c, uint64_t lin, Access acc, uint64_t& paddr);

} // namespace qvm
