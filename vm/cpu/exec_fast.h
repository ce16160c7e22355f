// Specialised forms of the hottest instructions (exec_fast.cpp).
#pragma once

#include "vm/cpu/decode.h"

namespace qvm {

// How a decoded instruction runs: its specialised handler (when specialise
// and there is one for an instruction decoded in mode m) or its family's
// generic executor.
Handler handler_for(const Instr& in, Mode m, bool specialise);

} // namespace qvm
