// The peer benchmark's checksum as the host computes it: the reference the
// images' COM1 line must equal.
//   peer_checksum ROUNDS   prints "checksum XXXXXXXX"
#include <cstdio>
#include <cstdlib>

#include "bench/peer/work.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: peer_checksum ROUNDS\n");
        return 2;
    }
    std::printf("checksum %08x\n",
                peer::work(static_cast<uint32_t>(std::strtoul(argv[1], nullptr, 0))));
    return 0;
}
