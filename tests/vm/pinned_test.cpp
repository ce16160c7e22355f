// The values the machine picks where the manuals leave them open: every
// status flag after shifts and rotates at, past and near the width, the
// double shifts' result past 16 bits, the flags after multiplies beside
// CF and OF, after bit scans, bit tests and divisions, and a bit scan's
// destination for a zero source. Each row is the machine's one answer for
// an operand size and count, from every status flag clear and from every
// one set, through each encoding of the instruction, a register and a
// memory operand, on the specialised handlers and on the generic executors.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/guest.h"

namespace {

using namespace qvm;
using qvm_test::Guest;

// One-bit masks for the flags that the tables below spell out, and ALL for the status group as a
// whole. ALL has two jobs: it is the "every flag set" starting state handed to run(), and it is
// the mask run() applies to the flags it returns. Rows where an instruction leaves the flags
// alone, such as a 16-bit shift by 32, list all six names for the second start, so they match only
// if ALL is exactly those six bits.
constexpr uint64_t CF = rflags::cf, PF = rflags::pf, AF = rflags::af, ZF = rflags::zf,
                   SF = rflags::sf, OF = rflags::of, ALL = rflags::status;

// The result and the status flags after one instruction, from flags `in`.
struct Outcome {
    // The value is the whole 64-bit destination when it comes from run(). In a shift_pins row it
    // holds just the low `size` bytes, so that test masks before comparing, while a row of pins
    // holds all 64 bits and is compared as it stands. The flags are limited to the bits in ALL on
    // both sides.
    uint64_t value, flags;
    bool operator==(const Outcome& o) const { return value == o.value && flags == o.flags; }
};

// The tests compare these strings rather than the numbers, so that a failure prints both sides in
// hex like the tables. Nothing is lost by it: the format is unpadded and in lower case, so two
// strings are equal exactly when the two values are.
std::string hex(uint64_t v) {
    // The longest text is "0x", 16 digits and the terminator, 19 bytes, so 24 cannot truncate.
    char buf[24];
    // The cast matches the argument to %llx, because uint64_t is plain unsigned long on some
    // platforms and passing that through the variable arguments would not fit the format.
    snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(v));
    return buf;
}

// Gives the bytes that go in front of an opcode to select the operand size in 64-bit code. Size 2
// yields 66, size 8 yields 48, and sizes 1 and 4 yield nothing: 4 is the default there, and the
// byte forms are chosen by the opcode itself.
std::vector<uint8_t> prefixes(unsigned size, bool rex_b = false) {
    std::vector<uint8_t> p;
    // The operand-size prefix has to come before REX. A REX byte counts only when it stands
    // directly before the opcode, so with the two swapped the processor would ignore REX.
    if (size == 2) p.push_back(0x66);
    // A REX byte is 0x40 plus option bits. Bit 3 (W) selects 64-bit operands and bit 0 (B) extends
    // the ModRM rm field to the registers r8 to r15. Size 8 without rex_b gives 0x48, and with it
    // 0x49.
    const uint8_t rex = static_cast<uint8_t>(0x40 | (size == 8 ? 8 : 0) | (rex_b ? 1 : 0));
    // A plain 0x40 carries no option, so it is left out, which keeps the ordinary short encoding
    // for sizes 1, 2 and 4.
    if (rex != 0x40) p.push_back(rex);
    return p;
}

// The address that RBX holds in each run. The host writes and reads the operand here with poke64
// and peek64 while the instruction reaches it through [rbx], so both views must lead to the same
// eight bytes of guest memory.
constexpr uint64_t kOperand = qvm_test::data_at + 0x100;

// Runs bytes once with RAX (or the memory operand at kOperand), RCX and RDX
// as given; the destination's value afterwards and the status flags.
Outcome run(const std::vector<uint8_t>& bytes, bool memory, uint64_t a, uint64_t rcx, uint64_t rdx,
            uint64_t in, bool generic, uint64_t* rdx_out = nullptr) {
    // One machine for each kind of handler: a case's code replaces the
    // last one's, and its state is set whole.
    static Guest guests[2];
    // The bool is the index: guests[0] runs the specialised handlers and guests[1] the generic
    // executors. Both machines are static and outlive the call, so anything not reset below is
    // carried from one case into the next.
    Guest& g = guests[generic];
    // The wipe has to come first. It clears the registers and flags of the last case, and it would
    // also undo the mode set up by long_mode() and the register values written further down if it
    // came after them.
    g.state() = CpuState{};
    g.long_mode();
    // Chosen again on each call, though a given machine gets the same answer each time since the
    // index and this argument are the same bool.
    g.m().use_generic_forms(generic);
    // Written for register cases too, so memory never holds a leftover result at this address. All
    // eight bytes are set even for a narrow operand, which lets the caller check that the bytes
    // beside it survive.
    g.poke64(kOperand, a);
    // For a memory operand RAX is zero rather than a copy of the value. A handler that took the
    // register instead of [rbx] would then work on 0 and leave the memory as it was, instead of
    // hiding the mistake behind equal inputs.
    g.state().gpr[RAX] = memory ? 0 : a;
    g.state().gpr[RBX] = kOperand;
    // For shifts this is the count and only CL matters. The immediate and one-forms do not read
    // it. For the rows of pins it is the multiplier, scan source, bit index or divisor.
    g.state().gpr[RCX] = rcx;
    g.state().gpr[RDX] = rdx;
    // Replaces RFLAGS as a whole, so no flag of the previous case remains. fixed1 is kept set
    // beside the starting flags, and the callers pass either 0 or ALL for those.
    g.state().rflags = rflags::fixed1 | in;
    // step() is expected to execute the one instruction and report no reason to stop, unlike the
    // Halted that a full run ends with. The bytes therefore need no hlt after them. A division
    // that faulted, for example, would show up here as another kind.
    const StopReport r = g.step(bytes);
    // This has to be EXPECT rather than ASSERT, because a fatal GoogleTest assertion returns
    // without a value and so compiles only in a void function. After a failure the function goes
    // on and returns whatever state the machine was left in.
    EXPECT_EQ(r.kind, StopKind::None);
    // A copy taken after the step, so RDX, RAX and the flags all come from the same moment.
    const CpuState s = g.m().cpu();
    // The shift test passes no pointer and so does not look at RDX. The other test does, because
    // multiplies and divisions can write it.
    if (rdx_out) *rdx_out = s.gpr[RDX];
    // The full quadword or register is returned whatever the operand size, and the caller does the
    // masking. The flags are cut down to ALL, which drops fixed1 and whatever else RFLAGS holds,
    // so that rows list status flags only.
    return {memory ? g.peek64(kOperand) : s.gpr[RAX], s.rflags & ALL};
}

// A shift or rotate of RAX or [RBX] at one size by a count, each way it can
// be encoded: by CL, by an immediate, and by the one-form for a count of 1.
struct ShiftPin {
    // Only a label for failure messages. The operation that runs is picked by ext, so the two must
    // be kept in step when a row is added.
    const char* op;
    unsigned ext; // the ModRM reg field of C0/C1/D0..D3
    // The size is in bytes: 1, 2, 4 or 8. The count is the raw one put in CL or the immediate,
    // before the processor masks it to 5 bits, or 6 bits for size 8. So at size 2 a count of 33
    // acts as 1, and shl gives 0x8b46 for both, while 32 becomes 0 and leaves value and flags
    // alone. A count of 16 is not masked away: shl gives 0 and still updates the flags.
    unsigned size, count;
    // Of each operand (kValues), from every flag clear and from every one set.
    Outcome outcomes[2][2];
};

// The operands: bits in between set so that the last bit shifted out differs
// between neighbouring counts; the first with its top bit and bit 0 set, the
// second with neither, so that the sign and bit 0 tell counts past the
// width apart.
constexpr uint64_t kValues[2] = {0xC5A3C5A3C5A3C5A3ull, 0x3A5C3A5C3A5C3A5Dull};

// One way to write the same shift. All encodings made for a row are held to the same outcome, so a
// difference between them is a failure.
struct Encoding {
    // The form of the count, for the failure message.
    const char* how;
    // The complete instruction with its prefixes, ready to be passed to run().
    std::vector<uint8_t> bytes;
};

// Builds two encodings of the shift, or three when the count is 1, for either RAX or [rbx]. For
// ext 4, size 2, count 1 and a register they are 66 D3 E0, 66 C1 E0 01 and 66 D1 E0. The CL form
// holds no count of its own, so it is right only if the caller also puts the count in RCX, as the
// test does.
std::vector<Encoding> shift_encodings(unsigned ext, unsigned size, unsigned count, bool memory) {
    // 0x03 is mod 0 with rm 3, meaning [rbx] without displacement; 0xC0 is mod 3 with rm 0,
    // meaning RAX or its narrower part. The operation goes in the middle three bits: ext 4 gives
    // 0xE0 for the register and 0x23 for memory.
    const uint8_t modrm = static_cast<uint8_t>((memory ? 0x03 : 0xC0) | (ext << 3));
    // The low opcode bit is 0 for a byte operand and 1 for the wider ones, whose width then comes
    // from the prefixes. So D2 shifts a byte, and D3 shifts 2, 4 or 8 bytes.
    const uint8_t byte_form = size == 1 ? 0 : 1;
    std::vector<Encoding> out;
    // Puts the size prefixes in front of opcode, ModRM and immediate, so that the calls below
    // differ only in their tail.
    auto with = [&](const char* how, std::vector<uint8_t> tail) {
        std::vector<uint8_t> b = prefixes(size);
        b.insert(b.end(), tail.begin(), tail.end());
        out.push_back({how, b});
    };
    with("by cl", {static_cast<uint8_t>(0xD2 | byte_form), modrm});
    // The immediate is the unmasked count, the same number the CL form sees, so both depend on the
    // machine's own masking. The counts in the table go up to 63 and fit a byte.
    with("by imm8", {static_cast<uint8_t>(0xC0 | byte_form), modrm, static_cast<uint8_t>(count)});
    // The D0 and D1 opcodes have the 1 built in. They suit only a row whose count is literally 1,
    // not one such as 33 that merely masks down to it.
    if (count == 1) with("by 1", {static_cast<uint8_t>(0xD0 | byte_form), modrm});
    return out;
}

