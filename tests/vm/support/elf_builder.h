// Writes small ELF64 or ELF32 images for the loader's tests and fuzz seeds: a header,
// a program header per segment, each segment's bytes in file order. Tests
// break an image by changing the layout or the bytes afterwards.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

namespace vmtest {

using Bytes = std::vector<uint8_t>;

struct SegmentLayout {
    uint32_t type;
    uint64_t paddr, vaddr;
    Bytes data;         // the file bytes
    uint64_t memsz;     // at least data.size() for a sound image
    uint64_t align = 4; // p_align (4 for notes, 0x1000 for loads)
};

struct ElfLayout {
    uint8_t elf_class = 2, data_encoding = 1, version = 1;
    uint16_t type = 2, machine = 62;
    uint64_t entry = 0;
    std::vector<SegmentLayout> segments;
};

inline constexpr uint32_t PT_LOAD = 1, PT_NOTE = 4;

// One note: name (its NUL included in namesz), type and descriptor, each
// padded to align.
Bytes note(const std::string& owner, uint32_t type, const Bytes& desc, unsigned align = 4);
Bytes le32(uint32_t v);

// A PT_NOTE segment holding the PVH entry note, and a load segment.
SegmentLayout pvh_note_segment(uint32_t entry);
SegmentLayout load_segment(uint64_t paddr, Bytes data, uint64_t memsz = 0);

// The smallest sound image: the PVH note and one segment of code at 1 MiB,
// entered at its first byte.
ElfLayout minimal_image(Bytes code);

// The same image as an ELF32 i386 file.
ElfLayout as_elf32(ElfLayout layout);

Bytes build_elf(const ElfLayout& layout);

void put16(Bytes& b, size_t at, uint16_t v);
void put32(Bytes& b, size_t at, uint32_t v);
void put64(Bytes& b, size_t at, uint64_t v);
uint32_t get32(const uint8_t* p);
uint64_t get64(const uint8_t* p);

} // namespace vmtest
