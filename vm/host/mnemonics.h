// The mnemonics the processor implements, in objdump's spelling, from the
// decoder's own table: the image check compares disassembled images to it.
#pragma once

#include <stddef.h>

namespace qvm::host {

struct MnemonicList {
    const char* const* names;
    size_t count;
};

MnemonicList implemented_mnemonics();

} // namespace qvm::host