// clang-format off
const ShiftPin shift_pins[] = {
    {"rol", 0, 1, 1, {{{0x47, CF | OF}, {0x47, CF | PF | AF | ZF | SF | OF}}, {{0xba, OF}, {0xba, PF | AF | ZF | SF | OF}}}},
    {"rol", 0, 1, 2, {{{0x8e, OF}, {0x8e, PF | AF | ZF | SF | OF}}, {{0x75, CF | OF}, {0x75, CF | PF | AF | ZF | SF | OF}}}},
    {"rol", 0, 1, 7, {{{0xd1, CF}, {0xd1, CF | PF | AF | ZF | SF}}, {{0xae, OF}, {0xae, PF | AF | ZF | SF | OF}}}},
    {"rol", 0, 1, 8, {{{0xa3, CF}, {0xa3, CF | PF | AF | ZF | SF}}, {{0x5d, CF | OF}, {0x5d, CF | PF | AF | ZF | SF | OF}}}},
    {"rol", 0, 1, 9, {{{0x47, CF | OF}, {0x47, CF | PF | AF | ZF | SF | OF}}, {{0xba, OF}, {0xba, PF | AF | ZF | SF | OF}}}},
    {"rol", 0, 1, 15, {{{0xd1, CF}, {0xd1, CF | PF | AF | ZF | SF}}, {{0xae, OF}, {0xae, PF | AF | ZF | SF | OF}}}},
    {"rol", 0, 1, 16, {{{0xa3, CF}, {0xa3, CF | PF | AF | ZF | SF}}, {{0x5d, CF | OF}, {0x5d, CF | PF | AF | ZF | SF | OF}}}},
    {"rol", 0, 1, 17, {{{0x47, CF | OF}, {0x47, CF | PF | AF | ZF | SF | OF}}, {{0xba, OF}, {0xba, PF | AF | ZF | SF | OF}}}},
    {"rol", 0, 1, 31, {{{0xd1, CF}, {0xd1, CF | PF | AF | ZF | SF}}, {{0xae, OF}, {0xae, PF | AF | ZF | SF | OF}}}},
    {"rol", 0, 2, 1, {{{0x8b47, CF}, {0x8b47, CF | PF | AF | ZF | SF}}, {{0x74ba, 0}, {0x74ba, PF | AF | ZF | SF}}}},
    {"rol", 0, 2, 2, {{{0x168f, CF | OF}, {0x168f, CF | PF | AF | ZF | SF | OF}}, {{0xe974, OF}, {0xe974, PF | AF | ZF | SF | OF}}}},
    {"rol", 0, 2, 15, {{{0xe2d1, CF}, {0xe2d1, CF | PF | AF | ZF | SF}}, {{0x9d2e, OF}, {0x9d2e, PF | AF | ZF | SF | OF}}}},
    {"rol", 0, 2, 16, {{{0xc5a3, CF}, {0xc5a3, CF | PF | AF | ZF | SF}}, {{0x3a5d, CF | OF}, {0x3a5d, CF | PF | AF | ZF | SF | OF}}}},
    {"rol", 0, 2, 17, {{{0x8b47, CF}, {0x8b47, CF | PF | AF | ZF | SF}}, {{0x74ba, 0}, {0x74ba, PF | AF | ZF | SF}}}},
    {"rol", 0, 2, 31, {{{0xe2d1, CF}, {0xe2d1, CF | PF | AF | ZF | SF}}, {{0x9d2e, OF}, {0x9d2e, PF | AF | ZF | SF | OF}}}},
    {"rol", 0, 2, 32, {{{0xc5a3, 0}, {0xc5a3, CF | PF | AF | ZF | SF | OF}}, {{0x3a5d, 0}, {0x3a5d, CF | PF | AF | ZF | SF | OF}}}},
    {"rol", 0, 2, 33, {{{0x8b47, CF}, {0x8b47, CF | PF | AF | ZF | SF}}, {{0x74ba, 0}, {0x74ba, PF | AF | ZF | SF}}}},
    {"rol", 0, 4, 1, {{{0x8b478b47, CF}, {0x8b478b47, CF | PF | AF | ZF | SF}}, {{0x74b874ba, 0}, {0x74b874ba, PF | AF | ZF | SF}}}},
    {"rol", 0, 4, 2, {{{0x168f168f, CF | OF}, {0x168f168f, CF | PF | AF | ZF | SF | OF}}, {{0xe970e974, OF}, {0xe970e974, PF | AF | ZF | SF | OF}}}},
    {"rol", 0, 4, 31, {{{0xe2d1e2d1, CF}, {0xe2d1e2d1, CF | PF | AF | ZF | SF}}, {{0x9d2e1d2e, OF}, {0x9d2e1d2e, PF | AF | ZF | SF | OF}}}},
    {"rol", 0, 8, 1, {{{0x8b478b478b478b47, CF}, {0x8b478b478b478b47, CF | PF | AF | ZF | SF}}, {{0x74b874b874b874ba, 0}, {0x74b874b874b874ba, PF | AF | ZF | SF}}}},
    {"rol", 0, 8, 2, {{{0x168f168f168f168f, CF | OF}, {0x168f168f168f168f, CF | PF | AF | ZF | SF | OF}}, {{0xe970e970e970e974, OF}, {0xe970e970e970e974, PF | AF | ZF | SF | OF}}}},
    {"rol", 0, 8, 32, {{{0xc5a3c5a3c5a3c5a3, CF}, {0xc5a3c5a3c5a3c5a3, CF | PF | AF | ZF | SF}}, {{0x3a5c3a5d3a5c3a5c, 0}, {0x3a5c3a5d3a5c3a5c, PF | AF | ZF | SF}}}},
    {"rol", 0, 8, 63, {{{0xe2d1e2d1e2d1e2d1, CF}, {0xe2d1e2d1e2d1e2d1, CF | PF | AF | ZF | SF}}, {{0x9d2e1d2e1d2e1d2e, OF}, {0x9d2e1d2e1d2e1d2e, PF | AF | ZF | SF | OF}}}},
    {"ror", 1, 1, 1, {{{0xd1, CF}, {0xd1, CF | PF | AF | ZF | SF}}, {{0xae, CF | OF}, {0xae, CF | PF | AF | ZF | SF | OF}}}},
    {"ror", 1, 1, 2, {{{0xe8, CF}, {0xe8, CF | PF | AF | ZF | SF}}, {{0x57, OF}, {0x57, PF | AF | ZF | SF | OF}}}},
    {"ror", 1, 1, 7, {{{0x47, OF}, {0x47, PF | AF | ZF | SF | OF}}, {{0xba, CF | OF}, {0xba, CF | PF | AF | ZF | SF | OF}}}},
    {"ror", 1, 1, 8, {{{0xa3, CF | OF}, {0xa3, CF | PF | AF | ZF | SF | OF}}, {{0x5d, OF}, {0x5d, PF | AF | ZF | SF | OF}}}},
    {"ror", 1, 1, 9, {{{0xd1, CF}, {0xd1, CF | PF | AF | ZF | SF}}, {{0xae, CF | OF}, {0xae, CF | PF | AF | ZF | SF | OF}}}},
    {"ror", 1, 1, 15, {{{0x47, OF}, {0x47, PF | AF | ZF | SF | OF}}, {{0xba, CF | OF}, {0xba, CF | PF | AF | ZF | SF | OF}}}},
    {"ror", 1, 1, 16, {{{0xa3, CF | OF}, {0xa3, CF | PF | AF | ZF | SF | OF}}, {{0x5d, OF}, {0x5d, PF | AF | ZF | SF | OF}}}},
    {"ror", 1, 1, 17, {{{0xd1, CF}, {0xd1, CF | PF | AF | ZF | SF}}, {{0xae, CF | OF}, {0xae, CF | PF | AF | ZF | SF | OF}}}},
    {"ror", 1, 1, 31, {{{0x47, OF}, {0x47, PF | AF | ZF | SF | OF}}, {{0xba, CF | OF}, {0xba, CF | PF | AF | ZF | SF | OF}}}},
    {"ror", 1, 2, 1, {{{0xe2d1, CF}, {0xe2d1, CF | PF | AF | ZF | SF}}, {{0x9d2e, CF | OF}, {0x9d2e, CF | PF | AF | ZF | SF | OF}}}},
    {"ror", 1, 2, 2, {{{0xf168, CF}, {0xf168, CF | PF | AF | ZF | SF}}, {{0x4e97, OF}, {0x4e97, PF | AF | ZF | SF | OF}}}},
    {"ror", 1, 2, 15, {{{0x8b47, CF | OF}, {0x8b47, CF | PF | AF | ZF | SF | OF}}, {{0x74ba, OF}, {0x74ba, PF | AF | ZF | SF | OF}}}},
    {"ror", 1, 2, 16, {{{0xc5a3, CF}, {0xc5a3, CF | PF | AF | ZF | SF}}, {{0x3a5d, 0}, {0x3a5d, PF | AF | ZF | SF}}}},
    {"ror", 1, 2, 17, {{{0xe2d1, CF}, {0xe2d1, CF | PF | AF | ZF | SF}}, {{0x9d2e, CF | OF}, {0x9d2e, CF | PF | AF | ZF | SF | OF}}}},
    {"ror", 1, 2, 31, {{{0x8b47, CF | OF}, {0x8b47, CF | PF | AF | ZF | SF | OF}}, {{0x74ba, OF}, {0x74ba, PF | AF | ZF | SF | OF}}}},
    {"ror", 1, 2, 32, {{{0xc5a3, 0}, {0xc5a3, CF | PF | AF | ZF | SF | OF}}, {{0x3a5d, 0}, {0x3a5d, CF | PF | AF | ZF | SF | OF}}}},
    {"ror", 1, 2, 33, {{{0xe2d1, CF}, {0xe2d1, CF | PF | AF | ZF | SF}}, {{0x9d2e, CF | OF}, {0x9d2e, CF | PF | AF | ZF | SF | OF}}}},
    {"ror", 1, 4, 1, {{{0xe2d1e2d1, CF}, {0xe2d1e2d1, CF | PF | AF | ZF | SF}}, {{0x9d2e1d2e, CF | OF}, {0x9d2e1d2e, CF | PF | AF | ZF | SF | OF}}}},
    {"ror", 1, 4, 2, {{{0xf168f168, CF}, {0xf168f168, CF | PF | AF | ZF | SF}}, {{0x4e970e97, OF}, {0x4e970e97, PF | AF | ZF | SF | OF}}}},
    {"ror", 1, 4, 31, {{{0x8b478b47, CF | OF}, {0x8b478b47, CF | PF | AF | ZF | SF | OF}}, {{0x74b874ba, OF}, {0x74b874ba, PF | AF | ZF | SF | OF}}}},
    {"ror", 1, 8, 1, {{{0xe2d1e2d1e2d1e2d1, CF}, {0xe2d1e2d1e2d1e2d1, CF | PF | AF | ZF | SF}}, {{0x9d2e1d2e1d2e1d2e, CF | OF}, {0x9d2e1d2e1d2e1d2e, CF | PF | AF | ZF | SF | OF}}}},
    {"ror", 1, 8, 2, {{{0xf168f168f168f168, CF}, {0xf168f168f168f168, CF | PF | AF | ZF | SF}}, {{0x4e970e970e970e97, OF}, {0x4e970e970e970e97, PF | AF | ZF | SF | OF}}}},
    {"ror", 1, 8, 32, {{{0xc5a3c5a3c5a3c5a3, CF}, {0xc5a3c5a3c5a3c5a3, CF | PF | AF | ZF | SF}}, {{0x3a5c3a5d3a5c3a5c, 0}, {0x3a5c3a5d3a5c3a5c, PF | AF | ZF | SF}}}},
    {"ror", 1, 8, 63, {{{0x8b478b478b478b47, CF | OF}, {0x8b478b478b478b47, CF | PF | AF | ZF | SF | OF}}, {{0x74b874b874b874ba, OF}, {0x74b874b874b874ba, PF | AF | ZF | SF | OF}}}},
    {"rcl", 2, 1, 1, {{{0x46, CF | OF}, {0x47, CF | PF | AF | ZF | SF | OF}}, {{0xba, OF}, {0xbb, PF | AF | ZF | SF | OF}}}},
    {"rcl", 2, 1, 2, {{{0x8d, OF}, {0x8f, PF | AF | ZF | SF | OF}}, {{0x74, CF | OF}, {0x76, CF | PF | AF | ZF | SF | OF}}}},
    {"rcl", 2, 1, 7, {{{0xa8, CF}, {0xe8, CF | PF | AF | ZF | SF}}, {{0x97, OF}, {0xd7, PF | AF | ZF | SF | OF}}}},
    {"rcl", 2, 1, 8, {{{0x51, CF | OF}, {0xd1, CF | PF | AF | ZF | SF}}, {{0x2e, CF | OF}, {0xae, CF | PF | AF | ZF | SF}}}},
    {"rcl", 2, 1, 9, {{{0xa3, OF}, {0xa3, CF | PF | AF | ZF | SF}}, {{0x5d, 0}, {0x5d, CF | PF | AF | ZF | SF | OF}}}},
    {"rcl", 2, 1, 15, {{{0xd4, OF}, {0xf4, PF | AF | ZF | SF | OF}}, {{0x4b, CF | OF}, {0x6b, CF | PF | AF | ZF | SF | OF}}}},
    {"rcl", 2, 1, 16, {{{0xa8, CF}, {0xe8, CF | PF | AF | ZF | SF}}, {{0x97, OF}, {0xd7, PF | AF | ZF | SF | OF}}}},
    {"rcl", 2, 1, 17, {{{0x51, CF | OF}, {0xd1, CF | PF | AF | ZF | SF}}, {{0x2e, CF | OF}, {0xae, CF | PF | AF | ZF | SF}}}},
    {"rcl", 2, 1, 31, {{{0x35, 0}, {0x3d, PF | AF | ZF | SF}}, {{0xd2, CF}, {0xda, CF | PF | AF | ZF | SF}}}},
    {"rcl", 2, 2, 1, {{{0x8b46, CF}, {0x8b47, CF | PF | AF | ZF | SF}}, {{0x74ba, 0}, {0x74bb, PF | AF | ZF | SF}}}},
    {"rcl", 2, 2, 2, {{{0x168d, CF | OF}, {0x168f, CF | PF | AF | ZF | SF | OF}}, {{0xe974, OF}, {0xe976, PF | AF | ZF | SF | OF}}}},
    {"rcl", 2, 2, 15, {{{0xb168, CF}, {0xf168, CF | PF | AF | ZF | SF}}, {{0x8e97, OF}, {0xce97, PF | AF | ZF | SF | OF}}}},
    {"rcl", 2, 2, 16, {{{0x62d1, CF | OF}, {0xe2d1, CF | PF | AF | ZF | SF}}, {{0x1d2e, CF | OF}, {0x9d2e, CF | PF | AF | ZF | SF}}}},
    {"rcl", 2, 2, 17, {{{0xc5a3, OF}, {0xc5a3, CF | PF | AF | ZF | SF}}, {{0x3a5d, 0}, {0x3a5d, CF | PF | AF | ZF | SF | OF}}}},
    {"rcl", 2, 2, 31, {{{0xd8b4, OF}, {0xf8b4, PF | AF | ZF | SF | OF}}, {{0x474b, CF | OF}, {0x674b, CF | PF | AF | ZF | SF | OF}}}},
    {"rcl", 2, 2, 32, {{{0xc5a3, 0}, {0xc5a3, CF | PF | AF | ZF | SF | OF}}, {{0x3a5d, 0}, {0x3a5d, CF | PF | AF | ZF | SF | OF}}}},
    {"rcl", 2, 2, 33, {{{0x8b46, CF}, {0x8b47, CF | PF | AF | ZF | SF}}, {{0x74ba, 0}, {0x74bb, PF | AF | ZF | SF}}}},
    {"rcl", 2, 4, 1, {{{0x8b478b46, CF}, {0x8b478b47, CF | PF | AF | ZF | SF}}, {{0x74b874ba, 0}, {0x74b874bb, PF | AF | ZF | SF}}}},
    {"rcl", 2, 4, 2, {{{0x168f168d, CF | OF}, {0x168f168f, CF | PF | AF | ZF | SF | OF}}, {{0xe970e974, OF}, {0xe970e976, PF | AF | ZF | SF | OF}}}},
    {"rcl", 2, 4, 31, {{{0xb168f168, CF}, {0xf168f168, CF | PF | AF | ZF | SF}}, {{0x8e970e97, OF}, {0xce970e97, PF | AF | ZF | SF | OF}}}},
    {"rcl", 2, 8, 1, {{{0x8b478b478b478b46, CF}, {0x8b478b478b478b47, CF | PF | AF | ZF | SF}}, {{0x74b874b874b874ba, 0}, {0x74b874b874b874bb, PF | AF | ZF | SF}}}},
    {"rcl", 2, 8, 2, {{{0x168f168f168f168d, CF | OF}, {0x168f168f168f168f, CF | PF | AF | ZF | SF | OF}}, {{0xe970e970e970e974, OF}, {0xe970e970e970e976, PF | AF | ZF | SF | OF}}}},
    {"rcl", 2, 8, 32, {{{0xc5a3c5a362d1e2d1, CF}, {0xc5a3c5a3e2d1e2d1, CF | PF | AF | ZF | SF}}, {{0x3a5c3a5d1d2e1d2e, 0}, {0x3a5c3a5d9d2e1d2e, PF | AF | ZF | SF}}}},
    {"rcl", 2, 8, 63, {{{0xb168f168f168f168, CF}, {0xf168f168f168f168, CF | PF | AF | ZF | SF}}, {{0x8e970e970e970e97, OF}, {0xce970e970e970e97, PF | AF | ZF | SF | OF}}}},
    {"rcr", 3, 1, 1, {{{0x51, CF | OF}, {0xd1, CF | PF | AF | ZF | SF}}, {{0x2e, CF}, {0xae, CF | PF | AF | ZF | SF | OF}}}},
    {"rcr", 3, 1, 2, {{{0xa8, CF | OF}, {0xe8, CF | PF | AF | ZF | SF}}, {{0x97, 0}, {0xd7, PF | AF | ZF | SF | OF}}}},
    {"rcr", 3, 1, 7, {{{0x8d, OF}, {0x8f, PF | AF | ZF | SF}}, {{0x74, CF}, {0x76, CF | PF | AF | ZF | SF | OF}}}},
    {"rcr", 3, 1, 8, {{{0x46, CF | OF}, {0x47, CF | PF | AF | ZF | SF}}, {{0xba, 0}, {0xbb, PF | AF | ZF | SF | OF}}}},
    {"rcr", 3, 1, 9, {{{0xa3, OF}, {0xa3, CF | PF | AF | ZF | SF}}, {{0x5d, 0}, {0x5d, CF | PF | AF | ZF | SF | OF}}}},
    {"rcr", 3, 1, 15, {{{0x1a, CF | OF}, {0x1e, CF | PF | AF | ZF | SF}}, {{0xe9, 0}, {0xed, PF | AF | ZF | SF | OF}}}},
    {"rcr", 3, 1, 16, {{{0x8d, OF}, {0x8f, PF | AF | ZF | SF}}, {{0x74, CF}, {0x76, CF | PF | AF | ZF | SF | OF}}}},
    {"rcr", 3, 1, 17, {{{0x46, CF | OF}, {0x47, CF | PF | AF | ZF | SF}}, {{0xba, 0}, {0xbb, PF | AF | ZF | SF | OF}}}},
    {"rcr", 3, 1, 31, {{{0x6a, OF}, {0x7a, PF | AF | ZF | SF}}, {{0xa5, CF}, {0xb5, CF | PF | AF | ZF | SF | OF}}}},
    {"rcr", 3, 2, 1, {{{0x62d1, CF | OF}, {0xe2d1, CF | PF | AF | ZF | SF}}, {{0x1d2e, CF}, {0x9d2e, CF | PF | AF | ZF | SF | OF}}}},
    {"rcr", 3, 2, 2, {{{0xb168, CF | OF}, {0xf168, CF | PF | AF | ZF | SF}}, {{0x8e97, 0}, {0xce97, PF | AF | ZF | SF | OF}}}},
    {"rcr", 3, 2, 15, {{{0x168d, CF | OF}, {0x168f, CF | PF | AF | ZF | SF}}, {{0xe974, 0}, {0xe976, PF | AF | ZF | SF | OF}}}},
    {"rcr", 3, 2, 16, {{{0x8b46, CF | OF}, {0x8b47, CF | PF | AF | ZF | SF}}, {{0x74ba, 0}, {0x74bb, PF | AF | ZF | SF | OF}}}},
    {"rcr", 3, 2, 17, {{{0xc5a3, OF}, {0xc5a3, CF | PF | AF | ZF | SF}}, {{0x3a5d, 0}, {0x3a5d, CF | PF | AF | ZF | SF | OF}}}},
    {"rcr", 3, 2, 31, {{{0x2d1b, OF}, {0x2d1f, PF | AF | ZF | SF}}, {{0xd2e8, CF}, {0xd2ec, CF | PF | AF | ZF | SF | OF}}}},
    {"rcr", 3, 2, 32, {{{0xc5a3, 0}, {0xc5a3, CF | PF | AF | ZF | SF | OF}}, {{0x3a5d, 0}, {0x3a5d, CF | PF | AF | ZF | SF | OF}}}},
    {"rcr", 3, 2, 33, {{{0x62d1, CF | OF}, {0xe2d1, CF | PF | AF | ZF | SF}}, {{0x1d2e, CF}, {0x9d2e, CF | PF | AF | ZF | SF | OF}}}},
    {"rcr", 3, 4, 1, {{{0x62d1e2d1, CF | OF}, {0xe2d1e2d1, CF | PF | AF | ZF | SF}}, {{0x1d2e1d2e, CF}, {0x9d2e1d2e, CF | PF | AF | ZF | SF | OF}}}},
    {"rcr", 3, 4, 2, {{{0xb168f168, CF | OF}, {0xf168f168, CF | PF | AF | ZF | SF}}, {{0x8e970e97, 0}, {0xce970e97, PF | AF | ZF | SF | OF}}}},
    {"rcr", 3, 4, 31, {{{0x168f168d, CF | OF}, {0x168f168f, CF | PF | AF | ZF | SF}}, {{0xe970e974, 0}, {0xe970e976, PF | AF | ZF | SF | OF}}}},
    {"rcr", 3, 8, 1, {{{0x62d1e2d1e2d1e2d1, CF | OF}, {0xe2d1e2d1e2d1e2d1, CF | PF | AF | ZF | SF}}, {{0x1d2e1d2e1d2e1d2e, CF}, {0x9d2e1d2e1d2e1d2e, CF | PF | AF | ZF | SF | OF}}}},
    {"rcr", 3, 8, 2, {{{0xb168f168f168f168, CF | OF}, {0xf168f168f168f168, CF | PF | AF | ZF | SF}}, {{0x8e970e970e970e97, 0}, {0xce970e970e970e97, PF | AF | ZF | SF | OF}}}},
    {"rcr", 3, 8, 32, {{{0x8b478b46c5a3c5a3, CF | OF}, {0x8b478b47c5a3c5a3, CF | PF | AF | ZF | SF}}, {{0x74b874ba3a5c3a5c, 0}, {0x74b874bb3a5c3a5c, PF | AF | ZF | SF | OF}}}},
    {"rcr", 3, 8, 63, {{{0x168f168f168f168d, CF | OF}, {0x168f168f168f168f, CF | PF | AF | ZF | SF}}, {{0xe970e970e970e974, 0}, {0xe970e970e970e976, PF | AF | ZF | SF | OF}}}},
    {"shl", 4, 1, 1, {{{0x46, CF | OF}, {0x46, CF | OF}}, {{0xba, SF | OF}, {0xba, SF | OF}}}},
    {"shl", 4, 1, 2, {{{0x8c, SF | OF}, {0x8c, SF | OF}}, {{0x74, CF | PF | OF}, {0x74, CF | PF | OF}}}},
    {"shl", 4, 1, 7, {{{0x80, CF | SF}, {0x80, CF | SF}}, {{0x80, SF | OF}, {0x80, SF | OF}}}},
    {"shl", 4, 1, 8, {{{0x0, CF | PF | ZF | OF}, {0x0, CF | PF | ZF | OF}}, {{0x0, CF | PF | ZF | OF}, {0x0, CF | PF | ZF | OF}}}},
    {"shl", 4, 1, 9, {{{0x0, PF | ZF}, {0x0, PF | ZF}}, {{0x0, PF | ZF}, {0x0, PF | ZF}}}},
    {"shl", 4, 1, 15, {{{0x0, PF | ZF}, {0x0, PF | ZF}}, {{0x0, PF | ZF}, {0x0, PF | ZF}}}},
    {"shl", 4, 1, 16, {{{0x0, PF | ZF}, {0x0, PF | ZF}}, {{0x0, PF | ZF}, {0x0, PF | ZF}}}},
    {"shl", 4, 1, 17, {{{0x0, PF | ZF}, {0x0, PF | ZF}}, {{0x0, PF | ZF}, {0x0, PF | ZF}}}},
    {"shl", 4, 1, 31, {{{0x0, PF | ZF}, {0x0, PF | ZF}}, {{0x0, PF | ZF}, {0x0, PF | ZF}}}},
    {"shl", 4, 2, 1, {{{0x8b46, CF | SF}, {0x8b46, CF | SF}}, {{0x74ba, 0}, {0x74ba, 0}}}},
    {"shl", 4, 2, 2, {{{0x168c, CF | OF}, {0x168c, CF | OF}}, {{0xe974, PF | SF | OF}, {0xe974, PF | SF | OF}}}},
    {"shl", 4, 2, 15, {{{0x8000, CF | PF | SF}, {0x8000, CF | PF | SF}}, {{0x8000, PF | SF | OF}, {0x8000, PF | SF | OF}}}},
    {"shl", 4, 2, 16, {{{0x0, CF | PF | ZF | OF}, {0x0, CF | PF | ZF | OF}}, {{0x0, CF | PF | ZF | OF}, {0x0, CF | PF | ZF | OF}}}},
    {"shl", 4, 2, 17, {{{0x0, PF | ZF}, {0x0, PF | ZF}}, {{0x0, PF | ZF}, {0x0, PF | ZF}}}},
    {"shl", 4, 2, 31, {{{0x0, PF | ZF}, {0x0, PF | ZF}}, {{0x0, PF | ZF}, {0x0, PF | ZF}}}},
    {"shl", 4, 2, 32, {{{0xc5a3, 0}, {0xc5a3, CF | PF | AF | ZF | SF | OF}}, {{0x3a5d, 0}, {0x3a5d, CF | PF | AF | ZF | SF | OF}}}},
    {"shl", 4, 2, 33, {{{0x8b46, CF | SF}, {0x8b46, CF | SF}}, {{0x74ba, 0}, {0x74ba, 0}}}},
    {"shl", 4, 4, 1, {{{0x8b478b46, CF | SF}, {0x8b478b46, CF | SF}}, {{0x74b874ba, 0}, {0x74b874ba, 0}}}},
    {"shl", 4, 4, 2, {{{0x168f168c, CF | OF}, {0x168f168c, CF | OF}}, {{0xe970e974, PF | SF | OF}, {0xe970e974, PF | SF | OF}}}},
    {"shl", 4, 4, 31, {{{0x80000000, CF | PF | SF}, {0x80000000, CF | PF | SF}}, {{0x80000000, PF | SF | OF}, {0x80000000, PF | SF | OF}}}},
    {"shl", 4, 8, 1, {{{0x8b478b478b478b46, CF | SF}, {0x8b478b478b478b46, CF | SF}}, {{0x74b874b874b874ba, 0}, {0x74b874b874b874ba, 0}}}},
    {"shl", 4, 8, 2, {{{0x168f168f168f168c, CF | OF}, {0x168f168f168f168c, CF | OF}}, {{0xe970e970e970e974, PF | SF | OF}, {0xe970e970e970e974, PF | SF | OF}}}},
    {"shl", 4, 8, 32, {{{0xc5a3c5a300000000, CF | PF | SF}, {0xc5a3c5a300000000, CF | PF | SF}}, {{0x3a5c3a5d00000000, PF}, {0x3a5c3a5d00000000, PF}}}},
    {"shl", 4, 8, 63, {{{0x8000000000000000, CF | PF | SF}, {0x8000000000000000, CF | PF | SF}}, {{0x8000000000000000, PF | SF | OF}, {0x8000000000000000, PF | SF | OF}}}},
    {"shr", 5, 1, 1, {{{0x51, CF | OF}, {0x51, CF | OF}}, {{0x2e, CF | PF}, {0x2e, CF | PF}}}},
    {"shr", 5, 1, 2, {{{0x28, CF | PF | OF}, {0x28, CF | PF | OF}}, {{0x17, PF}, {0x17, PF}}}},
    {"shr", 5, 1, 7, {{{0x1, OF}, {0x1, OF}}, {{0x0, CF | PF | ZF}, {0x0, CF | PF | ZF}}}},
    {"shr", 5, 1, 8, {{{0x0, CF | PF | ZF | OF}, {0x0, CF | PF | ZF | OF}}, {{0x0, PF | ZF}, {0x0, PF | ZF}}}},
    {"shr", 5, 1, 9, {{{0x0, PF | ZF | OF}, {0x0, PF | ZF | OF}}, {{0x0, PF | ZF}, {0x0, PF | ZF}}}},
    {"shr", 5, 1, 15, {{{0x0, PF | ZF | OF}, {0x0, PF | ZF | OF}}, {{0x0, PF | ZF}, {0x0, PF | ZF}}}},
    {"shr", 5, 1, 16, {{{0x0, PF | ZF | OF}, {0x0, PF | ZF | OF}}, {{0x0, PF | ZF}, {0x0, PF | ZF}}}},
    {"shr", 5, 1, 17, {{{0x0, PF | ZF | OF}, {0x0, PF | ZF | OF}}, {{0x0, PF | ZF}, {0x0, PF | ZF}}}},
    {"shr", 5, 1, 31, {{{0x0, PF | ZF | OF}, {0x0, PF | ZF | OF}}, {{0x0, PF | ZF}, {0x0, PF | ZF}}}},
    {"shr", 5, 2, 1, {{{0x62d1, CF | PF | OF}, {0x62d1, CF | PF | OF}}, {{0x1d2e, CF | PF}, {0x1d2e, CF | PF}}}},
    {"shr", 5, 2, 2, {{{0x3168, CF | OF}, {0x3168, CF | OF}}, {{0xe97, 0}, {0xe97, 0}}}},
    {"shr", 5, 2, 15, {{{0x1, CF | OF}, {0x1, CF | OF}}, {{0x0, PF | ZF}, {0x0, PF | ZF}}}},
    {"shr", 5, 2, 16, {{{0x0, CF | PF | ZF | OF}, {0x0, CF | PF | ZF | OF}}, {{0x0, PF | ZF}, {0x0, PF | ZF}}}},
    {"shr", 5, 2, 17, {{{0x0, PF | ZF | OF}, {0x0, PF | ZF | OF}}, {{0x0, PF | ZF}, {0x0, PF | ZF}}}},
    {"shr", 5, 2, 31, {{{0x0, PF | ZF | OF}, {0x0, PF | ZF | OF}}, {{0x0, PF | ZF}, {0x0, PF | ZF}}}},
    {"shr", 5, 2, 32, {{{0xc5a3, 0}, {0xc5a3, CF | PF | AF | ZF | SF | OF}}, {{0x3a5d, 0}, {0x3a5d, CF | PF | AF | ZF | SF | OF}}}},
    {"shr", 5, 2, 33, {{{0x62d1, CF | PF | OF}, {0x62d1, CF | PF | OF}}, {{0x1d2e, CF | PF}, {0x1d2e, CF | PF}}}},
    {"shr", 5, 4, 1, {{{0x62d1e2d1, CF | PF | OF}, {0x62d1e2d1, CF | PF | OF}}, {{0x1d2e1d2e, CF | PF}, {0x1d2e1d2e, CF | PF}}}},
    {"shr", 5, 4, 2, {{{0x3168f168, CF | OF}, {0x3168f168, CF | OF}}, {{0xe970e97, 0}, {0xe970e97, 0}}}},
    {"shr", 5, 4, 31, {{{0x1, CF | OF}, {0x1, CF | OF}}, {{0x0, PF | ZF}, {0x0, PF | ZF}}}},
    {"shr", 5, 8, 1, {{{0x62d1e2d1e2d1e2d1, CF | PF | OF}, {0x62d1e2d1e2d1e2d1, CF | PF | OF}}, {{0x1d2e1d2e1d2e1d2e, CF | PF}, {0x1d2e1d2e1d2e1d2e, CF | PF}}}},
    {"shr", 5, 8, 2, {{{0x3168f168f168f168, CF | OF}, {0x3168f168f168f168, CF | OF}}, {{0xe970e970e970e97, 0}, {0xe970e970e970e97, 0}}}},
    {"shr", 5, 8, 32, {{{0xc5a3c5a3, CF | PF | OF}, {0xc5a3c5a3, CF | PF | OF}}, {{0x3a5c3a5c, PF}, {0x3a5c3a5c, PF}}}},
    {"shr", 5, 8, 63, {{{0x1, CF | OF}, {0x1, CF | OF}}, {{0x0, PF | ZF}, {0x0, PF | ZF}}}},
    {"sar", 7, 1, 1, {{{0xd1, CF | PF | SF}, {0xd1, CF | PF | SF}}, {{0x2e, CF | PF}, {0x2e, CF | PF}}}},
    {"sar", 7, 1, 2, {{{0xe8, CF | PF | SF}, {0xe8, CF | PF | SF}}, {{0x17, PF}, {0x17, PF}}}},
    {"sar", 7, 1, 7, {{{0xff, PF | SF}, {0xff, PF | SF}}, {{0x0, CF | PF | ZF}, {0x0, CF | PF | ZF}}}},
    {"sar", 7, 1, 8, {{{0xff, CF | PF | SF}, {0xff, CF | PF | SF}}, {{0x0, PF | ZF}, {0x0, PF | ZF}}}},
    {"sar", 7, 1, 9, {{{0xff, CF | PF | SF}, {0xff, CF | PF | SF}}, {{0x0, PF | ZF}, {0x0, PF | ZF}}}},
    {"sar", 7, 1, 15, {{{0xff, CF | PF | SF}, {0xff, CF | PF | SF}}, {{0x0, PF | ZF}, {0x0, PF | ZF}}}},
    {"sar", 7, 1, 16, {{{0xff, CF | PF | SF}, {0xff, CF | PF | SF}}, {{0x0, PF | ZF}, {0x0, PF | ZF}}}},
    {"sar", 7, 1, 17, {{{0xff, CF | PF | SF}, {0xff, CF | PF | SF}}, {{0x0, PF | ZF}, {0x0, PF | ZF}}}},
    {"sar", 7, 1, 31, {{{0xff, CF | PF | SF}, {0xff, CF | PF | SF}}, {{0x0, PF | ZF}, {0x0, PF | ZF}}}},
    {"sar", 7, 2, 1, {{{0xe2d1, CF | PF | SF}, {0xe2d1, CF | PF | SF}}, {{0x1d2e, CF | PF}, {0x1d2e, CF | PF}}}},
    {"sar", 7, 2, 2, {{{0xf168, CF | SF}, {0xf168, CF | SF}}, {{0xe97, 0}, {0xe97, 0}}}},
    {"sar", 7, 2, 15, {{{0xffff, CF | PF | SF}, {0xffff, CF | PF | SF}}, {{0x0, PF | ZF}, {0x0, PF | ZF}}}},
    {"sar", 7, 2, 16, {{{0xffff, CF | PF | SF}, {0xffff, CF | PF | SF}}, {{0x0, PF | ZF}, {0x0, PF | ZF}}}},
    {"sar", 7, 2, 17, {{{0xffff, CF | PF | SF}, {0xffff, CF | PF | SF}}, {{0x0, PF | ZF}, {0x0, PF | ZF}}}},
    {"sar", 7, 2, 31, {{{0xffff, CF | PF | SF}, {0xffff, CF | PF | SF}}, {{0x0, PF | ZF}, {0x0, PF | ZF}}}},
    {"sar", 7, 2, 32, {{{0xc5a3, 0}, {0xc5a3, CF | PF | AF | ZF | SF | OF}}, {{0x3a5d, 0}, {0x3a5d, CF | PF | AF | ZF | SF | OF}}}},
    {"sar", 7, 2, 33, {{{0xe2d1, CF | PF | SF}, {0xe2d1, CF | PF | SF}}, {{0x1d2e, CF | PF}, {0x1d2e, CF | PF}}}},
    {"sar", 7, 4, 1, {{{0xe2d1e2d1, CF | PF | SF}, {0xe2d1e2d1, CF | PF | SF}}, {{0x1d2e1d2e, CF | PF}, {0x1d2e1d2e, CF | PF}}}},
    {"sar", 7, 4, 2, {{{0xf168f168, CF | SF}, {0xf168f168, CF | SF}}, {{0xe970e97, 0}, {0xe970e97, 0}}}},
    {"sar", 7, 4, 31, {{{0xffffffff, CF | PF | SF}, {0xffffffff, CF | PF | SF}}, {{0x0, PF | ZF}, {0x0, PF | ZF}}}},
    {"sar", 7, 8, 1, {{{0xe2d1e2d1e2d1e2d1, CF | PF | SF}, {0xe2d1e2d1e2d1e2d1, CF | PF | SF}}, {{0x1d2e1d2e1d2e1d2e, CF | PF}, {0x1d2e1d2e1d2e1d2e, CF | PF}}}},
    {"sar", 7, 8, 2, {{{0xf168f168f168f168, CF | SF}, {0xf168f168f168f168, CF | SF}}, {{0xe970e970e970e97, 0}, {0xe970e970e970e97, 0}}}},
    {"sar", 7, 8, 32, {{{0xffffffffc5a3c5a3, CF | PF | SF}, {0xffffffffc5a3c5a3, CF | PF | SF}}, {{0x3a5c3a5c, PF}, {0x3a5c3a5c, PF}}}},
    {"sar", 7, 8, 63, {{{0xffffffffffffffff, CF | PF | SF}, {0xffffffffffffffff, CF | PF | SF}}, {{0x0, PF | ZF}, {0x0, PF | ZF}}}},
};
// clang-format on

