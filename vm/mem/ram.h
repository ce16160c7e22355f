// Guest physical memory: the RAM the front end hands in, from address 0.
// Reads beyond it give all-ones; writes beyond it are dropped and counted.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace qvm {

// Decoded code is tracked per 64-byte line, so data sharing a page with
// code only slows down the stores into that page, and only a store into a
// line that was decoded drops the decoded blocks.
constexpr unsigned code_line_shift = 6;

struct Memory {
    uint8_t* ram;
    uint64_t ram_bytes;
    uint64_t dropped_writes;
    // Both nullptr when nothing is cached. code_pages: one byte per 4 KiB
    // page, non-zero when any line of it holds decoded code; code_lines: one
    // bit per line.
    uint8_t* code_pages;
    uint8_t* code_lines;
    uint64_t pages;    // ram_bytes / 4096, rounded up
    bool code_written; // a store hit decoded code: drop the decoded blocks
};

inline bool ram_holds(const Memory& m, uint64_t pa, uint64_t n) {
    return pa < m.ram_bytes && n <= m.ram_bytes - pa;
}

// Little-endian loads and stores of 1 to 8 bytes at a host pointer.
inline uint64_t load_le(const uint8_t* p, unsigned n) {
    switch (n) {
    case 1:
        return *p;
    case 2: {
        uint16_t v;
        __builtin_memcpy(&v, p, 2);
        return v;
    }
    case 4: {
        uint32_t v;
        __builtin_memcpy(&v, p, 4);
        return v;
    }
    case 8: {
        uint64_t v;
        __builtin_memcpy(&v, p, 8);
        return v;
    }
    default: {
        uint64_t v = 0;
        for (unsigned i = 0; i < n; ++i) v |= static_cast<uint64_t>(p[i]) << (8 * i);
        return v;
    }
    }
}

inline void store_le(uint8_t* p, unsigned n, uint64_t v) {
    switch (n) {
    case 1:
        *p = static_cast<uint8_t>(v);
        break;
    case 2: {
        const uint16_t x = static_cast<uint16_t>(v);
        __builtin_memcpy(p, &x, 2);
        break;
    }
    case 4: {
        const uint32_t x = static_cast<uint32_t>(v);
        __builtin_memcpy(p, &x, 4);
        break;
    }
    case 8:
        __builtin_memcpy(p, &v, 8);
        break;
    default:
        for (unsigned i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
        break;
    }
}

// n bytes (1..8) at a physical address, byte by byte across the end of RAM.
uint64_t phys_read(const Memory& m, uint64_t pa, unsigned n);
// Returns true when the store touched a line that holds decoded code.
bool phys_write(Memory& m, uint64_t pa, unsigned n, uint64_t v);

// Marks [pa, pa + n) as holding decoded code (no-op without tracking).
void mark_code(Memory& m, uint64_t pa, unsigned n);
// True when [pa, end), within RAM, overlaps a line marked as decoded code.
bool code_marked(const Memory& m, uint64_t pa, uint64_t end);
// Forgets the marks of one 4 KiB page.
void clear_page_code_marks(Memory& m, uint64_t page);
// Forgets every mark.
void clear_code_marks(Memory& m);

} // namespace qvm
