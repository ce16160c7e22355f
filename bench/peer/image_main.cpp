// The peer benchmark image's C++ side, the same for its 32-bit and 64-bit
// builds: a line on COM1 when the work starts and one with the checksum when
// it ends. The peers time the work between those two lines.
#include <stdint.h>

#include "arch/arch.h"
#include "bench/peer/work.h"

// How many rounds the image works; a cell so that a run can change it
// without a rebuild (the runner's --set).
extern "C" {
volatile uint32_t peer_rounds = PEER_ROUNDS;
}

namespace {

constexpr uint16_t COM1 = 0x3F8, COM1_LSR = COM1 + 5;
constexpr uint8_t LSR_THR_EMPTY = 0x20;

void put(const char* s) {
    for (; *s; ++s) {
        while (!(arch::inb(COM1_LSR) & LSR_THR_EMPTY)) {
        }
        arch::outb(COM1, static_cast<uint8_t>(*s));
    }
}

} // namespace

extern "C" void peer_main() {
    put("peer start\n");
    const uint32_t sum = peer::work(peer_rounds);
    char line[] = "checksum 00000000\n";
    for (int i = 0; i < 8; ++i) line[9 + i] = "0123456789abcdef"[(sum >> (28 - 4 * i)) & 0xF];
    put(line);
}