uint64_t mask_of(unsigned size) {
    // Size 8 needs its own case because shifting a 64-bit value by 64 is undefined in C++. The
    // other sizes are computed: size 2 gives (1 << 16) - 1, which is 0xffff.
    return size == 8 ? ~0ull : (1ull << (size * 8)) - 1;
}

// Holds each row against every combination of operand place, encoding, handler kind, operand value
// and starting flags. That makes 32 steps for a row, or 48 when the count is 1 and a third
// encoding exists. The checks are EXPECTs, so one wrong combination does not hide the rest, and
// the message tells which of them failed.
TEST(Pinned, ShiftsAndRotatesAtEveryCountAndSize) {
    for (const ShiftPin& p : shift_pins) {
        const uint64_t m = mask_of(p.size);
        // The place of the operand is part of the ModRM byte, so the encodings are built anew for
        // the register and for memory.
        for (bool memory : {false, true})
            for (const Encoding& e : shift_encodings(p.ext, p.size, p.count, memory))
                for (bool generic : {false, true})
                    for (int v = 0; v < 2; ++v)
                        for (int all = 0; all < 2; ++all) {
                            // The starting flags are an input as well as something to preserve.
                            // rcl and rcr shift the carry in: rcl of the byte 0xA3 by 1 gives 0x46
                            // from clear flags and 0x47 from set ones. The operand is the full
                            // 64-bit pattern at each size, so a byte case works on 0xA3 or 0x5D
                            // with known bits above it.
                            const uint64_t in = all ? ALL : 0, value = kValues[v];
                            // First index the operand, second the starting flags, in the order of
                            // the loops. As an example, rcl of a byte by 31 turns nine bits, the
                            // carry and the byte, so it moves them by 31 mod 9 = 4. From 0xA3 with
                            // the carry clear, 0 1010 0011 becomes 0 0011 0101, which is the row's
                            // 0x35 with CF clear.
                            const Outcome want = p.outcomes[v][all];
                            // The count goes in as RCX for the encodings that shift by CL. RDX is
                            // 0 and is not read back, since these instructions do not use it.
                            const Outcome got =
                                run(e.bytes, memory, value, p.count, 0, in, generic);
                            // Names the full combination, for instance "shl size 2 count 33 of
                            // 0xc5a3c5a3c5a3c5a3 rax by cl, generic from flags 0x0", because the
                            // line number of a failed check is the same for all of them.
                            const std::string what =
                                std::string(p.op) + " size " + std::to_string(p.size) + " count " +
                                std::to_string(p.count) + " of " + hex(value) +
                                (memory ? " [rbx] " : " rax ") + e.how +
                                (generic ? ", generic" : "") + " from flags " + hex(in);
                            // Only the low `size` bytes, as the row holds no more. For shl of a
                            // byte by 1, 0xA3 becomes 0x146, of which 0x46 is kept and compared.
                            EXPECT_EQ(hex(got.value & m), hex(want.value)) << what;
                            // Checked apart from the value, since many rows share a value and
                            // differ only here. shl of the byte 0xA3 by 1 expects CF, the bit
                            // shifted out, and OF, because the new top bit 0 differs from CF. Both
                            // starts give the same flags there, with AF cleared, while a rol keeps
                            // PF, AF, ZF and SF as they were.
                            EXPECT_EQ(hex(got.flags), hex(want.flags)) << what;
                            // A 32-bit register result clears the upper half;
                            // every other operand keeps the bytes around it.
                            const uint64_t around = p.size == 4 && !memory ? 0 : value & ~m;
                            // Checks the bits above the operand. For a 16-bit shift of the first
                            // value, 0xc5a3c5a3c5a30000 must survive in RAX and in memory alike.
                            // For size 8 there are no bits above, so both sides are 0 and the
                            // check passes by itself.
                            EXPECT_EQ(hex(got.value & ~m), hex(around)) << what;
                        }
    }
}

