// The panic console's write_str (and write_fmt, which feeds it) over
// arbitrary bytes and an arbitrary console geometry, on a real buffer of
// exactly buffer_len bytes: nothing outside the text or the buffer is read
// or written, whatever the fields are.
#include <stdlib.h>

#include <vector>

#include "fuzz_support.h"
#include "src/console.h"

namespace {

// Room for the whole 640 x 400 x 4 screen; most inputs get a small buffer,
// which keeps the runs fast and the clears frequent.
constexpr uint32_t MAX_BUFFER_LEN = 1u << 20;
constexpr uint32_t SMALL_BUFFER_LEN = 1u << 12;
constexpr uint8_t LARGE_BUFFER = 0x80; // in raw_fields
// Below this a field is small enough for text to land in the buffer.
constexpr uint64_t SMALL_FIELD = 1024;
constexpr uint32_t FIELD_COUNT = 7;

struct [[gnu::packed]] Params {
    uint64_t field[FIELD_COUNT]; // width, height, stride, bpp, advance, cursor x, y
    uint8_t raw_fields;          // bit i < 7: field i as given, else mod SMALL_FIELD
    uint32_t buffer_len;         // mod SMALL_BUFFER_LEN + 1, or see LARGE_BUFFER
    uint8_t mode;                // bit 0: through write_fmt with the text as template
    uint64_t number;             // an argument for the template
};

uint64_t field(const Params& p, uint32_t i) {
    return p.raw_fields >> i & 1 ? p.field[i] : p.field[i] % SMALL_FIELD;
}

void write_as_template(FbConsole& console, Str text, uint64_t number) {
    // The template's own bytes double as a string argument.
    const FmtArg args[] = {fmt_str(Str{text.data, text.len / 2}), fmt_unsigned(number),
                           fmt_signed(static_cast<int64_t>(number))};
    write_fmt(console, format_args(text, args));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const Params p = fuzz::take_params<Params>(data, size);
    const fuzz::Text text(data, size, sizeof p);
    const uint32_t cap = p.raw_fields & LARGE_BUFFER ? MAX_BUFFER_LEN : SMALL_BUFFER_LEN;
    const uint64_t len = p.buffer_len % (cap + 1);
    std::vector<uint8_t> buffer(len);
    buffer.shrink_to_fit();
    FbConsole console{reinterpret_cast<uint64_t>(buffer.data()),
                      len,
                      field(p, 0),
                      field(p, 1),
                      field(p, 2),
                      field(p, 3),
                      field(p, 4),
                      field(p, 5),
                      field(p, 6)};
    const Str s{text.data(), text.len()};
    // The console reaches memory only through its buffer: both surfaces
    // (real memory at their fixed addresses here) stay out of reach.
    fuzz::guard_surfaces(SCREEN_WIDTH, 0, 0);
    if (p.mode & 1)
        write_as_template(console, s, p.number);
    else
        write_str(console, s);
    fuzz::unguard_surfaces();
    // The cursor is the console's own: the rest of it is as the installer left it.
    if (console.buffer != reinterpret_cast<uint64_t>(buffer.data()) || console.buffer_len != len)
        abort();
    return 0;
}
