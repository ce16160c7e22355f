/*
 * Turns a description of an ELF file into its bytes in memory, for tests that need small images.
 * The header and the program header table are reserved first; each segment's data is then
 * appended, and its table entry is filled in once the offset is known. Values are stored byte by
 * byte in little-endian order, whatever the host. Fields are written as given, without checks, so
 * a layout can also describe a malformed image.
 */
#include "support/elf_builder.h"

namespace vmtest {

// The put functions overwrite bytes that exist already: at() throws when the buffer is too short,
// so it must be sized first.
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
    // The top byte is widened to unsigned before the shift, since a value of 0x80 or more would
    // reach the sign bit of an int.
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

// The header holds the sizes without padding, the owner's including its NUL. With align 4, "Xen"
// and a 4-byte desc give 12 + 4 + 4 = 20 bytes. align must not be 0.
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
    // Taken before data is moved from, because the braced list below is evaluated left to right.
    const uint64_t size = data.size();
    // A memsz of 0 stands for the size of the data.
    return {PT_LOAD, paddr, paddr, std::move(data), memsz ? memsz : size, 0x1000};
}

ElfLayout minimal_image(Bytes code) {
    ElfLayout s;
    s.entry = 0x100000;
    s.segments = {pvh_note_segment(0x100000), load_segment(0x100000, std::move(code))};
    return s;
}

Bytes build_elf(const ElfLayout& layout) {
    constexpr size_t ehdr = 64, phdr = 56;
    Bytes b(ehdr + phdr * layout.segments.size());
    b[0] = 0x7F, b[1] = 'E', b[2] = 'L', b[3] = 'F';
    b[4] = layout.elf_class, b[5] = layout.data_encoding, b[6] = layout.version;
    put16(b, 16, layout.type);
    put16(b, 18, layout.machine);
    put32(b, 20, 1);
    put64(b, 24, layout.entry);
    put64(b, 32, ehdr); // e_phoff
    put16(b, 52, ehdr); // e_ehsize
    put16(b, 54, phdr); // e_phentsize
    put16(b, 56, static_cast<uint16_t>(layout.segments.size()));
    put16(b, 58, 64); // e_shentsize (no sections)
    for (size_t i = 0; i < layout.segments.size(); ++i) {
        const SegmentLayout& s = layout.segments[i];
        while (b.size() % 8) b.push_back(0);
        // An index and not a pointer, as the insert below may move the buffer.
        const size_t offset = b.size(), at = ehdr + phdr * i;
        b.insert(b.end(), s.data.begin(), s.data.end());
        put32(b, at, s.type);
        put32(b, at + 4, 5);
        put64(b, at + 8, offset);
        put64(b, at + 16, s.vaddr);
        put64(b, at + 24, s.paddr);
        put64(b, at + 32, s.data.size());
        put64(b, at + 40, s.memsz);
        put64(b, at + 48, s.align);
    }
    return b;
}

} // namespace vmtest