// Other instructions whose flags or results the manuals leave open, from
// RAX, RCX and RDX: the destination (RAX) and RDX after, and the flags.
struct Pin {
    // A label only. It repeats the operands for the reader of a failure, but what runs is decided
    // by the bytes and registers that follow.
    const char* what;
    // The finished encoding, prefixes included, with register operands throughout. Nothing is
    // added to it, so the operand size in the label has to be matched by the 66 or 48 byte here.
    std::vector<uint8_t> bytes;
    // Full 64-bit register contents before the step, even for narrow operands. Bits outside the
    // operand are deliberate in some rows: bsf cx with RCX 0x8000000000000000 sees a zero source,
    // because the only set bit lies above the low 16. In the three-operand imul RAX is just the
    // destination, so RCX 2 times 3 gives 6 whatever RAX held.
    uint64_t rax, rcx, rdx;
    // The whole of RAX and the flags for the two starts. Upper bits are part of the pin: mul cl of
    // 0xA3 by 2 makes AX 0x0146 below an untouched 0xc5a3c5a3c5a3. A 32-bit result clears the
    // upper half, but bsf eax with a zero source and bt eax keep RAX complete. The two outcomes
    // differ where flags pass through: bsf and bsr change only ZF, the bit tests only CF, and the
    // divisions none.
    Outcome from_none, from_all;
    // All 64 bits of RDX afterwards. It catches the high half of a product: 0xC5A3 * 2 is 0x18b46,
    // so mul cx leaves 1, while the signed imul cx leaves 0xffff. Word and wider divisions leave
    // the remainder, 0x1234 / 7 being 0x299 rest 5. The byte forms use AH instead, so 0x123 / 7
    // gives AX 0x0429 and RDX stays 0. Where RDX is only a source, as in the double shifts, it
    // must come back unchanged.
    uint64_t rdx_after;
};

