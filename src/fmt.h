// Text formatting without allocation: a template whose "{}" placeholders are
// replaced by an argument list, fed piece by piece to a text sink.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "gfx/str.h"

struct FmtArgs;

enum class FmtKind : uint8_t { Str, Unsigned, Signed, Nested };

// One argument: a string, a number in decimal, or a whole nested template with
// its own arguments (so that one formatted text can be embedded in another).
struct FmtArg {
    FmtKind kind;
    union {
        Str str;
        uint64_t unsigned_value;
        int64_t signed_value;
        const FmtArgs* nested;
    };
};

// "{}" takes the next argument; "{{" and "}}" stand for one brace. A
// placeholder without an argument left is written as it stands, and
// arguments beyond the last placeholder are not written.
struct FmtArgs {
    Str pattern;
    const FmtArg* args;
    uint32_t count;
};

constexpr FmtArg fmt_str(Str s) {
    FmtArg a{FmtKind::Str, {}};
    a.str = s;
    return a;
}
constexpr FmtArg fmt_unsigned(uint64_t v) {
    FmtArg a{FmtKind::Unsigned, {}};
    a.unsigned_value = v;
    return a;
}
constexpr FmtArg fmt_signed(int64_t v) {
    FmtArg a{FmtKind::Signed, {}};
    a.signed_value = v;
    return a;
}
constexpr FmtArg fmt_nested(const FmtArgs& inner) {
    FmtArg a{FmtKind::Nested, {}};
    a.nested = &inner;
    return a;
}

template <size_t N>
constexpr FmtArgs format_args(Str pattern, const FmtArg (&args)[N]) {
    return FmtArgs{pattern, args, static_cast<uint32_t>(N)};
}
constexpr FmtArgs format_args(Str pattern) {
    return FmtArgs{pattern, nullptr, 0};
}

// Anything text can be written to, reached through three operations in this
// order. Each returns true on success; a sink that cannot fail always does.
struct TextSinkOps {
    bool (*write_str)(void* self, Str text);
    bool (*write_char)(void* self, uint32_t code_point);
    bool (*write_fmt)(void* self, const FmtArgs& args);
};

struct TextSink {
    void* self;
    const TextSinkOps* ops;
};

// Expands the template and hands every literal piece and every formatted
// argument, in order, to sink.ops->write_str; stops at the first failure.
bool format_to(TextSink sink, const FmtArgs& args);

// A zero-terminated string (a source path) as a Str, at most max_len bytes.
Str str_from_cstr(const char* s, uint32_t max_len = 4096);
