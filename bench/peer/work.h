// The integer work of the peer benchmark image (bench/peer/): CRC-32 bit by
// bit and by table, a heap sort and an insertion sort, and a hash table, over
// data drawn from a fixed seed. Freestanding and written against 32-bit
// integers only, so the 32-bit image, the 64-bit image and the host compute
// the same checksum from the same rounds.
#pragma once

#include <stdint.h>

namespace peer {

// The checksum of `rounds` rounds of the work.
uint32_t work(uint32_t rounds);

} // namespace peer
