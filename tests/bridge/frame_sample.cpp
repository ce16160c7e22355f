// Writes one FRAME message of a fixed fixture to stdout, so that the page's
// decoder (tests/web/frame_message_test.mjs) reads what the bridge writes.
#include <stdio.h>

#include "frame.h"

int main() {
    const std::vector<bridge::Rect> rects = {{1, 2, 3, 2}, {639, 399, 1, 1}};
    std::vector<uint8_t> packed(7 * 4);
    for (size_t i = 0; i < packed.size(); i++) packed[i] = uint8_t(i * 37 + 1);
    std::string m = bridge::encode_frame(rects, packed.data(), 123456789012.0, 41, true);
    return fwrite(m.data(), 1, m.size(), stdout) == m.size() ? 0 : 1;
}
