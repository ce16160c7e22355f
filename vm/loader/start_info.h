// What the start-info page tells the kernel: the hvm_start_info header,
// the memory map and the command line, as QEMU's PVH boot of its pc machine
// gives them (its firmware's map: the areas it keeps below 1 MiB and at the
// top of low RAM, its ROM below 4 GiB and the reserved range QEMU puts at
// 1012 GiB). The map describes this machine's RAM, linear from 0: from 3.5
// GiB up, where QEMU's RAM continues at 4 GiB, it is the RAM above 4 GiB
// the machine has, if any.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "vm/machine.h"

namespace qvm {

inline constexpr uint32_t MEMORY_MAP_TYPE_RESERVED = 2;
inline constexpr size_t MEMORY_MAP_BYTES_PER_ENTRY = 24;
inline constexpr size_t MEMORY_MAP_MAX_ENTRIES = 8;

// The header, the memory map, the boot GDT and an empty command line.
void write_start_info(uint8_t* ram, uint64_t ram_bytes);

// The command line a loaded image finds (nullptr on success, else why
// not: longer than the page holds). A front end sets it after loading.
const char* set_command_line(Machine& m, const char* text);

} // namespace qvm
