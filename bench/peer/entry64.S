/* The 64-bit peer image's entry: the test images' frame takes the PVH entry
 * into long mode (the first 2 MiB identity-mapped), then the same C++ as the
 * 32-bit image. */
#define LONG_MODE
#include "pvh_image.h"
    call peer_main
1:  cli
    hlt
    jmp 1b
