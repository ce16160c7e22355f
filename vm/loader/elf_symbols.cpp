/*
 * Looks a name up in an ELF image's symbol tables and turns the symbol's virtual address into the
 * physical address its bytes are loaded at. find_symbol checks the header and section table,
 * compares names through string_is, then walks the program headers for a PT_LOAD segment that
 * holds the match. No state is kept, and the caller's cell is written just before success, so an
 * error return leaves it as it was.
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

// Checks no bounds itself: find_symbol first proves that the whole section table lies in the file
// and passes indexes below shnum.
Section read_section(const File& f, uint64_t at, bool wide) {
    if (wide)
        return {f.u32(at + 4), f.u32(at + 40), f.u64(at + 24), f.u64(at + 32), f.u64(at + 56)};
    return {f.u32(at + 4), f.u32(at + 24), f.u32(at + 16), f.u32(at + 20), f.u32(at + 36)};
}

// The string at offset `at` of the table [base, base + bytes) equals name.
bool string_is(const File& f, uint64_t base, uint64_t bytes, uint64_t at, const char* name) {
    for (uint64_t i = 0;; ++i) {
        if (at + i >= bytes) return false; // unterminated: no match
        const uint8_t c = f.u8(base + at + i);
        // This also keeps name from being read past its NUL: there c is either zero, a full match,
        // or different. Against a stored "abc", the name "ab" fails at i = 2.
        if (c != static_cast<uint8_t>(name[i])) return false;
        if (c == 0) return true;
    }
}

} // namespace

const char* find_symbol(const uint8_t* file, size_t size, const char* name, SymbolCell& cell) {
    const File f{file, size};
    if (!f.has(0, elf::IDENT_BYTES) || (f.u8(4) != elf::CLASS_32 && f.u8(4) != elf::CLASS_64) ||
        !f.has(0, (f.u8(4) == elf::CLASS_64 ? elf::ELF64 : elf::ELF32).ehdr))
        return symbol_error::malformed_table;
    const elf::Header h = elf::Header::read(f);
    const elf::Widths& w = h.widths();
    if (h.shnum == 0) return symbol_error::no_symbol_table;
    if (h.shentsize != w.shdr || !f.has(h.shoff, uint64_t{h.shnum} * w.shdr))
        return symbol_error::malformed_table;
    const auto section = [&](uint64_t i) { return read_section(f, h.shoff + i * w.shdr, h.wide); };
    bool any_table = false;
    for (uint64_t i = 0; i < h.shnum; ++i) {
        const Section symtab = section(i);
        if (symtab.type != elf::SHT_SYMTAB) continue;
        any_table = true;
        if (symtab.entsize != w.sym || symtab.link >= h.shnum || !f.has(symtab.offset, symtab.size))
            return symbol_error::malformed_table;
        const Section strtab = section(symtab.link);
        if (!f.has(strtab.offset, strtab.size)) return symbol_error::malformed_table;
        // The sum cannot wrap, since has() proved the table lies in the file. A partial record at
        // the end is skipped: 40 bytes of 16-byte symbols give two.
        for (uint64_t at = symtab.offset; at + w.sym <= symtab.offset + symtab.size; at += w.sym) {
            if (!string_is(f, strtab.offset, strtab.size, f.u32(at), name)) continue;
            // st_value and st_size: after st_info in ELF64, before it in ELF32.
            const uint64_t value = h.wide ? f.u64(at + 8) : f.u32(at + 4);
            const uint64_t bytes = h.wide ? f.u64(at + 16) : f.u32(at + 8);
            for (uint64_t p = 0; p < h.phnum && h.phentsize == w.phdr; ++p) {
                const uint64_t ph_at = h.phoff + p * w.phdr;
                if (!f.has(ph_at, w.phdr)) break;
                const elf::ProgramHeader ph = elf::ProgramHeader::read(f, ph_at, h.wide);
                if (ph.type != elf::PT_LOAD || value < ph.vaddr || value - ph.vaddr >= ph.memsz)
                    continue;
                // The whole symbol must fit, not just its start: with vaddr 0x1000, memsz 0x100
                // and value 0x10F8, 8 bytes pass and 9 do not.
                if (bytes > ph.memsz - (value - ph.vaddr)) return symbol_error::not_loaded;
                cell = {ph.paddr + (value - ph.vaddr), bytes};
                return nullptr;
            }
            return symbol_error::not_loaded;
        }
    }
    return any_table ? symbol_error::not_found : symbol_error::no_symbol_table;
}

} // namespace qvm
