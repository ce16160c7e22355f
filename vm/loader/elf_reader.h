// Little-endian reads from an untrusted file image. The caller checks every
// range with has() before reading it; offsets are 64-bit so a field taken
// from the file can never wrap the check.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace qvm::elf {

// The sizes and values the loader reads (ELF64, x86-64).
inline constexpr uint64_t EHDR_BYTES = 64;
inline constexpr uint64_t PHDR_BYTES = 56;
inline constexpr uint64_t SHDR_BYTES = 64;
inline constexpr uint64_t SYM_BYTES = 24;
inline constexpr uint8_t CLASS_64 = 2;
inline constexpr uint8_t DATA_LSB = 1;
inline constexpr uint8_t VERSION_CURRENT = 1;
inline constexpr uint16_t TYPE_EXEC = 2;
inline constexpr uint16_t MACHINE_X86_64 = 62;
inline constexpr uint32_t PT_LOAD = 1;
inline constexpr uint32_t PT_NOTE = 4;
inline constexpr uint32_t SHT_SYMTAB = 2;

struct File {
    const uint8_t* data;
    uint64_t size;

    bool has(uint64_t offset, uint64_t bytes) const {
        return offset <= size && bytes <= size - offset;
    }
    uint8_t u8(uint64_t at) const { return data[at]; }
    uint16_t u16(uint64_t at) const {
        return static_cast<uint16_t>(data[at] | (uint32_t{data[at + 1]} << 8));
    }
    uint32_t u32(uint64_t at) const { return uint32_t{u16(at)} | (uint32_t{u16(at + 2)} << 16); }
    uint64_t u64(uint64_t at) const { return uint64_t{u32(at)} | (uint64_t{u32(at + 4)} << 32); }
};

// The file header's fields the loader uses, at their ELF64 offsets.
struct Header {
    uint16_t type, machine;
    uint64_t phoff, shoff;
    uint16_t phentsize, phnum, shentsize, shnum;

    static Header read(const File& f) {
        return {f.u16(16), f.u16(18), f.u64(32), f.u64(40),
                f.u16(54), f.u16(56), f.u16(58), f.u16(60)};
    }
};

struct ProgramHeader {
    uint32_t type;
    uint64_t offset, vaddr, paddr, filesz, memsz, align;

    static ProgramHeader read(const File& f, uint64_t at) {
        return {f.u32(at),      f.u64(at + 8),  f.u64(at + 16), f.u64(at + 24),
                f.u64(at + 32), f.u64(at + 40), f.u64(at + 48)};
    }
};

} // namespace qvm::elf