// clang-format off
const std::vector<Pin> pins = {
    {"shld ax, dx by cl=1", {0x66, 0x0f, 0xa5, 0xd0}, 0xC5A3C5A3C5A3C5A3, 1, 0x1234567887654321, {0xc5a3c5a3c5a38b46, CF | SF}, {0xc5a3c5a3c5a38b46, CF | SF}, 0x1234567887654321},
    {"shld ax, dx by cl=15", {0x66, 0x0f, 0xa5, 0xd0}, 0xC5A3C5A3C5A3C5A3, 15, 0x1234567887654321, {0xc5a3c5a3c5a3a190, CF | PF | SF}, {0xc5a3c5a3c5a3a190, CF | PF | SF}, 0x1234567887654321},
    {"shld ax, dx by cl=16", {0x66, 0x0f, 0xa5, 0xd0}, 0xC5A3C5A3C5A3C5A3, 16, 0x1234567887654321, {0xc5a3c5a3c5a34321, CF | PF | OF}, {0xc5a3c5a3c5a34321, CF | PF | OF}, 0x1234567887654321},
    {"shld ax, dx by cl=17", {0x66, 0x0f, 0xa5, 0xd0}, 0xC5A3C5A3C5A3C5A3, 17, 0x1234567887654321, {0xc5a3c5a3c5a38643, SF}, {0xc5a3c5a3c5a38643, SF}, 0x1234567887654321},
    {"shld ax, dx by cl=24", {0x66, 0x0f, 0xa5, 0xd0}, 0xC5A3C5A3C5A3C5A3, 24, 0x1234567887654321, {0xc5a3c5a3c5a321c5, CF | PF | OF}, {0xc5a3c5a3c5a321c5, CF | PF | OF}, 0x1234567887654321},
    {"shld ax, dx by cl=31", {0x66, 0x0f, 0xa5, 0xd0}, 0xC5A3C5A3C5A3C5A3, 31, 0x1234567887654321, {0xc5a3c5a3c5a3e2d1, PF | SF}, {0xc5a3c5a3c5a3e2d1, PF | SF}, 0x1234567887654321},
    {"shrd ax, dx by cl=1", {0x66, 0x0f, 0xad, 0xd0}, 0xC5A3C5A3C5A3C5A3, 1, 0x1234567887654321, {0xc5a3c5a3c5a3e2d1, CF | PF | SF}, {0xc5a3c5a3c5a3e2d1, CF | PF | SF}, 0x1234567887654321},
    {"shrd ax, dx by cl=15", {0x66, 0x0f, 0xad, 0xd0}, 0xC5A3C5A3C5A3C5A3, 15, 0x1234567887654321, {0xc5a3c5a3c5a38643, CF | SF}, {0xc5a3c5a3c5a38643, CF | SF}, 0x1234567887654321},
    {"shrd ax, dx by cl=16", {0x66, 0x0f, 0xad, 0xd0}, 0xC5A3C5A3C5A3C5A3, 16, 0x1234567887654321, {0xc5a3c5a3c5a34321, CF | PF | OF}, {0xc5a3c5a3c5a34321, CF | PF | OF}, 0x1234567887654321},
    {"shrd ax, dx by cl=17", {0x66, 0x0f, 0xad, 0xd0}, 0xC5A3C5A3C5A3C5A3, 17, 0x1234567887654321, {0xc5a3c5a3c5a3a190, CF | PF | SF}, {0xc5a3c5a3c5a3a190, CF | PF | SF}, 0x1234567887654321},
    {"shrd ax, dx by cl=24", {0x66, 0x0f, 0xad, 0xd0}, 0xC5A3C5A3C5A3C5A3, 24, 0x1234567887654321, {0xc5a3c5a3c5a3a343, SF}, {0xc5a3c5a3c5a3a343, SF}, 0x1234567887654321},
    {"shrd ax, dx by cl=31", {0x66, 0x0f, 0xad, 0xd0}, 0xC5A3C5A3C5A3C5A3, 31, 0x1234567887654321, {0xc5a3c5a3c5a38b46, CF | SF}, {0xc5a3c5a3c5a38b46, CF | SF}, 0x1234567887654321},
    {"shld eax, edx by cl=1", {0x0f, 0xa5, 0xd0}, 0xC5A3C5A3C5A3C5A3, 1, 0x1234567887654321, {0x8b478b47, CF | PF | SF}, {0x8b478b47, CF | PF | SF}, 0x1234567887654321},
    {"shld eax, edx by cl=31", {0x0f, 0xa5, 0xd0}, 0xC5A3C5A3C5A3C5A3, 31, 0x1234567887654321, {0xc3b2a190, CF | PF | SF}, {0xc3b2a190, CF | PF | SF}, 0x1234567887654321},
    {"shld eax, edx by cl=17", {0x0f, 0xa5, 0xd0}, 0xC5A3C5A3C5A3C5A3, 17, 0x1234567887654321, {0x8b470eca, CF | PF | SF}, {0x8b470eca, CF | PF | SF}, 0x1234567887654321},
    {"shrd eax, edx by cl=1", {0x0f, 0xad, 0xd0}, 0xC5A3C5A3C5A3C5A3, 1, 0x1234567887654321, {0xe2d1e2d1, CF | PF | SF}, {0xe2d1e2d1, CF | PF | SF}, 0x1234567887654321},
    {"shrd eax, edx by cl=31", {0x0f, 0xad, 0xd0}, 0xC5A3C5A3C5A3C5A3, 31, 0x1234567887654321, {0xeca8643, CF | OF}, {0xeca8643, CF | OF}, 0x1234567887654321},
    {"shrd eax, edx by cl=17", {0x0f, 0xad, 0xd0}, 0xC5A3C5A3C5A3C5A3, 17, 0x1234567887654321, {0xa190e2d1, CF | PF | SF}, {0xa190e2d1, CF | PF | SF}, 0x1234567887654321},
    {"shld rax, rdx by cl=1", {0x48, 0x0f, 0xa5, 0xd0}, 0xC5A3C5A3C5A3C5A3, 1, 0x1234567887654321, {0x8b478b478b478b46, CF | SF}, {0x8b478b478b478b46, CF | SF}, 0x1234567887654321},
    {"shld rax, rdx by cl=63", {0x48, 0x0f, 0xa5, 0xd0}, 0xC5A3C5A3C5A3C5A3, 63, 0x1234567887654321, {0x891a2b3c43b2a190, CF | PF | SF}, {0x891a2b3c43b2a190, CF | PF | SF}, 0x1234567887654321},
    {"shld rax, rdx by cl=33", {0x48, 0x0f, 0xa5, 0xd0}, 0xC5A3C5A3C5A3C5A3, 33, 0x1234567887654321, {0x8b478b462468acf1, CF | SF}, {0x8b478b462468acf1, CF | SF}, 0x1234567887654321},
    {"shrd rax, rdx by cl=1", {0x48, 0x0f, 0xad, 0xd0}, 0xC5A3C5A3C5A3C5A3, 1, 0x1234567887654321, {0xe2d1e2d1e2d1e2d1, CF | PF | SF}, {0xe2d1e2d1e2d1e2d1, CF | PF | SF}, 0x1234567887654321},
    {"shrd rax, rdx by cl=63", {0x48, 0x0f, 0xad, 0xd0}, 0xC5A3C5A3C5A3C5A3, 63, 0x1234567887654321, {0x2468acf10eca8643, CF | OF}, {0x2468acf10eca8643, CF | OF}, 0x1234567887654321},
    {"shrd rax, rdx by cl=33", {0x48, 0x0f, 0xad, 0xd0}, 0xC5A3C5A3C5A3C5A3, 33, 0x1234567887654321, {0x43b2a190e2d1e2d1, CF | PF | OF}, {0x43b2a190e2d1e2d1, CF | PF | OF}, 0x1234567887654321},
    {"mul cl: 0x3 * 0x5", {0xf6, 0xe1}, 0x3, 0x5, 0x0, {0xf, PF}, {0xf, PF}, 0x0},
    {"imul cl: 0x3 * 0x5", {0xf6, 0xe9}, 0x3, 0x5, 0x0, {0xf, PF}, {0xf, PF}, 0x0},
    {"mul cl: 0xC5A3C5A3C5A3C5A3 * 0x2", {0xf6, 0xe1}, 0xC5A3C5A3C5A3C5A3, 0x2, 0x0, {0xc5a3c5a3c5a30146, CF | OF}, {0xc5a3c5a3c5a30146, CF | OF}, 0x0},
    {"imul cl: 0xC5A3C5A3C5A3C5A3 * 0x2", {0xf6, 0xe9}, 0xC5A3C5A3C5A3C5A3, 0x2, 0x0, {0xc5a3c5a3c5a3ff46, CF | OF}, {0xc5a3c5a3c5a3ff46, CF | OF}, 0x0},
    {"mul cl: 0x8000000000000080 * 0x2", {0xf6, 0xe1}, 0x8000000000000080, 0x2, 0x0, {0x8000000000000100, CF | PF | ZF | OF}, {0x8000000000000100, CF | PF | ZF | OF}, 0x0},
    {"imul cl: 0x8000000000000080 * 0x2", {0xf6, 0xe9}, 0x8000000000000080, 0x2, 0x0, {0x800000000000ff00, CF | PF | ZF | OF}, {0x800000000000ff00, CF | PF | ZF | OF}, 0x0},
    {"mul cl: 0x7f * 0x0", {0xf6, 0xe1}, 0x7f, 0x0, 0x0, {0x0, PF | ZF}, {0x0, PF | ZF}, 0x0},
    {"imul cl: 0x7f * 0x0", {0xf6, 0xe9}, 0x7f, 0x0, 0x0, {0x0, PF | ZF}, {0x0, PF | ZF}, 0x0},
    {"mul cx: 0x3 * 0x5", {0x66, 0xf7, 0xe1}, 0x3, 0x5, 0x0, {0xf, PF}, {0xf, PF}, 0x0},
    {"imul cx: 0x3 * 0x5", {0x66, 0xf7, 0xe9}, 0x3, 0x5, 0x0, {0xf, PF}, {0xf, PF}, 0x0},
    {"imul ax, cx: 0x3 * 0x5", {0x66, 0x0f, 0xaf, 0xc1}, 0x3, 0x5, 0x0, {0xf, PF}, {0xf, PF}, 0x0},
    {"imul ax, cx, 3: of 0x5 * 3", {0x66, 0x6b, 0xc1, 0x03}, 0x3, 0x5, 0x0, {0xf, PF}, {0xf, PF}, 0x0},
    {"mul cx: 0xC5A3C5A3C5A3C5A3 * 0x2", {0x66, 0xf7, 0xe1}, 0xC5A3C5A3C5A3C5A3, 0x2, 0x0, {0xc5a3c5a3c5a38b46, CF | SF | OF}, {0xc5a3c5a3c5a38b46, CF | SF | OF}, 0x1},
    {"imul cx: 0xC5A3C5A3C5A3C5A3 * 0x2", {0x66, 0xf7, 0xe9}, 0xC5A3C5A3C5A3C5A3, 0x2, 0x0, {0xc5a3c5a3c5a38b46, SF}, {0xc5a3c5a3c5a38b46, SF}, 0xffff},
    {"imul ax, cx: 0xC5A3C5A3C5A3C5A3 * 0x2", {0x66, 0x0f, 0xaf, 0xc1}, 0xC5A3C5A3C5A3C5A3, 0x2, 0x0, {0xc5a3c5a3c5a38b46, SF}, {0xc5a3c5a3c5a38b46, SF}, 0x0},
    {"imul ax, cx, 3: of 0x2", {0x66, 0x6b, 0xc1, 0x03}, 0xC5A3C5A3C5A3C5A3, 0x2, 0x0, {0xc5a3c5a3c5a30006, PF}, {0xc5a3c5a3c5a30006, PF}, 0x0},
    {"mul cx: 0x8000000000000080 * 0x2", {0x66, 0xf7, 0xe1}, 0x8000000000000080, 0x2, 0x0, {0x8000000000000100, PF}, {0x8000000000000100, PF}, 0x0},
    {"imul cx: 0x8000000000000080 * 0x2", {0x66, 0xf7, 0xe9}, 0x8000000000000080, 0x2, 0x0, {0x8000000000000100, PF}, {0x8000000000000100, PF}, 0x0},
    {"imul ax, cx: 0x8000000000000080 * 0x2", {0x66, 0x0f, 0xaf, 0xc1}, 0x8000000000000080, 0x2, 0x0, {0x8000000000000100, PF}, {0x8000000000000100, PF}, 0x0},
    {"mul cx: 0x7f * 0x0", {0x66, 0xf7, 0xe1}, 0x7f, 0x0, 0x0, {0x0, PF | ZF}, {0x0, PF | ZF}, 0x0},
    {"imul cx: 0x7f * 0x0", {0x66, 0xf7, 0xe9}, 0x7f, 0x0, 0x0, {0x0, PF | ZF}, {0x0, PF | ZF}, 0x0},
    {"imul ax, cx: 0x7f * 0x0", {0x66, 0x0f, 0xaf, 0xc1}, 0x7f, 0x0, 0x0, {0x0, PF | ZF}, {0x0, PF | ZF}, 0x0},
    {"imul ax, cx, 3: of 0x0", {0x66, 0x6b, 0xc1, 0x03}, 0x7f, 0x0, 0x0, {0x0, PF | ZF}, {0x0, PF | ZF}, 0x0},
    {"mul ecx: 0x3 * 0x5", {0xf7, 0xe1}, 0x3, 0x5, 0x0, {0xf, PF}, {0xf, PF}, 0x0},
    {"imul ecx: 0x3 * 0x5", {0xf7, 0xe9}, 0x3, 0x5, 0x0, {0xf, PF}, {0xf, PF}, 0x0},
    {"imul eax, ecx: 0x3 * 0x5", {0x0f, 0xaf, 0xc1}, 0x3, 0x5, 0x0, {0xf, PF}, {0xf, PF}, 0x0},
    {"imul eax, ecx, 3: of 0x5 * 3", {0x6b, 0xc1, 0x03}, 0x3, 0x5, 0x0, {0xf, PF}, {0xf, PF}, 0x0},
    {"mul ecx: 0xC5A3C5A3C5A3C5A3 * 0x2", {0xf7, 0xe1}, 0xC5A3C5A3C5A3C5A3, 0x2, 0x0, {0x8b478b46, CF | SF | OF}, {0x8b478b46, CF | SF | OF}, 0x1},
    {"imul ecx: 0xC5A3C5A3C5A3C5A3 * 0x2", {0xf7, 0xe9}, 0xC5A3C5A3C5A3C5A3, 0x2, 0x0, {0x8b478b46, SF}, {0x8b478b46, SF}, 0xffffffff},
    {"imul eax, ecx: 0xC5A3C5A3C5A3C5A3 * 0x2", {0x0f, 0xaf, 0xc1}, 0xC5A3C5A3C5A3C5A3, 0x2, 0x0, {0x8b478b46, SF}, {0x8b478b46, SF}, 0x0},
    {"imul eax, ecx, 3: of 0x2", {0x6b, 0xc1, 0x03}, 0xC5A3C5A3C5A3C5A3, 0x2, 0x0, {0x6, PF}, {0x6, PF}, 0x0},
    {"mul ecx: 0x8000000000000080 * 0x2", {0xf7, 0xe1}, 0x8000000000000080, 0x2, 0x0, {0x100, PF}, {0x100, PF}, 0x0},
    {"imul ecx: 0x8000000000000080 * 0x2", {0xf7, 0xe9}, 0x8000000000000080, 0x2, 0x0, {0x100, PF}, {0x100, PF}, 0x0},
    {"imul eax, ecx: 0x8000000000000080 * 0x2", {0x0f, 0xaf, 0xc1}, 0x8000000000000080, 0x2, 0x0, {0x100, PF}, {0x100, PF}, 0x0},
    {"mul ecx: 0x7f * 0x0", {0xf7, 0xe1}, 0x7f, 0x0, 0x0, {0x0, PF | ZF}, {0x0, PF | ZF}, 0x0},
    {"imul ecx: 0x7f * 0x0", {0xf7, 0xe9}, 0x7f, 0x0, 0x0, {0x0, PF | ZF}, {0x0, PF | ZF}, 0x0},
    {"imul eax, ecx: 0x7f * 0x0", {0x0f, 0xaf, 0xc1}, 0x7f, 0x0, 0x0, {0x0, PF | ZF}, {0x0, PF | ZF}, 0x0},
    {"imul eax, ecx, 3: of 0x0", {0x6b, 0xc1, 0x03}, 0x7f, 0x0, 0x0, {0x0, PF | ZF}, {0x0, PF | ZF}, 0x0},
    {"mul rcx: 0x3 * 0x5", {0x48, 0xf7, 0xe1}, 0x3, 0x5, 0x0, {0xf, PF}, {0xf, PF}, 0x0},
    {"imul rcx: 0x3 * 0x5", {0x48, 0xf7, 0xe9}, 0x3, 0x5, 0x0, {0xf, PF}, {0xf, PF}, 0x0},
    {"imul rax, rcx: 0x3 * 0x5", {0x48, 0x0f, 0xaf, 0xc1}, 0x3, 0x5, 0x0, {0xf, PF}, {0xf, PF}, 0x0},
    {"imul rax, rcx, 3: of 0x5 * 3", {0x48, 0x6b, 0xc1, 0x03}, 0x3, 0x5, 0x0, {0xf, PF}, {0xf, PF}, 0x0},
    {"mul rcx: 0xC5A3C5A3C5A3C5A3 * 0x2", {0x48, 0xf7, 0xe1}, 0xC5A3C5A3C5A3C5A3, 0x2, 0x0, {0x8b478b478b478b46, CF | SF | OF}, {0x8b478b478b478b46, CF | SF | OF}, 0x1},
    {"imul rcx: 0xC5A3C5A3C5A3C5A3 * 0x2", {0x48, 0xf7, 0xe9}, 0xC5A3C5A3C5A3C5A3, 0x2, 0x0, {0x8b478b478b478b46, SF}, {0x8b478b478b478b46, SF}, 0xffffffffffffffff},
    {"imul rax, rcx: 0xC5A3C5A3C5A3C5A3 * 0x2", {0x48, 0x0f, 0xaf, 0xc1}, 0xC5A3C5A3C5A3C5A3, 0x2, 0x0, {0x8b478b478b478b46, SF}, {0x8b478b478b478b46, SF}, 0x0},
    {"imul rax, rcx, 3: of 0x2", {0x48, 0x6b, 0xc1, 0x03}, 0xC5A3C5A3C5A3C5A3, 0x2, 0x0, {0x6, PF}, {0x6, PF}, 0x0},
    {"mul rcx: 0x8000000000000080 * 0x2", {0x48, 0xf7, 0xe1}, 0x8000000000000080, 0x2, 0x0, {0x100, CF | PF | OF}, {0x100, CF | PF | OF}, 0x1},
    {"imul rcx: 0x8000000000000080 * 0x2", {0x48, 0xf7, 0xe9}, 0x8000000000000080, 0x2, 0x0, {0x100, CF | PF | OF}, {0x100, CF | PF | OF}, 0xffffffffffffffff},
    {"imul rax, rcx: 0x8000000000000080 * 0x2", {0x48, 0x0f, 0xaf, 0xc1}, 0x8000000000000080, 0x2, 0x0, {0x100, CF | PF | OF}, {0x100, CF | PF | OF}, 0x0},
    {"mul rcx: 0x7f * 0x0", {0x48, 0xf7, 0xe1}, 0x7f, 0x0, 0x0, {0x0, PF | ZF}, {0x0, PF | ZF}, 0x0},
    {"imul rcx: 0x7f * 0x0", {0x48, 0xf7, 0xe9}, 0x7f, 0x0, 0x0, {0x0, PF | ZF}, {0x0, PF | ZF}, 0x0},
    {"imul rax, rcx: 0x7f * 0x0", {0x48, 0x0f, 0xaf, 0xc1}, 0x7f, 0x0, 0x0, {0x0, PF | ZF}, {0x0, PF | ZF}, 0x0},
    {"imul rax, rcx, 3: of 0x0", {0x48, 0x6b, 0xc1, 0x03}, 0x7f, 0x0, 0x0, {0x0, PF | ZF}, {0x0, PF | ZF}, 0x0},
    {"bsf ax, cx of 0x0", {0x66, 0x0f, 0xbc, 0xc1}, 0xC5A3C5A3C5A3C5A3, 0x0, 0x0, {0xc5a3c5a3c5a3c5a3, ZF}, {0xc5a3c5a3c5a3c5a3, CF | PF | AF | ZF | SF | OF}, 0x0},
    {"bsf ax, cx of 0x10", {0x66, 0x0f, 0xbc, 0xc1}, 0xC5A3C5A3C5A3C5A3, 0x10, 0x0, {0xc5a3c5a3c5a30004, 0}, {0xc5a3c5a3c5a30004, CF | PF | AF | SF | OF}, 0x0},
    {"bsf ax, cx of 0x8000000000000000", {0x66, 0x0f, 0xbc, 0xc1}, 0xC5A3C5A3C5A3C5A3, 0x8000000000000000, 0x0, {0xc5a3c5a3c5a3c5a3, ZF}, {0xc5a3c5a3c5a3c5a3, CF | PF | AF | ZF | SF | OF}, 0x0},
    {"bsf ax, cx of 0x8001", {0x66, 0x0f, 0xbc, 0xc1}, 0xC5A3C5A3C5A3C5A3, 0x8001, 0x0, {0xc5a3c5a3c5a30000, 0}, {0xc5a3c5a3c5a30000, CF | PF | AF | SF | OF}, 0x0},
    {"bsr ax, cx of 0x0", {0x66, 0x0f, 0xbd, 0xc1}, 0xC5A3C5A3C5A3C5A3, 0x0, 0x0, {0xc5a3c5a3c5a3c5a3, ZF}, {0xc5a3c5a3c5a3c5a3, CF | PF | AF | ZF | SF | OF}, 0x0},
    {"bsr ax, cx of 0x10", {0x66, 0x0f, 0xbd, 0xc1}, 0xC5A3C5A3C5A3C5A3, 0x10, 0x0, {0xc5a3c5a3c5a30004, 0}, {0xc5a3c5a3c5a30004, CF | PF | AF | SF | OF}, 0x0},
    {"bsr ax, cx of 0x8000000000000000", {0x66, 0x0f, 0xbd, 0xc1}, 0xC5A3C5A3C5A3C5A3, 0x8000000000000000, 0x0, {0xc5a3c5a3c5a3c5a3, ZF}, {0xc5a3c5a3c5a3c5a3, CF | PF | AF | ZF | SF | OF}, 0x0},
    {"bsr ax, cx of 0x8001", {0x66, 0x0f, 0xbd, 0xc1}, 0xC5A3C5A3C5A3C5A3, 0x8001, 0x0, {0xc5a3c5a3c5a3000f, 0}, {0xc5a3c5a3c5a3000f, CF | PF | AF | SF | OF}, 0x0},
    {"bt ax, cx, bit 0x0", {0x66, 0x0f, 0xa3, 0xc8}, 0xC5A3C5A3C5A3C5A3, 0x0, 0x0, {0xc5a3c5a3c5a3c5a3, CF}, {0xc5a3c5a3c5a3c5a3, CF | PF | AF | ZF | SF | OF}, 0x0},
    {"bt ax, cx, bit 0x5", {0x66, 0x0f, 0xa3, 0xc8}, 0xC5A3C5A3C5A3C5A3, 0x5, 0x0, {0xc5a3c5a3c5a3c5a3, CF}, {0xc5a3c5a3c5a3c5a3, CF | PF | AF | ZF | SF | OF}, 0x0},
    {"bt ax, cx, bit 17", {0x66, 0x0f, 0xa3, 0xc8}, 0xC5A3C5A3C5A3C5A3, 17, 0x0, {0xc5a3c5a3c5a3c5a3, CF}, {0xc5a3c5a3c5a3c5a3, CF | PF | AF | ZF | SF | OF}, 0x0},
    {"bts ax, cx, bit 0x0", {0x66, 0x0f, 0xab, 0xc8}, 0xC5A3C5A3C5A3C5A3, 0x0, 0x0, {0xc5a3c5a3c5a3c5a3, CF}, {0xc5a3c5a3c5a3c5a3, CF | PF | AF | ZF | SF | OF}, 0x0},
    {"bts ax, cx, bit 0x5", {0x66, 0x0f, 0xab, 0xc8}, 0xC5A3C5A3C5A3C5A3, 0x5, 0x0, {0xc5a3c5a3c5a3c5a3, CF}, {0xc5a3c5a3c5a3c5a3, CF | PF | AF | ZF | SF | OF}, 0x0},
    {"bts ax, cx, bit 17", {0x66, 0x0f, 0xab, 0xc8}, 0xC5A3C5A3C5A3C5A3, 17, 0x0, {0xc5a3c5a3c5a3c5a3, CF}, {0xc5a3c5a3c5a3c5a3, CF | PF | AF | ZF | SF | OF}, 0x0},
    {"btr ax, cx, bit 0x0", {0x66, 0x0f, 0xb3, 0xc8}, 0xC5A3C5A3C5A3C5A3, 0x0, 0x0, {0xc5a3c5a3c5a3c5a2, CF}, {0xc5a3c5a3c5a3c5a2, CF | PF | AF | ZF | SF | OF}, 0x0},
    {"btr ax, cx, bit 0x5", {0x66, 0x0f, 0xb3, 0xc8}, 0xC5A3C5A3C5A3C5A3, 0x5, 0x0, {0xc5a3c5a3c5a3c583, CF}, {0xc5a3c5a3c5a3c583, CF | PF | AF | ZF | SF | OF}, 0x0},
    {"btr ax, cx, bit 17", {0x66, 0x0f, 0xb3, 0xc8}, 0xC5A3C5A3C5A3C5A3, 17, 0x0, {0xc5a3c5a3c5a3c5a1, CF}, {0xc5a3c5a3c5a3c5a1, CF | PF | AF | ZF | SF | OF}, 0x0},
    {"btc ax, cx, bit 0x0", {0x66, 0x0f, 0xbb, 0xc8}, 0xC5A3C5A3C5A3C5A3, 0x0, 0x0, {0xc5a3c5a3c5a3c5a2, CF}, {0xc5a3c5a3c5a3c5a2, CF | PF | AF | ZF | SF | OF}, 0x0},
    {"btc ax, cx, bit 0x5", {0x66, 0x0f, 0xbb, 0xc8}, 0xC5A3C5A3C5A3C5A3, 0x5, 0x0, {0xc5a3c5a3c5a3c583, CF}, {0xc5a3c5a3c5a3c583, CF | PF | AF | ZF | SF | OF}, 0x0},
    {"btc ax, cx, bit 17", {0x66, 0x0f, 0xbb, 0xc8}, 0xC5A3C5A3C5A3C5A3, 17, 0x0, {0xc5a3c5a3c5a3c5a1, CF}, {0xc5a3c5a3c5a3c5a1, CF | PF | AF | ZF | SF | OF}, 0x0},
    {"bsf eax, ecx of 0x0", {0x0f, 0xbc, 0xc1}, 0xC5A3C5A3C5A3C5A3, 0x0, 0x0, {0xc5a3c5a3c5a3c5a3, ZF}, {0xc5a3c5a3c5a3c5a3, CF | PF | AF | ZF | SF | OF}, 0x0},
    {"bsf eax, ecx of 0x10", {0x0f, 0xbc, 0xc1}, 0xC5A3C5A3C5A3C5A3, 0x10, 0x0, {0x4, 0}, {0x4, CF | PF | AF | SF | OF}, 0x0},
    {"bsf eax, ecx of 0x8000000000000000", {0x0f, 0xbc, 0xc1}, 0xC5A3C5A3C5A3C5A3, 0x8000000000000000, 0x0, {0xc5a3c5a3c5a3c5a3, ZF}, {0xc5a3c5a3c5a3c5a3, CF | PF | AF | ZF | SF | OF}, 0x0},
    {"bsf eax, ecx of 0x8001", {0x0f, 0xbc, 0xc1}, 0xC5A3C5A3C5A3C5A3, 0x8001, 0x0, {0x0, 0}, {0x0, CF | PF | AF | SF | OF}, 0x0},
    {"bsr eax, ecx of 0x0", {0x0f, 0xbd, 0xc1}, 0xC5A3C5A3C5A3C5A3, 0x0, 0x0, {0xc5a3c5a3c5a3c5a3, ZF}, {0xc5a3c5a3c5a3c5a3, CF | PF | AF | ZF | SF | OF}, 0x0},
    {"bsr eax, ecx of 0x10", {0x0f, 0xbd, 0xc1}, 0xC5A3C5A3C5A3C5A3, 0x10, 0x0, {0x4, 0}, {0x4, CF | PF | AF | SF | OF}, 0x0},
    {"bsr eax, ecx of 0x8000000000000000", {0x0f, 0xbd, 0xc1}, 0xC5A3C5A3C5A3C5A3, 0x8000000000000000, 0x0, {0xc5a3c5a3c5a3c5a3, ZF}, {0xc5a3c5a3c5a3c5a3, CF | PF | AF | ZF | SF | OF}, 0x0},
    {"bsr eax, ecx of 0x8001", {0x0f, 0xbd, 0xc1}, 0xC5A3C5A3C5A3C5A3, 0x8001, 0x0, {0xf, 0}, {0xf, CF | PF | AF | SF | OF}, 0x0},
    {"bt eax, ecx, bit 0x0", {0x0f, 0xa3, 0xc8}, 0xC5A3C5A3C5A3C5A3, 0x0, 0x0, {0xc5a3c5a3c5a3c5a3, CF}, {0xc5a3c5a3c5a3c5a3, CF | PF | AF | ZF | SF | OF}, 0x0},
    {"bt eax, ecx, bit 0x5", {0x0f, 0xa3, 0xc8}, 0xC5A3C5A3C5A3C5A3, 0x5, 0x0, {0xc5a3c5a3c5a3c5a3, CF}, {0xc5a3c5a3c5a3c5a3, CF | PF | AF | ZF | SF | OF}, 0x0},
    {"bt eax, ecx, bit 33", {0x0f, 0xa3, 0xc8}, 0xC5A3C5A3C5A3C5A3, 33, 0x0, {0xc5a3c5a3c5a3c5a3, CF}, {0xc5a3c5a3c5a3c5a3, CF | PF | AF | ZF | SF | OF}, 0x0},
    {"bts eax, ecx, bit 0x0", {0x0f, 0xab, 0xc8}, 0xC5A3C5A3C5A3C5A3, 0x0, 0x0, {0xc5a3c5a3, CF}, {0xc5a3c5a3, CF | PF | AF | ZF | SF | OF}, 0x0},
    {"bts eax, ecx, bit 0x5", {0x0f, 0xab, 0xc8}, 0xC5A3C5A3C5A3C5A3, 0x5, 0x0, {0xc5a3c5a3, CF}, {0xc5a3c5a3, CF | PF | AF | ZF | SF | OF}, 0x0},
    {"bts eax, ecx, bit 33", {0x0f, 0xab, 0xc8}, 0xC5A3C5A3C5A3C5A3, 33, 0x0, {0xc5a3c5a3, CF}, {0xc5a3c5a3, CF | PF | AF | ZF | SF | OF}, 0x0},
    {"btr eax, ecx, bit 0x0", {0x0f, 0xb3, 0xc8}, 0xC5A3C5A3C5A3C5A3, 0x0, 0x0, {0xc5a3c5a2, CF}, {0xc5a3c5a2, CF | PF | AF | ZF | SF | OF}, 0x0},
    {"btr eax, ecx, bit 0x5", {0x0f, 0xb3, 0xc8}, 0xC5A3C5A3C5A3C5A3, 0x5, 0x0, {0xc5a3c583, CF}, {0xc5a3c583, CF | PF | AF | ZF | SF | OF}, 0x0},
    {"btr eax, ecx, bit 33", {0x0f, 0xb3, 0xc8}, 0xC5A3C5A3C5A3C5A3, 33, 0x0, {0xc5a3c5a1, CF}, {0xc5a3c5a1, CF | PF | AF | ZF | SF | OF}, 0x0},
    {"btc eax, ecx, bit 0x0", {0x0f, 0xbb, 0xc8}, 0xC5A3C5A3C5A3C5A3, 0x0, 0x0, {0xc5a3c5a2, CF}, {0xc5a3c5a2, CF | PF | AF | ZF | SF | OF}, 0x0},
    {"btc eax, ecx, bit 0x5", {0x0f, 0xbb, 0xc8}, 0xC5A3C5A3C5A3C5A3, 0x5, 0x0, {0xc5a3c583, CF}, {0xc5a3c583, CF | PF | AF | ZF | SF | OF}, 0x0},
    {"btc eax, ecx, bit 33", {0x0f, 0xbb, 0xc8}, 0xC5A3C5A3C5A3C5A3, 33, 0x0, {0xc5a3c5a1, CF}, {0xc5a3c5a1, CF | PF | AF | ZF | SF | OF}, 0x0},
    {"bsf rax, rcx of 0x0", {0x48, 0x0f, 0xbc, 0xc1}, 0xC5A3C5A3C5A3C5A3, 0x0, 0x0, {0xc5a3c5a3c5a3c5a3, ZF}, {0xc5a3c5a3c5a3c5a3, CF | PF | AF | ZF | SF | OF}, 0x0},
    {"bsf rax, rcx of 0x10", {0x48, 0x0f, 0xbc, 0xc1}, 0xC5A3C5A3C5A3C5A3, 0x10, 0x0, {0x4, 0}, {0x4, CF | PF | AF | SF | OF}, 0x0},
    {"bsf rax, rcx of 0x8000000000000000", {0x48, 0x0f, 0xbc, 0xc1}, 0xC5A3C5A3C5A3C5A3, 0x8000000000000000, 0x0, {0x3f, 0}, {0x3f, CF | PF | AF | SF | OF}, 0x0},
    {"bsf rax, rcx of 0x8001", {0x48, 0x0f, 0xbc, 0xc1}, 0xC5A3C5A3C5A3C5A3, 0x8001, 0x0, {0x0, 0}, {0x0, CF | PF | AF | SF | OF}, 0x0},
    {"bsr rax, rcx of 0x0", {0x48, 0x0f, 0xbd, 0xc1}, 0xC5A3C5A3C5A3C5A3, 0x0, 0x0, {0xc5a3c5a3c5a3c5a3, ZF}, {0xc5a3c5a3c5a3c5a3, CF | PF | AF | ZF | SF | OF}, 0x0},
    {"bsr rax, rcx of 0x10", {0x48, 0x0f, 0xbd, 0xc1}, 0xC5A3C5A3C5A3C5A3, 0x10, 0x0, {0x4, 0}, {0x4, CF | PF | AF | SF | OF}, 0x0},
    {"bsr rax, rcx of 0x8000000000000000", {0x48, 0x0f, 0xbd, 0xc1}, 0xC5A3C5A3C5A3C5A3, 0x8000000000000000, 0x0, {0x3f, 0}, {0x3f, CF | PF | AF | SF | OF}, 0x0},
    {"bsr rax, rcx of 0x8001", {0x48, 0x0f, 0xbd, 0xc1}, 0xC5A3C5A3C5A3C5A3, 0x8001, 0x0, {0xf, 0}, {0xf, CF | PF | AF | SF | OF}, 0x0},
    {"bt rax, rcx, bit 0x0", {0x48, 0x0f, 0xa3, 0xc8}, 0xC5A3C5A3C5A3C5A3, 0x0, 0x0, {0xc5a3c5a3c5a3c5a3, CF}, {0xc5a3c5a3c5a3c5a3, CF | PF | AF | ZF | SF | OF}, 0x0},
    {"bt rax, rcx, bit 0x5", {0x48, 0x0f, 0xa3, 0xc8}, 0xC5A3C5A3C5A3C5A3, 0x5, 0x0, {0xc5a3c5a3c5a3c5a3, CF}, {0xc5a3c5a3c5a3c5a3, CF | PF | AF | ZF | SF | OF}, 0x0},
    {"bt rax, rcx, bit 65", {0x48, 0x0f, 0xa3, 0xc8}, 0xC5A3C5A3C5A3C5A3, 65, 0x0, {0xc5a3c5a3c5a3c5a3, CF}, {0xc5a3c5a3c5a3c5a3, CF | PF | AF | ZF | SF | OF}, 0x0},
    {"bts rax, rcx, bit 0x0", {0x48, 0x0f, 0xab, 0xc8}, 0xC5A3C5A3C5A3C5A3, 0x0, 0x0, {0xc5a3c5a3c5a3c5a3, CF}, {0xc5a3c5a3c5a3c5a3, CF | PF | AF | ZF | SF | OF}, 0x0},
    {"bts rax, rcx, bit 0x5", {0x48, 0x0f, 0xab, 0xc8}, 0xC5A3C5A3C5A3C5A3, 0x5, 0x0, {0xc5a3c5a3c5a3c5a3, CF}, {0xc5a3c5a3c5a3c5a3, CF | PF | AF | ZF | SF | OF}, 0x0},
    {"bts rax, rcx, bit 65", {0x48, 0x0f, 0xab, 0xc8}, 0xC5A3C5A3C5A3C5A3, 65, 0x0, {0xc5a3c5a3c5a3c5a3, CF}, {0xc5a3c5a3c5a3c5a3, CF | PF | AF | ZF | SF | OF}, 0x0},
    {"btr rax, rcx, bit 0x0", {0x48, 0x0f, 0xb3, 0xc8}, 0xC5A3C5A3C5A3C5A3, 0x0, 0x0, {0xc5a3c5a3c5a3c5a2, CF}, {0xc5a3c5a3c5a3c5a2, CF | PF | AF | ZF | SF | OF}, 0x0},
    {"btr rax, rcx, bit 0x5", {0x48, 0x0f, 0xb3, 0xc8}, 0xC5A3C5A3C5A3C5A3, 0x5, 0x0, {0xc5a3c5a3c5a3c583, CF}, {0xc5a3c5a3c5a3c583, CF | PF | AF | ZF | SF | OF}, 0x0},
    {"btr rax, rcx, bit 65", {0x48, 0x0f, 0xb3, 0xc8}, 0xC5A3C5A3C5A3C5A3, 65, 0x0, {0xc5a3c5a3c5a3c5a1, CF}, {0xc5a3c5a3c5a3c5a1, CF | PF | AF | ZF | SF | OF}, 0x0},
    {"btc rax, rcx, bit 0x0", {0x48, 0x0f, 0xbb, 0xc8}, 0xC5A3C5A3C5A3C5A3, 0x0, 0x0, {0xc5a3c5a3c5a3c5a2, CF}, {0xc5a3c5a3c5a3c5a2, CF | PF | AF | ZF | SF | OF}, 0x0},
    {"btc rax, rcx, bit 0x5", {0x48, 0x0f, 0xbb, 0xc8}, 0xC5A3C5A3C5A3C5A3, 0x5, 0x0, {0xc5a3c5a3c5a3c583, CF}, {0xc5a3c5a3c5a3c583, CF | PF | AF | ZF | SF | OF}, 0x0},
    {"btc rax, rcx, bit 65", {0x48, 0x0f, 0xbb, 0xc8}, 0xC5A3C5A3C5A3C5A3, 65, 0x0, {0xc5a3c5a3c5a3c5a1, CF}, {0xc5a3c5a3c5a3c5a1, CF | PF | AF | ZF | SF | OF}, 0x0},
    {"div cl", {0xf6, 0xf1}, 0x123, 0x7, 0x0, {0x429, 0}, {0x429, CF | PF | AF | ZF | SF | OF}, 0x0},
    {"idiv cl", {0xf6, 0xf9}, 0x123, 0x7, 0x0, {0x429, 0}, {0x429, CF | PF | AF | ZF | SF | OF}, 0x0},
    {"div cx", {0x66, 0xf7, 0xf1}, 0x1234, 0x7, 0x0, {0x299, 0}, {0x299, CF | PF | AF | ZF | SF | OF}, 0x5},
    {"idiv cx", {0x66, 0xf7, 0xf9}, 0x1234, 0x7, 0x0, {0x299, 0}, {0x299, CF | PF | AF | ZF | SF | OF}, 0x5},
    {"div ecx", {0xf7, 0xf1}, 0x1234, 0x7, 0x0, {0x299, 0}, {0x299, CF | PF | AF | ZF | SF | OF}, 0x5},
    {"idiv ecx", {0xf7, 0xf9}, 0x1234, 0x7, 0x0, {0x299, 0}, {0x299, CF | PF | AF | ZF | SF | OF}, 0x5},
    {"div rcx", {0x48, 0xf7, 0xf1}, 0x1234, 0x7, 0x0, {0x299, 0}, {0x299, CF | PF | AF | ZF | SF | OF}, 0x5},
    {"idiv rcx", {0x48, 0xf7, 0xf9}, 0x1234, 0x7, 0x0, {0x299, 0}, {0x299, CF | PF | AF | ZF | SF | OF}, 0x5},
};
// clang-format on

