// Called after the last phase of every frame. In the normal image it does
// nothing; the capture image (kernel-capture.elf, built with QUORVEL_CAPTURE)
// stops the machine at a chosen frame instead, so that the host can read the
// surfaces of exactly that frame.
#pragma once

#include <stdint.h>

#ifdef QUORVEL_CAPTURE
// The frame to stop after. The host patches this cell in a copy of the image
// before booting it; the default is never reached in practice. volatile: the
// value is the file's, not one the compiler may fold.
extern "C" volatile uint32_t capture_stop_frame;

void capture_frame_hook(uint32_t frame);
#else
inline void capture_frame_hook(uint32_t) {}
#endif
