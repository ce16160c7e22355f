/*
 * Turns a layout of segments into the bytes of an ELF file, with helpers that make a bootable PVH
 * layout first. Headers are reserved up front and filled in by offset as each segment's data is
 * appended behind them. Values are written little-endian through bounds-checked access, so a write
 * past the end throws instead of growing the buffer.
 */
#include "support/elf_builder.h"

namespace vmtest {

void put16(Bytes& b, size_t at, uint16_t v) {
    for (int i = 0; i < 2; ++i) b.at(at + i) = static_cast<uint8_t>(v >> (8 * i));
}
void put32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.at(at + i) = static_cast<uint8_t>(v >> (8 * i));
}
void put64(Bytes& b, size_t at, uint64_t v) {
    for (int i = 0; i < 8; ++i) b.at(at + i) = static_cast<uint8_t>(v >> (8 * i));
}
uint32_t get32(const uint8_t* p) {
    // The top byte is widened first because shifting it as an int could reach the sign bit.
    return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t{p[3]} << 24);
}
uint64_t get64(const uint8_t* p) {
    return get32(p) | (uint64_t{get32(p + 4)} << 32);
}

Bytes le32(uint32_t v) {
    Bytes b(4);
    put32(b, 0, v);
    return b;
}

// The size fields hold unpadded lengths: "Xen" with a 4-byte descriptor gives 4 and 4, 20 bytes in
// all. The alignment must not be zero, as padding takes a remainder by it.
Bytes note(const std::string& owner, uint32_t type, const Bytes& desc, unsigned align) {
    const auto pad = [align](Bytes& b) {
        while (b.size() % align) b.push_back(0);
    };
    Bytes b(12);
    put32(b, 0, static_cast<uint32_t>(owner.size() + 1));
    put32(b, 4, static_cast<uint32_t>(desc.size()));
    put32(b, 8, type);
    b.insert(b.end(), owner.begin(), owner.end());
    b.push_back(0);
    pad(b);
    b.insert(b.end(), desc.begin(), desc.end());
    pad(b);
    return b;
}

SegmentLayout pvh_note_segment(uint32_t entry) {
    Bytes n = note("Xen", 18, le32(entry));
    return {PT_NOTE, 0, 0, n, 0, 4};
}

SegmentLayout load_segment(uint64_t paddr, Bytes data, uint64_t memsz) {
    // Read before the move below, which empties data ahead of the memsz expression.
    const uint64_t size = data.size();
    return {PT_LOAD, paddr, paddr, std::move(data), memsz ? memsz : size, 0x1000};
}

ElfLayout minimal_image(Bytes code) {
    ElfLayout s;
    s.entry = 0x100000;
    s.segments = {pvh_note_segment(0x100000), load_segment(0x100000, std::move(code))};
    return s;
}

ElfLayout as_elf32(ElfLayout layout) {
    layout.elf_class = 1;
    layout.machine = 3;
    return layout;
}

// ELF32 (class 1) narrows the address, offset and size fields to 4 bytes and
// moves p_flags after them; everything else keeps its meaning.
Bytes build_elf(const ElfLayout& layout) {
    // Any class other than 1 gets the ELF64 layout, so an image with a bad class byte still has
    // complete headers.
    const bool wide = layout.elf_class != 1;
    const size_t ehdr = wide ? 64 : 52, phdr = wide ? 56 : 32;
    const auto word = [wide](Bytes& b, size_t at, uint64_t v) {
        if (wide)
            put64(b, at, v);
        else
            put32(b, at, static_cast<uint32_t>(v));
    };
    const size_t w = wide ? 8 : 4; // one word field
    // The bytes start at zero, which leaves the section table offset, flags and section count at
    // 0.
    Bytes b(ehdr + phdr * layout.segments.size());
    b[0] = 0x7F, b[1] = 'E', b[2] = 'L', b[3] = 'F';
    b[4] = layout.elf_class, b[5] = layout.data_encoding, b[6] = layout.version;
    put16(b, 16, layout.type);
    put16(b, 18, layout.machine);
    put32(b, 20, 1);
    word(b, 24, layout.entry);
    word(b, 24 + w, ehdr);                            // e_phoff
    // Comes to 52 for ELF64 and 40 for ELF32.
    const size_t sizes = 24 + 3 * w + 4;              // after e_shoff, e_flags
    put16(b, sizes, static_cast<uint16_t>(ehdr));     // e_ehsize
    put16(b, sizes + 2, static_cast<uint16_t>(phdr)); // e_phentsize
    put16(b, sizes + 4, static_cast<uint16_t>(layout.segments.size()));
    put16(b, sizes + 6, wide ? 64 : 40); // e_shentsize (no sections)
    for (size_t i = 0; i < layout.segments.size(); ++i) {
        const SegmentLayout& s = layout.segments[i];
        while (b.size() % 8) b.push_back(0);
        // Taken after padding: in the minimal image the headers end at 176, the 20-byte note sits
        // there, and the code starts at 200.
        const size_t offset = b.size(), at = ehdr + phdr * i;
        b.insert(b.end(), s.data.begin(), s.data.end());
        put32(b, at, s.type);
        // Readable and executable, for every segment.
        put32(b, wide ? at + 4 : at + 24, 5); // p_flags
        const size_t fields = wide ? at + 8 : at + 4;
        // In program header order, p_offset to p_memsz; in ELF32 these end at byte 24, where
        // p_flags follows.
        const uint64_t values[] = {offset, s.vaddr, s.paddr, s.data.size(), s.memsz};
        for (size_t k = 0; k < 5; ++k) word(b, fields + k * w, values[k]);
        word(b, wide ? at + 48 : at + 28, s.align);
    }
    return b;
}

} // namespace vmtest
