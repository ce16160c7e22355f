// Where a differential run keeps its code and data. The host process maps
// the same addresses that the machine sees identity-mapped in guest RAM, so
// pointers, RIP-relative operands and stack addresses agree on both sides.
#pragma once

#include <stdint.h>

namespace qvmdiff {

// One region of the host's address space at a fixed address: far below a
// PIE's load base and the libraries, below the surfaces the kernel's host
// tests map at 64 MiB, inside the guest RAM below.
constexpr uint64_t kRegion = 0x1000000;
constexpr uint64_t kRegionBytes = 0x10000;

// The native entry sequence lives at the start of the code page; the
// instruction under test always starts at kInsn so RIP values agree.
constexpr uint64_t kCodePage = kRegion;
constexpr uint64_t kInsn = kRegion + 0x800;
// Landing pads after the instruction: falling through lands at kInsn + its
// length; a taken branch lands kBranchDisp bytes further.
constexpr uint64_t kBranchDisp = 0x40;

// The host side's own bookkeeping (saved host RSP, register images).
constexpr uint64_t kSavePage = kRegion + 0x1000;

// Memory the instruction may touch: operands, the stack, string buffers.
constexpr uint64_t kScratch = kRegion + 0x4000;
constexpr uint64_t kScratchBytes = 0x1000;
// Pointer registers aim at the middle of the scratch area with room on both
// sides for displacements, negative indexes and downward string ops.
constexpr uint64_t kPointerLow = kScratch + 0x600;
constexpr uint64_t kPointerHigh = kScratch + 0xa00;

// Guest RAM of the machine side: covers the region and the page tables.
constexpr uint64_t kGuestRamBytes = 0x2000000;
constexpr uint64_t kGuestPageTables = 0x10000;

// The GDT both sides use: null, 64-bit code 0x08, flat data 0x10, flat
// 32-bit code 0x18, placed at kGdtAddr.
constexpr uint64_t kGdtAddr = 0x8000;
constexpr uint64_t kFlatGdt[4] = {0, 0x00af9a000000ffff, 0x00cf92000000ffff, 0x00cf9a000000ffff};

// The register image both sides exchange: RFLAGS, then the sixteen general
// registers in encoding order (RAX RCX RDX RBX RSP RBP RSI RDI R8..R15).
struct Regs {
    uint64_t rflags;
    uint64_t gpr[16];
};

} // namespace qvmdiff
