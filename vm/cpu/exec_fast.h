// Specialised forms of the hottest instructions (exec_fast.cpp).
#pragma once

#include "vm/cpu/decode.h"

namespace qvm {

// How a decoded instruction runs: its specialised handler (when specialise
// and there is one) or its family's generic executor.
Handler handler_for(const Instr& in, bool specialise);

} // namespace qvm
