// The kernel draws where its memory map says, the machine shows what its
// display device reads and the page sizes its canvas by vm.js; none sees
// the others, so this file, built with the tests, holds them to one
// geometry at compile time.
#include "boot/memlayout.h"
#include "page_display.h"
#include "vm/devices/display.h"

static_assert(qvm::DISPLAY_BASE == MEM_FRAMEBUFFER, "the machine shows another address");
static_assert(qvm::DISPLAY_WIDTH == MEM_SCREEN_WIDTH, "the machine's display is another width");
static_assert(qvm::DISPLAY_HEIGHT == MEM_SCREEN_HEIGHT, "the machine's display is another height");
static_assert(qvm::DISPLAY_BYTES_PER_PIXEL == MEM_PIXEL_BYTES, "another pixel size");
static_assert(qvm::DISPLAY_BYTES == MEM_SURFACE_BYTES, "another surface size");
static_assert(PAGE_FRAMEBUFFER_BASE == qvm::DISPLAY_BASE, "web/vm.js names another address");
static_assert(PAGE_SCREEN_WIDTH == qvm::DISPLAY_WIDTH, "web/vm.js names another width");
static_assert(PAGE_SCREEN_HEIGHT == qvm::DISPLAY_HEIGHT, "web/vm.js names another height");
