// Symbols of an ELF32 or ELF64 image, for front ends that patch a cell of the image
// before it runs (the runner's --set). Reads the .symtab through the section
// headers, every read bounds-checked; a stripped image has no symbols.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace qvm {

struct SymbolCell {
    uint64_t paddr; // where the symbol's bytes are loaded
    uint64_t bytes; // its size as the symbol table gives it
};

namespace symbol_error {
inline constexpr const char* no_symbol_table = "the image has no symbol table";
inline constexpr const char* malformed_table = "the image's symbol table is malformed";
inline constexpr const char* not_found = "no such symbol in the image";
inline constexpr const char* not_loaded = "the symbol lies in no loadable segment";
} // namespace symbol_error

// Finds name (NUL-terminated) in an image check_pvh accepted; nullptr and
// cell filled, or why not. The symbol's virtual address is translated to the
// physical address of the PT_LOAD segment that holds it.
const char* find_symbol(const uint8_t* file, size_t size, const char* name, SymbolCell& cell);

} // namespace qvm
