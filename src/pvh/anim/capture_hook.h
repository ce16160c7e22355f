// Called after the last phase of every frame. In the normal image it does
// nothing; the capture image stops the machine at a chosen frame instead.
#pragma once

#include <stdint.h>

#ifndef QUORVEL_CAPTURE
inline void capture_frame_hook(uint32_t) {}
#endif
