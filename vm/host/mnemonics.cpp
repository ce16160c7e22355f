#include "vm/host/mnemonics.h"

namespace qvm::host {

// Filled from the decoder's table once it publishes one.
MnemonicList implemented_mnemonics() {
    return {nullptr, 0};
}

} // namespace qvm::host
