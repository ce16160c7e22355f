// The runner's exit status: why the guest stopped, or why it never ran.
#pragma once

namespace qvm::host {

inline constexpr int EXIT_HALTED = 0;       // hlt with interrupts off
inline constexpr int EXIT_HOST_ERROR = 1;   // an output file could not be written
inline constexpr int EXIT_USAGE = 2;        // a bad option (the usage is printed)
inline constexpr int EXIT_BAD_IMAGE = 3;    // the image is unreadable or refused
inline constexpr int EXIT_BUDGET = 4;       // --max-instructions ran out first
inline constexpr int EXIT_FAULT = 5;        // an exception stopped the processor
inline constexpr int EXIT_TRIPLE_FAULT = 6; // a triple fault (shutdown)

} // namespace qvm::host
