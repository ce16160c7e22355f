/*
 * Moves guest values to and from RAM and keeps a two-level map of where decoded code lies. Marking
 * sets a bit per line and a flag per page; stores and range queries test the page flag first and
 * read line bits only when it is set, so a line bit without its page flag would go unseen. A store
 * into a marked line leaves the marks in place.
 */
#include "vm/mem/ram.h"

namespace qvm {

namespace {

bool line_marked(const Memory& m, uint64_t pa) {
    const uint64_t line = pa >> code_line_shift;
    return (m.code_lines[line >> 3] >> (line & 7)) & 1;
}

} // namespace

uint64_t phys_read(const Memory& m, uint64_t pa, unsigned n) {
    if (ram_holds(m, pa, n)) return load_le(m.ram + pa, n);
    uint64_t v = 0;
    for (unsigned i = 0; i < n; ++i) {
        const uint64_t a = pa + i;
        // a >= pa fails once the address wraps past 2^64, so wrapped bytes read as 0xff, not as
        // low RAM.
        const uint64_t byte = (a >= pa && a < m.ram_bytes) ? m.ram[a] : 0xff;
        v |= byte << (8 * i);
    }
    return v;
}

bool phys_write(Memory& m, uint64_t pa, unsigned n, uint64_t v) {
    if (!ram_holds(m, pa, n)) {
        // Counted once per call, however many bytes are lost; the one-byte calls below lie in RAM
        // and add nothing.
        ++m.dropped_writes;
        bool hit = false;
        for (unsigned i = 0; i < n; ++i) {
            const uint64_t a = pa + i;
            if (a >= pa && a < m.ram_bytes) hit |= phys_write(m, a, 1, v >> (8 * i));
        }
        return hit;
    }
    bool hit = false;
    if (m.code_pages && (m.code_pages[pa >> 12] || m.code_pages[(pa + n - 1) >> 12]))
        hit = line_marked(m, pa) || line_marked(m, pa + n - 1);
    store_le(m.ram + pa, n, v);
    if (hit) m.code_written = true;
    return hit;
}

void mark_code(Memory& m, uint64_t pa, unsigned n) {
    if (!m.code_pages || !n || !ram_holds(m, pa, n)) return;
    for (uint64_t line = pa >> code_line_shift; line <= (pa + n - 1) >> code_line_shift; ++line) {
        m.code_lines[line >> 3] =
            static_cast<uint8_t>(m.code_lines[line >> 3] | (1u << (line & 7)));
        m.code_pages[line >> (12 - code_line_shift)] = 1;
    }
}

bool code_marked(const Memory& m, uint64_t pa, uint64_t end) {
    if (!m.code_pages || pa >= end) return false;
    for (uint64_t page = pa >> 12; page <= (end - 1) >> 12; ++page) {
        if (!m.code_pages[page]) continue;
        const uint64_t from = page << 12 > pa ? page << 12 : pa;
        const uint64_t to = (page + 1) << 12 < end ? (page + 1) << 12 : end;
        // Rounds down to the line start, so 0x1050 begins at 0x1040.
        for (uint64_t a = from & ~((1ull << code_line_shift) - 1); a < to;
             a += 1ull << code_line_shift)
            if (line_marked(m, a)) return true;
    }
    return false;
}

void clear_page_code_marks(Memory& m, uint64_t page) {
    if (!m.code_pages) return;
    constexpr uint64_t lines_per_page = 4096 >> code_line_shift;
    m.code_pages[page] = 0;
    // Eight bytes of bits per page: page 3 clears bytes 24 to 31. The page number is not
    // range-checked.
    __builtin_memset(m.code_lines + page * lines_per_page / 8, 0, lines_per_page / 8);
}

void clear_code_marks(Memory& m) {
    if (!m.code_pages) return;
    __builtin_memset(m.code_pages, 0, m.pages);
    __builtin_memset(m.code_lines, 0, m.pages * (4096 >> code_line_shift) / 8);
}

} // namespace qvm
