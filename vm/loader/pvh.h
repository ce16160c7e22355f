// The PVH loader: an ELF64 x86-64 or ELF32 i386 executable with a PVH entry
// note (owner "Xen", type 18, a 32-bit physical entry) is loaded segment by
// segment at the physical addresses of its PT_LOAD headers, whatever its
// class (the entry is 32-bit code either way), the start-info structure is
// written into a page of low memory, and the processor is left as the PVH
// boot protocol leaves it: 32-bit protected mode, paging off, flat 4 GiB
// code and data segments, interrupts off, EBX = the start-info address.
//
// A file is checked whole before anything is written, so a refused image
// leaves the machine exactly as it was (still running its old image).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "vm/machine.h"

namespace qvm {

// The start-info page, chosen below the first 64 KiB that a kernel for this
// memory map uses for its own tables and far from the images at 1 MiB. It
// holds, in this order, the hvm_start_info structure, the GDT behind the
// entry's segment registers, the command line and the memory map
// (vm/loader/start_info.h). No loadable segment may overlap it.
inline constexpr uint64_t START_INFO_PAGE = 0x6000;
inline constexpr uint64_t START_INFO_PAGE_BYTES = 0x1000;
inline constexpr uint64_t START_INFO_ADDRESS = START_INFO_PAGE;
inline constexpr uint64_t BOOT_GDT_ADDRESS = START_INFO_PAGE + 0x60;
inline constexpr uint64_t COMMAND_LINE_ADDRESS = START_INFO_PAGE + 0x80;
inline constexpr uint64_t MEMORY_MAP_ADDRESS = START_INFO_PAGE + 0xF00;
inline constexpr uint64_t COMMAND_LINE_BYTES = MEMORY_MAP_ADDRESS - COMMAND_LINE_ADDRESS;

inline constexpr uint32_t START_INFO_MAGIC = 0x336ec578;
inline constexpr uint32_t START_INFO_VERSION = 1;
inline constexpr uint32_t MEMORY_MAP_TYPE_RAM = 1;

inline constexpr uint32_t PVH_NOTE_TYPE = 18;

// The entry's selectors, as QEMU's PVH option ROM loads them.
inline constexpr uint16_t BOOT_CODE_SELECTOR = 0x08;
inline constexpr uint16_t BOOT_DATA_SELECTOR = 0x10;

inline constexpr size_t MAX_LOAD_SEGMENTS = 64;

// The largest file the loader takes, with room for debug sections besides
// what an image loads. A front end refuses a larger file by its size alone,
// before reading any of it.
inline constexpr uint64_t MAX_IMAGE_BYTES = uint64_t{256} << 20;

struct LoadSegment {
    uint64_t paddr, offset, file_bytes, memory_bytes;
};

// What a checked image loads: its entry and its non-empty PT_LOAD segments.
struct PvhImage {
    uint32_t entry;
    size_t segment_count;
    LoadSegment segments[MAX_LOAD_SEGMENTS];
};

// The refusals, one each.
namespace load_error {
inline constexpr const char* too_large =
    "larger than 256 MiB, the largest image file the loader takes";
inline constexpr const char* truncated_header = "truncated file: shorter than an ELF header";
inline constexpr const char* not_elf = "not an ELF file";
inline constexpr const char* bad_class = "not an ELF32 or ELF64 file (unknown class)";
inline constexpr const char* not_little_endian = "not a little-endian ELF file";
inline constexpr const char* bad_version = "not an ELF version 1 file";
inline constexpr const char* not_x86_64 = "not an x86-64 ELF file";
inline constexpr const char* not_i386 = "not an i386 ELF file (ELF32 for another processor)";
inline constexpr const char* not_executable = "not an executable ELF file (type is not EXEC)";
inline constexpr const char* bad_phentsize_64 = "program header entries are not 56 bytes";
inline constexpr const char* bad_phentsize_32 = "program header entries are not 32 bytes";
inline constexpr const char* truncated_phdrs =
    "truncated file: the program header table runs past its end";
inline constexpr const char* too_many_segments = "more loadable segments than the loader takes";
inline constexpr const char* file_exceeds_memory =
    "a loadable segment has more file bytes than memory bytes";
inline constexpr const char* truncated_segment =
    "truncated file: a loadable segment's data runs past its end";
inline constexpr const char* segment_outside_ram = "a loadable segment lies outside RAM";
inline constexpr const char* segments_overlap = "two loadable segments overlap";
inline constexpr const char* segment_over_start_info =
    "a loadable segment overlaps the start-info page";
inline constexpr const char* no_load_segment = "no loadable segment";
inline constexpr const char* truncated_note =
    "truncated file: a note segment's data runs past its end";
inline constexpr const char* malformed_note = "a note runs past the end of its note segment";
inline constexpr const char* no_pvh_note = "no PVH entry note (owner \"Xen\", type 18)";
inline constexpr const char* short_pvh_note =
    "the PVH entry note has fewer than 4 descriptor bytes";
inline constexpr const char* entry_outside_ram = "the PVH entry point lies outside RAM";
inline constexpr const char* ram_too_small = "RAM ends below the start-info page's end";
} // namespace load_error
static_assert(MAX_IMAGE_BYTES == uint64_t{256} << 20, "load_error::too_large names the bound");

// Checks the file for a machine of ram_bytes; nullptr and out filled when it
// loads, else the refusal (out is then unspecified).
const char* check_pvh(const uint8_t* file, size_t size, uint64_t ram_bytes, PvhImage& out);

// Boots a checked image: clears RAM, writes the segments and the start-info
// page, and sets the entry state. file is the one check_pvh accepted.
void install_pvh(Machine& m, const PvhImage& image, const uint8_t* file);

// check_pvh, then install_pvh when it passed; the machine is untouched on a
// refusal. The instruction count is the machine's own: a front end that
// wants a fresh count (rdtsc from zero) boots into a fresh Machine.
const char* load_pvh(Machine& m, const uint8_t* file, size_t size, PvhImage* out = nullptr);

// The processor at a PVH entry.
CpuState pvh_entry_state(uint32_t entry);

} // namespace qvm
