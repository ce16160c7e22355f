/*
 * Validates an ELF image that carries a PVH entry note, then places it in a machine's RAM and sets
 * the CPU state it starts in. check_pvh does the checking without touching the machine: it walks
 * the program headers once, collecting load segments and the entry address into a PvhImage.
 * install_pvh copies from that result with no checks of its own, so it must be given an image
 * check_pvh accepted for the same file and RAM size. load_pvh runs the two in that order.
 */
#include "vm/loader/pvh.h"

#include "vm/loader/elf_reader.h"
#include "vm/loader/start_info.h"

namespace qvm {
namespace {

using elf::File;

// [a, a + n) and [b, b + m) share a byte (neither length is zero, neither
// range wraps).
bool ranges_meet(uint64_t a, uint64_t n, uint64_t b, uint64_t m) {
    return a < b + m && b < a + n;
}

const char* check_identity(const File& f) {
    // Fewer than four bytes count as a truncated file; a wrong magic is reported as not ELF.
    if (!f.has(0, 4) || f.u32(0) != 0x464C457F) // "\x7fELF"
        return f.size < 4 ? load_error::truncated_header : load_error::not_elf;
    if (!f.has(0, elf::IDENT_BYTES)) return load_error::truncated_header;
    const uint8_t elf_class = f.u8(4);
    if (elf_class != elf::CLASS_32 && elf_class != elf::CLASS_64) return load_error::bad_class;
    const bool wide = elf_class == elf::CLASS_64;
    if (!f.has(0, (wide ? elf::ELF64 : elf::ELF32).ehdr)) return load_error::truncated_header;
    if (f.u8(5) != elf::DATA_LSB) return load_error::not_little_endian;
    if (f.u8(6) != elf::VERSION_CURRENT) return load_error::bad_version;
    // Header::read needs a known class and that class's full header, so it must stay below both
    // checks.
    const elf::Header h = elf::Header::read(f);
    if (wide && h.machine != elf::MACHINE_X86_64) return load_error::not_x86_64;
    if (!wide && h.machine != elf::MACHINE_386) return load_error::not_i386;
    if (h.type != elf::TYPE_EXEC) return load_error::not_executable;
    return nullptr;
}

// Walks the notes of one PT_NOTE segment. The name and the descriptor each
// start at the note's alignment (4 bytes; 8 when the segment says so, as
// some linkers align 64-bit notes), counted from the note's start.
const char* find_pvh_note(const File& f, const elf::ProgramHeader& ph, bool& found,
                          uint32_t& entry) {
    if (!f.has(ph.offset, ph.filesz)) return load_error::truncated_note;
    const uint64_t align = ph.align == 8 ? 8 : 4;
    // Rounds up with a mask, which needs a power of two. For namesz 4 and descsz 4 the descriptor
    // starts at 16 and ends at 20; the next note starts at 20 with align 4, at 24 with align 8.
    const auto padded = [align](uint64_t n) { return (n + align - 1) & ~(align - 1); };
    uint64_t at = ph.offset;
    uint64_t left = ph.filesz;
    while (left > 0) {
        if (left < 12) return load_error::malformed_note;
        const uint64_t namesz = f.u32(at), descsz = f.u32(at + 4);
        const uint32_t type = f.u32(at + 8);
        // Both sizes are below 2^32, so these sums cannot wrap.
        const uint64_t desc_at = padded(12 + namesz);
        // Padding after the name is required only when a descriptor follows. With namesz 5, descsz
        // 0 and 17 bytes left, desc_at is 20, yet the note is accepted.
        if (12 + namesz > left || (descsz > 0 && desc_at + descsz > left))
            return load_error::malformed_note;
        const uint64_t name = at + 12, desc = at + desc_at;
        const bool xen = namesz == 4 && f.u8(name) == 'X' && f.u8(name + 1) == 'e' &&
                         f.u8(name + 2) == 'n' && f.u8(name + 3) == 0;
        // The first matching note wins; later ones are still checked for bounds, but do not change
        // entry.
        if (xen && type == PVH_NOTE_TYPE && !found) {
            if (descsz < 4) return load_error::short_pvh_note;
            entry = f.u32(desc);
            found = true;
        }
        // The last note may end without its padding.
        const uint64_t step = padded(desc_at + descsz) < left ? padded(desc_at + descsz) : left;
        // A step is at least the 12-byte note header and at most left, so the loop ends and left
        // cannot go below zero.
        at += step;
        left -= step;
    }
    return nullptr;
}

const char* add_segment(const File& f, const elf::ProgramHeader& ph, uint64_t ram_bytes,
                        PvhImage& out) {
    if (ph.filesz > ph.memsz) return load_error::file_exceeds_memory;
    if (!f.has(ph.offset, ph.filesz)) return load_error::truncated_segment;
    if (ph.memsz == 0) return nullptr; // loads nothing
    // Written as a subtraction so that huge file values cannot wrap. Together with the zero-size
    // return above, it gives ranges_meet the non-empty, non-wrapping range it needs.
    if (ph.paddr > ram_bytes || ph.memsz > ram_bytes - ph.paddr)
        return load_error::segment_outside_ram;
    if (ranges_meet(ph.paddr, ph.memsz, START_INFO_PAGE, START_INFO_PAGE_BYTES))
        return load_error::segment_over_start_info;
    // Compares memory sizes, not file sizes, so a segment's zero-filled tail may not overlap
    // another segment either. Segments that merely touch, such as 0x1000 to 0x2000 and one
    // starting at 0x2000, pass.
    for (size_t i = 0; i < out.segment_count; ++i)
        if (ranges_meet(ph.paddr, ph.memsz, out.segments[i].paddr, out.segments[i].memory_bytes))
            return load_error::segments_overlap;
    if (out.segment_count == MAX_LOAD_SEGMENTS) return load_error::too_many_segments;
    out.segments[out.segment_count++] = {ph.paddr, ph.offset, ph.filesz, ph.memsz};
    return nullptr;
}

// Pages that already read as zero are left alone: a front end's fresh RAM is
// untouched zero pages, and writing them would commit every one.
void clear_ram(uint8_t* ram, uint64_t bytes) {
    constexpr uint64_t page = 4096;
    for (uint64_t at = 0; at < bytes; at += page) {
        // The last chunk is shorter when bytes is not a multiple of the page size.
        const uint64_t n = bytes - at < page ? bytes - at : page;
        uint8_t any = 0;
        for (uint64_t i = 0; i < n; ++i) any |= ram[at + i];
        if (any) __builtin_memset(ram + at, 0, n);
    }
}

} // namespace

const char* check_pvh(const uint8_t* file, size_t size, uint64_t ram_bytes, PvhImage& out) {
    const File f{file, size};
    // Reset first, since add_segment appends to out. After an error out may hold the segments
    // gathered so far and must not be installed.
    out.entry = 0;
    out.segment_count = 0;
    if (size > MAX_IMAGE_BYTES) return load_error::too_large;
    if (const char* why = check_identity(f)) return why;
    const elf::Header h = elf::Header::read(f);
    const uint64_t phdr_bytes = h.widths().phdr;
    // The entry size matters only if there are entries; an image with none goes on to fail as
    // having no load segment.
    if (h.phnum > 0 && h.phentsize != phdr_bytes)
        return h.wide ? load_error::bad_phentsize_64 : load_error::bad_phentsize_32;
    if (!f.has(h.phoff, uint64_t{h.phnum} * phdr_bytes)) return load_error::truncated_phdrs;
    // Kept apart from out.entry because zero can be a real entry address and so cannot mean that
    // no note was seen.
    bool found = false;
    for (uint64_t i = 0; i < h.phnum; ++i) {
        const elf::ProgramHeader ph = elf::ProgramHeader::read(f, h.phoff + i * phdr_bytes, h.wide);
        const char* why = nullptr;
        if (ph.type == elf::PT_LOAD) why = add_segment(f, ph, ram_bytes, out);
        if (ph.type == elf::PT_NOTE) why = find_pvh_note(f, ph, found, out.entry);
        if (why) return why;
    }
    if (out.segment_count == 0) return load_error::no_load_segment;
    if (!found) return load_error::no_pvh_note;
    if (out.entry >= ram_bytes) return load_error::entry_outside_ram;
    if (ram_bytes < START_INFO_PAGE + START_INFO_PAGE_BYTES) return load_error::ram_too_small;
    return nullptr;
}

void install_pvh(Machine& m, const PvhImage& image, const uint8_t* file) {
    uint8_t* ram = m.ram();
    clear_ram(ram, m.ram_bytes());
    // Only file bytes are copied; the rest of each segment, up to its memory size, is already zero
    // from clear_ram, which therefore has to come first.
    for (size_t i = 0; i < image.segment_count; ++i) {
        const LoadSegment& s = image.segments[i];
        if (s.file_bytes > 0) __builtin_memcpy(ram + s.paddr, file + s.offset, s.file_bytes);
    }
    write_start_info(ram, m.ram_bytes());
    // Covers all of RAM in one call, after the last direct write through the ram pointer.
    m.ram_written(0, m.ram_bytes());
    m.set_cpu(pvh_entry_state(image.entry));
}

const char* load_pvh(Machine& m, const uint8_t* file, size_t size, PvhImage* out) {
    PvhImage local;
    // A caller that passes no out still needs somewhere to hold the result between the check and
    // the install.
    PvhImage& image = out ? *out : local;
    if (const char* why = check_pvh(file, size, m.ram_bytes(), image)) return why;
    install_pvh(m, image, file);
    return nullptr;
}

// Builds the 32-bit protected-mode state the guest starts in: paging is off, so entry is used as a
// physical address, and RBX carries the address of the start info.
CpuState pvh_entry_state(uint32_t entry) {
    CpuState s{};
    s.rip = entry;
    s.rflags = rflags::fixed1;
    s.gpr[RBX] = START_INFO_ADDRESS;
    // QEMU's option ROM jumps to the entry through ECX.
    s.gpr[RCX] = entry;
    s.cr0 = cr0::pe | cr0::et;
    namespace a = seg_attr;
    const uint16_t flat = a::present | a::s | a::granularity | a::big | a::accessed | a::writable;
    for (Segment& seg : s.seg) seg = {BOOT_DATA_SELECTOR, flat, 0xFFFFFFFF, 0};
    // Set after the loop, which gave CS the data selector and attributes along with the other
    // segments.
    s.seg[CS] = {BOOT_CODE_SELECTOR, static_cast<uint16_t>(flat | a::code), 0xFFFFFFFF, 0};
    // The limit is the offset of the last valid byte: three 8-byte descriptors give 23.
    s.gdtr = {BOOT_GDT_ADDRESS, 3 * 8 - 1};
    s.idtr = {0, 0xFFFF}; // the reset value: no table was ever loaded
    return s;
}

} // namespace qvm
