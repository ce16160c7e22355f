// Little-endian reads from an untrusted file image. The caller checks every
// range with has() before reading it; offsets are 64-bit so a field taken
// from the file can never wrap the check.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace qvm::elf {

// The values the loader reads. An ELF32 image is for i386, an ELF64 one for
// x86-64; the two classes differ only in their records' widths and offsets.
inline constexpr uint64_t IDENT_BYTES = 16;
inline constexpr uint8_t CLASS_32 = 1;
inline constexpr uint8_t CLASS_64 = 2;
inline constexpr uint8_t DATA_LSB = 1;
inline constexpr uint8_t VERSION_CURRENT = 1;
inline constexpr uint16_t TYPE_EXEC = 2;
inline constexpr uint16_t MACHINE_386 = 3;
inline constexpr uint16_t MACHINE_X86_64 = 62;
inline constexpr uint32_t PT_LOAD = 1;
inline constexpr uint32_t PT_NOTE = 4;
inline constexpr uint32_t SHT_SYMTAB = 2;

// The sizes of one class's file header, program header, section header and
// symbol.
struct Widths {
    uint64_t ehdr, phdr, shdr, sym;
};
inline constexpr Widths ELF32{52, 32, 40, 16};
inline constexpr Widths ELF64{64, 56, 64, 24};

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
    // An address, offset or size field: 4 bytes in ELF32, 8 in ELF64.
    uint64_t word(uint64_t at, bool wide) const { return wide ? u64(at) : u32(at); }
};

// The file header's fields the loader uses. read() needs the identity
// checked (the class byte is 1 or 2) and the class's whole header present.
struct Header {
    bool wide; // ELF64
    uint16_t type, machine;
    uint64_t phoff, shoff;
    uint16_t phentsize, phnum, shentsize, shnum;

    const Widths& widths() const { return wide ? ELF64 : ELF32; }

    static Header read(const File& f) {
        if (f.u8(4) == CLASS_64)
            return {true,      f.u16(16), f.u16(18), f.u64(32), f.u64(40),
                    f.u16(54), f.u16(56), f.u16(58), f.u16(60)};
        return {false,     f.u16(16), f.u16(18), f.u32(28), f.u32(32),
                f.u16(42), f.u16(44), f.u16(46), f.u16(48)};
    }
};

struct ProgramHeader {
    uint32_t type;
    uint64_t offset, vaddr, paddr, filesz, memsz, align;

    static ProgramHeader read(const File& f, uint64_t at, bool wide) {
        if (wide)
            return {f.u32(at),      f.u64(at + 8),  f.u64(at + 16), f.u64(at + 24),
                    f.u64(at + 32), f.u64(at + 40), f.u64(at + 48)};
        return {f.u32(at),      f.u32(at + 4),  f.u32(at + 8), f.u32(at + 12),
                f.u32(at + 16), f.u32(at + 20), f.u32(at + 28)};
    }
};

} // namespace qvm::elf
