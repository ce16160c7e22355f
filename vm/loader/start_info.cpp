#include "vm/loader/start_info.h"

#include "vm/loader/pvh.h"

namespace qvm {

namespace {

void put32(uint8_t* ram, uint64_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) ram[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

void put64(uint8_t* ram, uint64_t at, uint64_t v) {
    put32(ram, at, static_cast<uint32_t>(v));
    put32(ram, at + 4, static_cast<uint32_t>(v >> 32));
}

// The firmware's areas and QEMU's split of RAM at 3.5 GiB.
constexpr uint64_t BASE_RAM_END = 0x9FC00; // the extended BIOS data area follows
constexpr uint64_t EBDA_END = 0xA0000;
constexpr uint64_t BIOS_START = 0xF0000, BIOS_END = 0x100000;
constexpr uint64_t TOP_KEPT = 0x20000; // the firmware's tables at the top of low RAM
constexpr uint64_t LOW_RAM_MAX = 0xE0000000;
constexpr uint64_t ROM_START = 0xFFFC0000, FOUR_GIB = 0x100000000;
constexpr uint64_t HT_HOLE_START = 0xFD00000000, HT_HOLE_BYTES = 0x300000000;

struct Map {
    uint8_t* ram;
    uint32_t n = 0;
    void add(uint64_t from, uint64_t to, uint32_t type) {
        if (to <= from || n == MEMORY_MAP_MAX_ENTRIES) return;
        const uint64_t at = MEMORY_MAP_ADDRESS + n * MEMORY_MAP_BYTES_PER_ENTRY;
        put64(ram, at + 0, from);
        put64(ram, at + 8, to - from);
        put32(ram, at + 16, type);
        put32(ram, at + 20, 0);
        ++n;
    }
};

uint64_t min(uint64_t a, uint64_t b) {
    return a < b ? a : b;
}

} // namespace

void write_start_info(uint8_t* ram, uint64_t ram_bytes) {
    Map map{ram};
    const uint64_t low = min(ram_bytes, LOW_RAM_MAX);
    map.add(0, min(low, BASE_RAM_END), MEMORY_MAP_TYPE_RAM);
    map.add(BASE_RAM_END, EBDA_END, MEMORY_MAP_TYPE_RESERVED);
    map.add(BIOS_START, BIOS_END, MEMORY_MAP_TYPE_RESERVED);
    if (low > BIOS_END + TOP_KEPT) {
        map.add(BIOS_END, low - TOP_KEPT, MEMORY_MAP_TYPE_RAM);
        map.add(low - TOP_KEPT, low, MEMORY_MAP_TYPE_RESERVED);
    }
    map.add(ROM_START, FOUR_GIB, MEMORY_MAP_TYPE_RESERVED);
    if (ram_bytes > FOUR_GIB) map.add(FOUR_GIB, ram_bytes, MEMORY_MAP_TYPE_RAM);
    map.add(HT_HOLE_START, HT_HOLE_START + HT_HOLE_BYTES, MEMORY_MAP_TYPE_RESERVED);

    // hvm_start_info, version 1: no modules, no ACPI tables.
    const uint64_t s = START_INFO_ADDRESS;
    put32(ram, s + 0, START_INFO_MAGIC);
    put32(ram, s + 4, START_INFO_VERSION);
    put32(ram, s + 8, 0);                     // flags
    put32(ram, s + 12, 0);                    // nr_modules
    put64(ram, s + 16, 0);                    // modlist_paddr
    put64(ram, s + 24, COMMAND_LINE_ADDRESS); // cmdline_paddr
    put64(ram, s + 32, 0);                    // rsdp_paddr
    put64(ram, s + 40, MEMORY_MAP_ADDRESS);   // memmap_paddr
    put32(ram, s + 48, map.n);                // memmap_entries
    put32(ram, s + 52, 0);
    // Null, flat 32-bit code (0x08) and flat data (0x10): base 0, limit
    // 0xFFFFF in 4 KiB units, accessed as the loads of the entry left them.
    put64(ram, BOOT_GDT_ADDRESS + 0, 0);
    put64(ram, BOOT_GDT_ADDRESS + BOOT_CODE_SELECTOR, 0x00CF9B000000FFFF);
    put64(ram, BOOT_GDT_ADDRESS + BOOT_DATA_SELECTOR, 0x00CF93000000FFFF);
    ram[COMMAND_LINE_ADDRESS] = 0;
}

const char* set_command_line(Machine& m, const char* text) {
    size_t n = 0;
    while (text[n]) ++n;
    if (n >= COMMAND_LINE_BYTES) return "the command line is longer than the start-info page holds";
    for (size_t i = 0; i <= n; ++i)
        m.ram()[COMMAND_LINE_ADDRESS + i] = static_cast<uint8_t>(text[i]);
    m.ram_written(COMMAND_LINE_ADDRESS, n + 1);
    return nullptr;
}

} // namespace qvm
