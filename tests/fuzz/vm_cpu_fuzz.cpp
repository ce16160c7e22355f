// The decoder and the executors over arbitrary code, in a small machine: no
// undefined behaviour and no host fault whatever the bytes do, the budget
// holds (deliveries count against it), a report's byte count fits its array, and the same bytes run
// the same way twice: once with the decoded-block cache and once without, so the cache never
// changes what the guest does and nothing depends on memory the machine did not set. A guest that
// rewrites its live page tables is left out of that comparison: which stale translations a
// processor still uses after such a store, until it flushes them, is its own affair.
//
// Input: one byte choosing the processor mode (bit 0: 64-bit or 32-bit
// code; bit 1: an IDT whose every gate leads back to the code's start, so
// that exceptions are delivered, through interrupt or trap gates as bit 2
// says, with the stack switches of an IST index from bits 3 to 5 whose TSS
// stacks lie in the data pages), eight register seeds, then the code,
// placed at CODE_AT.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <vector>

#include "vm/devices/platform_ports.h"
#include "vm/machine.h"

namespace {

using namespace qvm;

constexpr uint64_t RAM_BYTES = 2u << 20;
constexpr uint64_t PML4_AT = 0x10000;
constexpr uint64_t CODE_AT = 0x100000;
constexpr uint64_t BUDGET = 2000;
// Less than the full cache: blocks get evicted too.
constexpr size_t CACHE_BYTES = 1u << 20;

void require(bool ok) {
    if (!ok) abort();
}

void put64(uint8_t* ram, uint64_t at, uint64_t v) {
    memcpy(ram + at, &v, 8);
}

// The pages the guest has, 4 KiB each: code, data around the register
// seeds, the stack, and a stretch beyond RAM's end (reads all-ones, writes
// dropped). A rep string instruction walks off them within some ten
// thousand elements: the machine runs a whole rep as one instruction, so
// the budget alone does not bound it. The tables themselves are unmapped.
struct Range {
    uint64_t from, to;
};
constexpr Range MAPPED[] = {{CODE_AT, CODE_AT + 0x10000},
                            {0x180000, 0x190000},
                            {0x1E0000, 0x1F1000},
                            {RAM_BYTES, RAM_BYTES + 0x10000}};
constexpr uint64_t PDPT_AT = PML4_AT + 0x1000, PD_AT = PML4_AT + 0x2000;
constexpr uint64_t PT_AT = PML4_AT + 0x3000; // two tables: 0-2 MiB, 2-4 MiB
constexpr uint64_t TABLE_BYTES = 0x5000;
constexpr uint64_t AD_BITS = 0x60; // accessed and dirty: the walk's own updates
// The IDT's tables, in a data page the code may also scribble on.
constexpr uint64_t GDT_AT = 0x18F000, TSS_AT = 0x18F100, IDT_AT = 0x18E000;

// 64-bit long mode, or compatibility mode (32-bit code under long mode's
// paging).
CpuState state_for(uint8_t mode, uint8_t* ram) {
    CpuState s{};
    s.idtr = idtr_at_reset; // no IDT: the first exception stops the run
    s.rip = CODE_AT;
    s.rflags = rflags::fixed1;
    const uint16_t data = seg_attr::present | seg_attr::s | seg_attr::writable |
                          seg_attr::accessed | seg_attr::big | seg_attr::granularity;
    for (Segment& g : s.seg) g = {0x10, data, 0xFFFFFFFF, 0};
    uint16_t code = data | seg_attr::code;
    if (mode % 2 == 0) code = static_cast<uint16_t>((code & ~seg_attr::big) | seg_attr::long_mode);
    s.seg[CS] = {0x08, code, 0xFFFFFFFF, 0};
    put64(ram, PML4_AT, PDPT_AT | 3);
    put64(ram, PDPT_AT, PD_AT | 3);
    put64(ram, PD_AT, PT_AT | 3);
    put64(ram, PD_AT + 8, (PT_AT + 0x1000) | 3);
    for (const Range& r : MAPPED)
        for (uint64_t page = r.from; page < r.to; page += 0x1000)
            put64(ram, PT_AT + page / 0x1000 * 8, page | 3);
    s.cr3 = PML4_AT;
    s.cr4 = cr4::pae;
    s.efer = efer::lme | efer::lma;
    s.cr0 = cr0::pe | cr0::et | cr0::pg;
    if (mode & 2) {
        put64(ram, GDT_AT + 0x08, 0x00AF9B000000FFFF); // 64-bit code
        put64(ram, GDT_AT + 0x10, 0x00CF93000000FFFF);
        put64(ram, GDT_AT + 0x18, 0x0000890000000067 | ((TSS_AT & 0xFFFFFF) << 16));
        s.gdtr = {GDT_AT, 0x27};
        s.tr = {0x18, 0x8B, 0x67, TSS_AT};
        for (unsigned ist = 1; ist <= 7; ++ist)
            put64(ram, TSS_AT + 36 + 8 * (ist - 1), 0x1E8000 + ist * 0x100);
        const uint64_t type = (mode & 4) ? 0x8F : 0x8E;
        const uint64_t ist = (mode >> 3) & 7;
        for (uint64_t v = 0; v < 256; ++v) {
            const uint64_t lo = (CODE_AT & 0xFFFF) | (0x08ull << 16) | (ist << 32) | (type << 40) |
                                ((CODE_AT >> 16) & 0xFFFF) << 48;
            put64(ram, IDT_AT + 16 * v, lo);
            put64(ram, IDT_AT + 16 * v + 8, 0);
        }
        s.idtr = {IDT_AT, 0xFFF};
    }
    return s;
}

// The table pages hold what state_for wrote, but for A and D bits.
bool tables_untouched(const std::vector<uint8_t>& ram) {
    static std::vector<uint8_t> fresh(PML4_AT + TABLE_BYTES);
    static const bool built = (state_for(0, fresh.data()), true);
    (void)built;
    for (uint64_t at = PML4_AT; at < PML4_AT + TABLE_BYTES; at += 8) {
        uint64_t a, b;
        memcpy(&a, ram.data() + at, 8);
        memcpy(&b, fresh.data() + at, 8);
        if ((a | AD_BITS) != (b | AD_BITS)) return false;
    }
    return true;
}

struct Outcome {
    StopReport stop;
    uint64_t instructions, dropped;
    CpuState cpu;
};

Outcome run_once(const uint8_t* data, size_t size, std::vector<uint8_t>& ram,
                 std::vector<uint8_t>* cache) {
    memset(ram.data(), 0, ram.size());
    auto ports = std::make_unique<PlatformPorts>();
    Machine m(ram.data(), RAM_BYTES, ports.get(), cache ? cache->data() : nullptr,
              cache ? cache->size() : 0);
    const uint8_t mode = size > 0 ? data[0] : 0;
    CpuState s = state_for(mode, ram.data());
    // Register seeds: addresses in RAM, so memory operands land there, and
    // small counts in RCX.
    for (int r = 0; r < 8; ++r) {
        const uint8_t seed = size > 1u + r ? data[1 + r] : 0;
        s.gpr[r] = 0x180000 + uint64_t{seed} * 0x40;
        s.gpr[8 + r] = uint64_t{seed} << (r * 4);
    }
    s.gpr[RCX] = size > 2 ? data[2] : 0;
    s.gpr[RSP] = 0x1F0000;
    const size_t skip = size < 9 ? size : 9;
    const size_t code = size - skip < RAM_BYTES - CODE_AT ? size - skip : RAM_BYTES - CODE_AT;
    memcpy(ram.data() + CODE_AT, data + skip, code);
    m.set_cpu(s);
    Outcome o{m.run(BUDGET), m.instructions(), m.dropped_writes(), m.cpu()};
    return o;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static std::vector<uint8_t> first(RAM_BYTES), second(RAM_BYTES);
    static std::vector<uint8_t> cache(CACHE_BYTES);
    const Outcome a = run_once(data, size, first, &cache);
    require(a.instructions <= BUDGET);
    require(a.stop.byte_count <= sizeof a.stop.bytes);
    // Deliveries count against the budget but retire nothing.
    const bool delivers = size > 0 && (data[0] & 2);
    if (a.stop.kind == StopKind::BudgetExhausted && !delivers) require(a.instructions == BUDGET);
    if (!tables_untouched(first)) return 0;
    const Outcome b = run_once(data, size, second, nullptr);
    require(a.instructions == b.instructions && a.dropped == b.dropped);
    require(a.stop.kind == b.stop.kind && a.stop.rip == b.stop.rip &&
            a.stop.vector == b.stop.vector);
    require(memcmp(a.cpu.gpr, b.cpu.gpr, sizeof a.cpu.gpr) == 0 && a.cpu.rflags == b.cpu.rflags);
    require(first == second);
    return 0;
}
