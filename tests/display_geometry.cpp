// The kernel draws where its memory map says and the machine shows what its
// display device reads; neither sees the other, so this file, built with
// the tests, holds them to one geometry at compile time. (The page and the
// QEMU view's bridge take theirs from these two.)
#include "boot/memlayout.h"
#include "vm/devices/display.h"

static_assert(qvm::DISPLAY_BASE == MEM_FRAMEBUFFER, "the machine shows another address");
static_assert(qvm::DISPLAY_WIDTH == MEM_SCREEN_WIDTH, "the machine's display is another width");
static_assert(qvm::DISPLAY_HEIGHT == MEM_SCREEN_HEIGHT, "the machine's display is another height");
static_assert(qvm::DISPLAY_BYTES_PER_PIXEL == MEM_PIXEL_BYTES, "another pixel size");
static_assert(qvm::DISPLAY_BYTES == MEM_SURFACE_BYTES, "another surface size");
