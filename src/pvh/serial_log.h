// The boot log on COM1.
#pragma once

#include "gfx/str.h"

// Polled transmit: for each byte, wait until the transmit holding register is
// empty, then write the byte.
void serial_write(Str bytes);

// Rows 1 to 11: the logo and the bring-up report, before the first pixel.
void write_boot_log();

// Row 12, written once when the animation takes over.
void write_steady_state_line();
