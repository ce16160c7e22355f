/*
 * Resolves a symbol name to a physical address and size by walking the section headers to each
 * symbol table, then the program headers to the segment holding the value. Each table's range is
 * checked against the file before its entries are read, because the field reads themselves check
 * nothing. The first entry with a matching name decides the result, even when a later one shares
 * the name.
 */
#include "vm/loader/elf_symbols.h"

#include "vm/loader/elf_reader.h"

namespace qvm {
namespace {

using elf::File;

struct Section {
    uint32_t type, link;
    uint64_t offset, size, entsize;
};

Section read_section(const File& f, uint64_t at) {
    return {f.u32(at + 4), f.u32(at + 40), f.u64(at + 24), f.u64(at + 32), f.u64(at + 56)};
}

// The string at offset `at` of the table [base, base + bytes) equals name.
bool string_is(const File& f, uint64_t base, uint64_t bytes, uint64_t at, const char* name) {
    // Relies on the caller having checked that the whole table lies in the file; the terminator is
    // compared too, so a mere prefix does not match.
    for (uint64_t i = 0;; ++i) {
        if (at + i >= bytes) return false; // unterminated: no match
        const uint8_t c = f.u8(base + at + i);
        if (c != static_cast<uint8_t>(name[i])) return false;
        if (c == 0) return true;
    }
}

} // namespace

const char* find_symbol(const uint8_t* file, size_t size, const char* name, SymbolCell& cell) {
    const File f{file, size};
    if (!f.has(0, elf::EHDR_BYTES)) return symbol_error::malformed_table;
    const elf::Header h = elf::Header::read(f);
    if (h.shnum == 0) return symbol_error::no_symbol_table;
    if (h.shentsize != elf::SHDR_BYTES || !f.has(h.shoff, uint64_t{h.shnum} * elf::SHDR_BYTES))
        return symbol_error::malformed_table;
    const auto section = [&](uint64_t i) { return read_section(f, h.shoff + i * elf::SHDR_BYTES); };
    bool any_table = false;
    for (uint64_t i = 0; i < h.shnum; ++i) {
        const Section symtab = section(i);
        if (symtab.type != elf::SHT_SYMTAB) continue;
        any_table = true;
        // The link indexes the string table's section header, so it must stay below shnum for the
        // next read to remain inside the checked header table.
        if (symtab.entsize != elf::SYM_BYTES || symtab.link >= h.shnum ||
            !f.has(symtab.offset, symtab.size))
            return symbol_error::malformed_table;
        const Section strtab = section(symtab.link);
        if (!f.has(strtab.offset, strtab.size)) return symbol_error::malformed_table;
        for (uint64_t at = symtab.offset; at + elf::SYM_BYTES <= symtab.offset + symtab.size;
             at += elf::SYM_BYTES) {
            if (!string_is(f, strtab.offset, strtab.size, f.u32(at), name)) continue;
            const uint64_t value = f.u64(at + 8), bytes = f.u64(at + 16);
            for (uint64_t p = 0; p < h.phnum && h.phentsize == elf::PHDR_BYTES; ++p) {
                const uint64_t ph_at = h.phoff + p * elf::PHDR_BYTES;
                if (!f.has(ph_at, elf::PHDR_BYTES)) break;
                const elf::ProgramHeader ph = elf::ProgramHeader::read(f, ph_at);
                // Testing value < vaddr first keeps the unsigned subtraction from wrapping. Using
                // memsz, not filesz, lets zero-filled data resolve as well.
                if (ph.type != elf::PT_LOAD || value < ph.vaddr || value - ph.vaddr >= ph.memsz)
                    continue;
                if (bytes > ph.memsz - (value - ph.vaddr)) return symbol_error::not_loaded;
                // With vaddr 0x400000, paddr 0x100000 and value 0x400040, the cell starts at
                // 0x100040.
                cell = {ph.paddr + (value - ph.vaddr), bytes};
                return nullptr;
            }
            return symbol_error::not_loaded;
        }
    }
    return any_table ? symbol_error::not_found : symbol_error::no_symbol_table;
}

} // namespace qvm
