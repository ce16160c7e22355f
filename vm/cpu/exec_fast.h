// Specialised forms of the hottest instructions (exec_fast.cpp).
#pragma once

#include "vm/cpu/decode.h"

namespace qvm {

// The specialised executor for a decoded instruction, or its generic one.
ExecFn fast_form(const Instr& in);

} // namespace qvm