TEST(Pinned, MultipliesBitScansBitTestsDivisionsAndDoubleShifts) {
    // Four steps for each row: both kinds of handler, each from clear and from set flags. The
    // encoding is fixed by the row, so unlike the shift test there is no loop over operand places
    // or forms.
    for (const Pin& p : pins)
        for (bool generic : {false, true})
            for (uint64_t in : {uint64_t{0}, ALL}) {
                // `in` is either 0 or ALL, so being non-zero is enough to tell which of the two
                // outcomes applies.
                const Outcome want = in ? p.from_all : p.from_none;
                // A new variable for each step, so a value from an earlier step cannot stand in
                // for this one. run() fills it in because it is given the address.
                uint64_t rdx = 0;
                // Passes false for memory, so RAX is both loaded and read back as the destination,
                // and the row's RCX and RDX go in as they are.
                const Outcome got = run(p.bytes, false, p.rax, p.rcx, p.rdx, in, generic, &rdx);
                const std::string what =
                    std::string(p.what) + (generic ? ", generic" : "") + " from flags " + hex(in);
                // No mask here, so a wrong upper half fails too. For a 16-bit double shift past 16
                // the pinned result goes on as if AX followed DX again: shld by 17 takes the low
                // 15 bits of DX 0x4321 and then the top bit of AX 0xC5A3, giving 0x8642 | 1 =
                // 0x8643. shrd by 17 mirrors it with 0xa190.
                EXPECT_EQ(hex(got.value), hex(want.value)) << what;
                // For multiplies SF, ZF and PF follow the low half of the product, not all of it.
                // mul cl of 0x80 by 2 gives AX 0x0100, yet ZF is expected because AL is 0; the
                // same product from mul cx has a non-zero AX and expects no ZF. CF and OF tell
                // whether the high half matters: they are set in the first case and clear in the
                // second.
                EXPECT_EQ(hex(got.flags), hex(want.flags)) << what;
                // Compared for all rows, including those whose instruction should not touch RDX.
                // The two-operand imul of 0xC5A3 by 2 must leave it 0, where the one-operand form
                // writes the high half there.
                EXPECT_EQ(hex(rdx), hex(p.rdx_after)) << what;
            }
}

} // namespace
