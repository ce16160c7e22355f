// The boot screen's bottom layer: the background field over every pixel.
#pragma once

#include "src/pvh/screen/field.h"

// Rows top to bottom, each left to right, one plain store a pixel.
void draw_background();
