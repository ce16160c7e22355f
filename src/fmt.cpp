#include "src/fmt.h"

#include "gfx/decimal.h"

// A sign and the 20 digits of the largest magnitude, 2^63.
static constexpr uint32_t NUMBER_TEXT_MAX = 1 + DECIMAL_DIGITS_MAX;

static bool write_unsigned(TextSink sink, uint64_t value, bool negative) {
    char text[NUMBER_TEXT_MAX];
    char* end = text + NUMBER_TEXT_MAX;
    char* start = format_decimal(value, end);
    if (negative) *--start = '-';
    return sink.ops->write_str(sink.self, Str{start, static_cast<uint32_t>(end - start)});
}

// A nested argument recurses once per level; every template is a constant,
// and the deepest, the panic report, nests three levels.
// NOLINTNEXTLINE(misc-no-recursion): depth fixed by the constant templates
static bool write_arg(TextSink sink, const FmtArg& arg) {
    switch (arg.kind) {
    case FmtKind::Str:
        return sink.ops->write_str(sink.self, arg.str);
    case FmtKind::Unsigned:
        return write_unsigned(sink, arg.unsigned_value, false);
    case FmtKind::Signed: {
        // The magnitude in unsigned arithmetic: -INT64_MIN does not fit an int64_t.
        const uint64_t v = static_cast<uint64_t>(arg.signed_value);
        return arg.signed_value < 0 ? write_unsigned(sink, 0 - v, true)
                                    : write_unsigned(sink, v, false);
    }
    case FmtKind::Nested:
        return format_to(sink, *arg.nested);
    }
    return true;
}

static bool write_piece(TextSink sink, Str pattern, uint32_t from, uint32_t to) {
    if (from == to) return true;
    return sink.ops->write_str(sink.self, Str{pattern.data + from, to - from});
}

// Literal runs go out whole; a doubled brace ends the run after its first
// character, and a placeholder with no argument left stays in the run.
// NOLINTNEXTLINE(misc-no-recursion): see write_arg
bool format_to(TextSink sink, const FmtArgs& args) {
    const Str p = args.pattern;
    uint32_t run = 0, next_arg = 0, i = 0;
    while (i + 1 < p.len) {
        const char a = p.data[i], b = p.data[i + 1];
        const bool braces = a == '{' && b == '}';
        if (braces && next_arg < args.count) {
            if (!write_piece(sink, p, run, i)) return false;
            if (!write_arg(sink, args.args[next_arg++])) return false;
        } else if ((a == '{' || a == '}') && b == a) {
            if (!write_piece(sink, p, run, i + 1)) return false;
        } else {
            i += braces ? 2 : 1;
            continue;
        }
        i += 2;
        run = i;
    }
    return write_piece(sink, p, run, p.len);
}

Str str_from_cstr(const char* s, uint32_t max_len) {
    uint32_t n = 0;
    while (n < max_len && s[n] != '\0') ++n;
    return Str{s, n};
}
