// The formatter: which pieces reach the sink, in which order, and the numbers.
#include <gtest/gtest.h>

#include <stdint.h>

#include <string>
#include <vector>

#include "src/fmt.h"
#include "support/panic_capture.h"

using panic_capture::Recorder;
using panic_capture::RECORDER_OPS;

namespace {

// Each call formats into a fresh Recorder, so no piece carries over between cases. The pieces are
// kept apart instead of joined, which lets a test tell one write of "ab" from the two writes "a"
// and "b".
std::vector<std::string> pieces_of(const FmtArgs& args, bool* ok = nullptr) {
    Recorder r;
    const bool result = format_to(TextSink{&r, &RECORDER_OPS}, args);
    if (ok) *ok = result;
    return r.pieces;
}

using Pieces = std::vector<std::string>;

} // namespace

TEST(Fmt, LiteralRunsAndArgumentsGoOutInOrder) {
    const FmtArg two[] = {fmt_str("X"_s), fmt_unsigned(42)};
    const FmtArg one[] = {fmt_str("X"_s)};
    // The null pointer comes with length 0, so the formatter has to go by the length and not by
    // the pointer.
    const FmtArg empty_str[] = {fmt_str(Str{nullptr, 0})};
    struct Case {
        FmtArgs args;
        Pieces want;
    } cases[] = {
        {format_args(""_s), {}},
        {format_args("plain"_s), {"plain"}},
        {format_args("a{}b{}c"_s, two), {"a", "X", "b", "42", "c"}},
        {format_args("{}{}"_s, two), {"X", "42"}},
        // Escaped braces end the run after the first brace.
        {format_args("{{x}}"_s), {"{", "x}"}},
        {format_args("{{}}"_s, one), {"{", "}"}},
        // No argument left: the placeholder stays literal text.
        {format_args("a{}b{}"_s, one), {"a", "X", "b{}"}},
        // Arguments beyond the last placeholder are not written.
        {format_args("a{}"_s, two), {"a", "X"}},
        {format_args("lone { and }"_s, one), {"lone { and }"}},
        // An empty argument is still handed over, as an empty piece.
        {format_args("[{}]"_s, empty_str), {"[", "", "]"}},
    };
    for (const Case& c : cases) {
        // The label is built from pointer and length, so it does not rely on a terminator after
        // the pattern.
        EXPECT_EQ(pieces_of(c.args), c.want)
            << std::string(c.args.pattern.data, c.args.pattern.len);
    }
}

// INT64_MIN is the hard case: its magnitude, 9223372036854775808, is one more than INT64_MAX, so
// negating it as int64_t would overflow.
TEST(Fmt, DecimalNumbersAtTheLimitsOfTheirTypes) {
    struct Case {
        FmtArg arg;
        const char* want;
    } cases[] = {
        {fmt_unsigned(0), "0"},
        {fmt_unsigned(7), "7"},
        {fmt_unsigned(116), "116"},
        {fmt_unsigned(4294967295u), "4294967295"},
        {fmt_unsigned(UINT64_MAX), "18446744073709551615"},
        {fmt_signed(0), "0"},
        {fmt_signed(-1), "-1"},
        {fmt_signed(398), "398"},
        {fmt_signed(INT64_MAX), "9223372036854775807"},
        {fmt_signed(INT64_MIN), "-9223372036854775808"},
    };
    for (const Case& c : cases) {
        const FmtArg args[] = {c.arg};
        // A number is one piece, sign included.
        EXPECT_EQ(pieces_of(format_args("{}"_s, args)), Pieces{c.want});
    }
}

TEST(Fmt, NestedTextIsExpandedInPlace) {
    const FmtArg inner_args[] = {fmt_unsigned(3), fmt_signed(-2)};
    const FmtArgs inner = format_args("({},{})"_s, inner_args);
    const FmtArg outer_args[] = {fmt_nested(inner), fmt_str("!"_s)};
    // The nested text is not joined into one piece: the first {} yields five writes of its own
    // between the outer < and >.
    EXPECT_EQ(pieces_of(format_args("<{}>{}"_s, outer_args)),
              (Pieces{"<", "(", "3", ",", "-2", ")", ">", "!"}));
}

TEST(Fmt, StopsAtTheFirstFailedWrite) {
    const FmtArg args[] = {fmt_unsigned(1), fmt_unsigned(2)};
    // The full output would be five pieces: a, 1, b, 2, c. From 0 to 3 the refused write is in
    // turn a literal, a number, a literal and a number; at 2, for example, a and 1 are kept and b
    // is refused.
    for (int fail_at = 0; fail_at < 4; ++fail_at) {
        Recorder r;
        r.fail_after = fail_at;
        EXPECT_FALSE(format_to(TextSink{&r, &RECORDER_OPS}, format_args("a{}b{}c"_s, args)));
        EXPECT_EQ(r.pieces.size(), static_cast<size_t>(fail_at));
    }
}

TEST(Fmt, StrFromCstrStopsAtTheTerminatorOrTheLimit) {
    EXPECT_EQ(str_from_cstr("").len, 0u);
    EXPECT_EQ(str_from_cstr("src/x").len, 5u);
    // No zero byte follows the d, so only the limit of 4 keeps the scan inside the array.
    const char unterminated[4] = {'a', 'b', 'c', 'd'};
    EXPECT_EQ(str_from_cstr(unterminated, 4).len, 4u);
}
