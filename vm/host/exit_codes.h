// The runner's exit status: why the guest stopped, or why it never ran.
#pragma once

namespace qvm::host {

inline constexpr int EXIT_HALTED = 0;        // hlt with interrupts off
inline constexpr int EXIT_HOST_ERROR = 1;    // no host memory, or an output file not written
inline constexpr int EXIT_USAGE = 2;         // a bad option, in one line
inline constexpr int EXIT_BAD_IMAGE = 3;     // the image is unreadable or refused
inline constexpr int EXIT_BUDGET = 4;        // --max-instructions ran out first
inline constexpr int EXIT_FAULT = 5;         // an exception stopped the processor
inline constexpr int EXIT_TRIPLE_FAULT = 6;  // a triple fault (shutdown)
inline constexpr int EXIT_INTERRUPTED = 130; // Ctrl-C (SIGINT), as shells report it

} // namespace qvm::host
