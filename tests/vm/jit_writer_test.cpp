// The JIT's wasm writer: LEB128 numbers as the binary format decodes them
// (a wrong sign bit or an early stop makes another constant, not an error),
// sizes patched into their holes, and a buffer that runs out is reported
// and never written past.
#include <gtest/gtest.h>

#include <string.h>

#include <vector>

#include "vm/jit/wasm_emit.h"

namespace {

using qvm::wasm::Writer;

// The decoders of the binary format.
uint64_t read_u(const uint8_t* p, size_t& at) {
    uint64_t v = 0;
    for (unsigned shift = 0;; shift += 7) {
        const uint8_t b = p[at++];
        v |= uint64_t{b & 0x7fu} << shift;
        if (!(b & 0x80)) return v;
    }
}
int64_t read_s(const uint8_t* p, size_t& at) {
    uint64_t v = 0;
    unsigned shift = 0;
    uint8_t b;
    do {
        b = p[at++];
        v |= uint64_t{b & 0x7fu} << shift;
        shift += 7;
    } while (b & 0x80);
    if (shift < 64 && (b & 0x40)) v |= ~0ull << shift;
    return static_cast<int64_t>(v);
}

TEST(JitWriter, NumbersDecodeToWhatWasWritten) {
    const uint64_t unsigned_cases[] = {0, 1, 63, 64, 127, 128, 16383, 16384, 0xffffffffull};
    const int64_t signed_cases[] = {0,         1,          -1,
                                    63,        64,         -64,
                                    -65,       0x7fffffff, -0x80000000ll,
                                    INT64_MAX, INT64_MIN,  0x12345678abcdll};
    uint8_t buf[512];
    Writer w(buf, sizeof buf);
    for (const uint64_t v : unsigned_cases) w.u32(static_cast<uint32_t>(v));
    for (const int64_t v : signed_cases) w.s64(v);
    // i32.const takes its operand as a signed 32-bit number.
    w.i32c(0xfffffff0u);
    ASSERT_FALSE(w.full());
    size_t at = 0;
    for (const uint64_t v : unsigned_cases) EXPECT_EQ(read_u(buf, at), v);
    for (const int64_t v : signed_cases) EXPECT_EQ(read_s(buf, at), v);
    EXPECT_EQ(buf[at++], qvm::wasm::op::i32_const);
    EXPECT_EQ(read_s(buf, at), -16);
    EXPECT_EQ(at, w.size());
}

TEST(JitWriter, HolesHoldTheLengthOfWhatFollows) {
    for (const size_t body : {size_t{0}, size_t{5}, size_t{200}, size_t{70000}}) {
        std::vector<uint8_t> buf(body + 16);
        Writer w(buf.data(), buf.size());
        w.byte(0xaa);
        const size_t hole = w.hole();
        for (size_t i = 0; i < body; ++i) w.byte(static_cast<uint8_t>(i));
        w.fill(hole);
        size_t at = hole;
        EXPECT_EQ(read_u(buf.data(), at), body);
        EXPECT_EQ(at, hole + 5) << "a padded LEB128 is five bytes";
        EXPECT_EQ(buf[0], 0xaa);
    }
}

TEST(JitWriter, AFullBufferIsReportedAndNeverOverrun) {
    uint8_t buf[64];
    memset(buf, 0xee, sizeof buf);
    Writer w(buf, 16);
    const size_t hole = w.hole();
    for (int i = 0; i < 40; ++i) w.i64c(~0ull << i);
    w.fill(hole);
    const size_t late = w.hole(); // past the end: filling it writes nothing
    w.fill(late);
    EXPECT_TRUE(w.full());
    for (size_t i = 16; i < sizeof buf; ++i) ASSERT_EQ(buf[i], 0xee) << "written past at " << i;
}

} // namespace
