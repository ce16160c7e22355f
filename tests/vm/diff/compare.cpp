/*
 * Puts into words how two runs of one instruction form ended differently. differences() narrows
 * RFLAGS to the bits both sides define, less those the caller names, then checks registers, RIP,
 * flags and scratch memory in that order. describe() supplies the matching header with the encoded
 * bytes and the starting registers. Both print through hex() and flag_names(), so input and result
 * read alike.
 */
#include "tests/vm/diff/compare.h"

#include <stdio.h>
#include <string.h>

namespace qvmdiff {

namespace {

// Indexed by encoding number, as gpr is: 1 is rcx and 3 is rbx, so the order is not alphabetical.
const char* const kRegNames[16] = {"rax", "rcx", "rdx", "rbx", "rsp", "rbp", "rsi", "rdi",
                                   "r8",  "r9",  "r10", "r11", "r12", "r13", "r14", "r15"};

// RFLAGS bits a user-mode host run and the machine both define: everything
// but TF, IOPL, NT, RF, VM, AC, VIF and VIP (privilege or host state).
constexpr uint64_t kComparable =
    ~(0x100ull | 0x3000 | 0x4000 | 0x10000 | 0x20000 | 0x40000 | 0x80000 | 0x100000);

std::string hex(uint64_t v) {
    char b[24];
    snprintf(b, sizeof b, "0x%llx", static_cast<unsigned long long>(v));
    return b;
}

} // namespace

std::string flag_names(uint64_t f) {
    static const struct {
        uint64_t bit;
        const char* name;
    } names[] = {{1, "CF"},     {4, "PF"},     {0x10, "AF"},  {0x40, "ZF"},    {0x80, "SF"},
                 {0x200, "IF"}, {0x400, "DF"}, {0x800, "OF"}, {0x200000, "ID"}};
    std::string s;
    for (const auto& n : names)
        if (f & n.bit) s += std::string(s.empty() ? "" : " ") + n.name;
    // The constant is the union of the bits in names; a flag added to the table must be added here
    // too, or it prints twice.
    const uint64_t other = f & ~0x200ed5ull;
    if (other) s += std::string(s.empty() ? "" : " ") + "other " + hex(other);
    return s.empty() ? "-" : s;
}

std::string differences(const Outcome& want, const Outcome& got, uint64_t undefined) {
    std::string d;
    for (int r = 0; r < 16; ++r)
        if (want.regs.gpr[r] != got.regs.gpr[r])
            d += std::string("  ") + kRegNames[r] + ": want " + hex(want.regs.gpr[r]) + " got " +
                 hex(got.regs.gpr[r]) + "\n";
    if (want.rip != got.rip) d += "  rip: want " + hex(want.rip) + " got " + hex(got.rip) + "\n";
    const uint64_t mask = kComparable & ~undefined;
    const uint64_t fw = want.regs.rflags & mask, fg = got.regs.rflags & mask;
    if (fw != fg)
        d += "  rflags: want " + hex(fw) + " [" + flag_names(fw) + "] got " + hex(fg) + " [" +
             flag_names(fg) + "] differing [" + flag_names(fw ^ fg) + "] (ignored: [" +
             flag_names(undefined) + "])\n";
    // Equal memory, the usual case, skips the byte loop.
    if (memcmp(want.scratch, got.scratch, kScratchBytes) == 0) return d;
    int shown = 0;
    for (uint64_t i = 0; i < kScratchBytes; ++i) {
        if (want.scratch[i] == got.scratch[i]) continue;
        // Eight differing bytes are listed; the ninth prints the ellipsis and ends the loop, so a
        // badly overwritten area stays readable.
        if (shown++ == 8) {
            d += "  ... more memory differences\n";
            break;
        }
        d += "  memory " + hex(kScratch + i) + ": want " + hex(want.scratch[i]) + " got " +
             hex(got.scratch[i]) + "\n";
    }
    return d;
}

std::string describe(const Form& f, const Regs& in, const char* want_name, const char* got_name) {
    std::string s = std::string("form ") + f.name + " \"" + f.text + "\" bytes";
    for (size_t i = 0; i < f.len(); ++i) {
        // A space, two hex digits and the terminator.
        char b[4];
        snprintf(b, sizeof b, " %02x", f.bytes[i]);
        s += b;
    }
    s += std::string(" (want = ") + want_name + ", got = " + got_name + ")\n  in:";
    for (int r = 0; r < 16; ++r) s += std::string(" ") + kRegNames[r] + "=" + hex(in.gpr[r]);
    s += " rflags=" + hex(in.rflags) + " [" + flag_names(in.rflags) + "]\n";
    return s;
}

} // namespace qvmdiff
