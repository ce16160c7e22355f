/*
 * Turns a stop report into one line of text and an exception vector into its short name.
 * format_stop picks the opening words by the kind of stop, then adds the instruction pointer and,
 * for exceptions, the CR2 value and instruction bytes that apply. All text goes through a bounded
 * writer that keeps counting after the buffer is full, so one pass yields both the truncated text
 * and the full length. finish must come last, since it places the terminator.
 */
#include "vm/cpu/faults.h"

namespace qvm {

namespace {

struct Names {
    const char* tag;
    const char* words;
};

Names names_of(uint8_t v) {
    switch (v) {
    case vec::de:
        return {"#DE", "divide error"};
    case vec::db:
        return {"#DB", "debug"};
    case vec::bp:
        return {"#BP", "breakpoint"};
    case vec::of:
        return {"#OF", "overflow"};
    case vec::br:
        return {"#BR", "bound range exceeded"};
    case vec::ud:
        return {"#UD", "invalid opcode"};
    case vec::nm:
        return {"#NM", "device not available"};
    case vec::df:
        return {"#DF", "double fault"};
    case vec::ts:
        return {"#TS", "invalid TSS"};
    case vec::np:
        return {"#NP", "segment not present"};
    case vec::ss:
        return {"#SS", "stack-segment fault"};
    case vec::gp:
        return {"#GP", "general protection"};
    case vec::pf:
        return {"#PF", "page fault"};
    case vec::mf:
        return {"#MF", "x87 floating-point error"};
    case vec::ac:
        return {"#AC", "alignment check"};
    // Vectors without a case, such as 9, still get printable strings, so callers need no null
    // check.
    default:
        return {"#??", "unknown exception"};
    }
}

// A bounded writer: counts what it would write, stores what fits.
struct Out {
    char* p;
    size_t cap;
    size_t n = 0;
    // Keeps the last byte for the terminator: with cap 4 only three characters are stored, while n
    // goes on counting. A cap of 0 stores nothing.
    void ch(char c) {
        if (n + 1 < cap) p[n] = c;
        ++n;
    }
    void str(const char* s) {
        while (*s) ch(*s++);
    }
    // Digits come out lowest first and are then written in reverse. The do loop gives zero one
    // digit, and min_digits pads on the left, so 5 with a minimum of 2 prints 05. min_digits must
    // not exceed 16, the size of d.
    void hex(uint64_t v, unsigned min_digits = 1) {
        char d[16];
        unsigned k = 0;
        do {
            d[k++] = "0123456789abcdef"[v & 15];
            v >>= 4;
        } while (v && k < 16);
        while (k < min_digits) d[k++] = '0';
        while (k) ch(d[--k]);
    }
    void finish() {
        // Ends the text at n, or in the last byte when it was cut short.
        if (cap) p[n < cap ? n : cap - 1] = 0;
    }
};

} // namespace

const char* vector_name(uint8_t vector) {
    return names_of(vector).tag;
}

size_t format_stop(const StopReport& r, char* out, size_t cap) {
    Out o{out, cap};
    switch (r.kind) {
    case StopKind::None:
        o.str("running");
        break;
    case StopKind::BudgetExhausted:
        o.str("instruction budget exhausted");
        break;
    case StopKind::Halted:
        o.str("halted (hlt with nothing to wake it)");
        break;
    case StopKind::Breakpoint:
        o.str("breakpoint");
        break;
    case StopKind::TripleFault:
    case StopKind::Fault: {
        const Names n = names_of(r.vector);
        o.str(r.kind == StopKind::Fault ? "fault " : "triple fault after ");
        o.str(n.tag);
        o.str(" (");
        o.str(n.words);
        o.str(")");
        if (r.has_error_code) {
            o.str(" error 0x");
            o.hex(r.error_code);
        }
        break;
    }
    }
    o.str(" at rip 0x");
    o.hex(r.rip);
    const bool exception = r.kind == StopKind::Fault || r.kind == StopKind::TripleFault;
    // CR2 is the faulting address of a page fault only, so other vectors leave it out.
    if (exception && r.vector == vec::pf) {
        o.str(", cr2 0x");
        o.hex(r.cr2);
    }
    if (exception && r.byte_count) {
        o.str(", bytes");
        for (unsigned i = 0; i < r.byte_count && i < sizeof r.bytes; ++i) {
            o.ch(' ');
            o.hex(r.bytes[i], 2);
        }
    }
    o.finish();
    return o.n;
}

} // namespace qvm
