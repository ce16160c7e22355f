// The decoder: every nop form compilers emit, what is refused (#UD with its
// bytes, #GP for more than 15 bytes), instructions across a page boundary,
// stores into already-decoded code, and the list of mnemonics.
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/guest.h"
#include "vm/cpu/decode.h"

namespace {

using namespace qvm;
using qvm_test::code_at;
using qvm_test::Guest;

TEST(Decode, EveryNopFormOnlyAdvancesRip) {
    const std::vector<std::vector<uint8_t>> nops = {
        {0x90},
        {0x66, 0x90},
        {0xf3, 0x90}, // pause
        {0x0f, 0x1f, 0x00},
        {0x0f, 0x1f, 0x40, 0x00},
        {0x0f, 0x1f, 0x44, 0x00, 0x00},
        {0x66, 0x0f, 0x1f, 0x44, 0x00, 0x00},
        {0x0f, 0x1f, 0x80, 0x00, 0x00, 0x00, 0x00},
        {0x0f, 0x1f, 0x84, 0x00, 0x00, 0x00, 0x00, 0x00},
        {0x66, 0x0f, 0x1f, 0x84, 0x00, 0x00, 0x00, 0x00, 0x00},
        {0x66, 0x2e, 0x0f, 0x1f, 0x84, 0x00, 0x00, 0x00, 0x00, 0x00},
        {0x66, 0x66, 0x2e, 0x0f, 0x1f, 0x84, 0x00, 0x00, 0x00, 0x00, 0x00},
        {0x66, 0x66, 0x66, 0x66, 0x66, 0x2e, 0x0f, 0x1f, 0x84, 0x00, 0x00, 0x00, 0x00, 0x00},
        {0xf3, 0x0f, 0x1e, 0xfa}, // endbr64
        {0x0f, 0x18, 0x08},       // prefetcht0 [rax]
    };
    for (const auto& n : nops) {
        Guest g;
        g.long_mode();
        for (unsigned r = 0; r < 16; ++r) g.state().gpr[r] = 0x1111111111111111ull * r;
        g.state().rflags |= rflags::cf | rflags::zf;
        const CpuState before = g.state();
        const StopReport rep = g.step(n);
        CpuState after = g.m().cpu();
        EXPECT_EQ(rep.kind, StopKind::None) << n.size();
        EXPECT_EQ(after.rip, code_at + n.size()) << n.size();
        after.rip = before.rip;
        for (unsigned r = 0; r < 16; ++r) EXPECT_EQ(after.gpr[r], before.gpr[r]) << n.size();
        EXPECT_EQ(after.rflags, before.rflags) << n.size();
    }
}

struct Refused {
    const char* what;
    std::vector<uint8_t> bytes;
    uint8_t vector;
    std::vector<uint8_t> reported;
};

const Refused refused[] = {
    {"ud2", {0x0f, 0x0b}, vec::ud, {0x0f, 0x0b}},
    // An opcode the machine does not know is reported up to the opcode: how
    // long it would be is not known.
    {"an unassigned two-byte opcode", {0x0f, 0xff, 0xc0}, vec::ud, {0x0f, 0xff}},
    {"an SSE instruction", {0x0f, 0x28, 0xc1}, vec::ud, {0x0f, 0x28}},
    {"a three-byte-map opcode", {0x66, 0x0f, 0x38, 0x00, 0xc1}, vec::ud, {0x66, 0x0f, 0x38, 0x00}},
    {"lock on a register destination", {0xf0, 0x01, 0xc0}, vec::ud, {0xf0, 0x01, 0xc0}},
    {"lock on mov", {0xf0, 0x89, 0x00}, vec::ud, {0xf0, 0x89, 0x00}},
    {"an opcode invalid in 64-bit mode", {0x06}, vec::ud, {0x06}},
    {"lea with a register operand", {0x48, 0x8d, 0xc0}, vec::ud, {0x48, 0x8d, 0xc0}},
    {"int3", {0xcc}, vec::bp, {0xcc}},
    // Vector encodings up to their opcode: the prefix, its payload, the opcode.
    {"a two-byte VEX form", {0xc5, 0xf8, 0x77}, vec::ud, {0xc5, 0xf8, 0x77}},
    {"a three-byte VEX form", {0xc4, 0xe2, 0x79, 0x18, 0x06}, vec::ud, {0xc4, 0xe2, 0x79, 0x18}},
    {"VEX after a prefix", {0x67, 0xc5, 0xf9, 0x6f, 0x00}, vec::ud, {0x67, 0xc5, 0xf9, 0x6f}},
    {"an EVEX form", {0x62, 0xf1, 0x7c, 0x48, 0x28, 0xc1}, vec::ud, {0x62, 0xf1, 0x7c, 0x48, 0x28}},
    {"an XOP form", {0x8f, 0xe9, 0x78, 0xe1, 0xc1}, vec::ud, {0x8f, 0xe9, 0x78, 0xe1}},
    {"sixteen bytes",
     {0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66,
      0x90},
     vec::gp,
     {0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66}},
};

TEST(Decode, RefusedWithTheirBytes) {
    for (bool cache : {true, false}) {
        for (const Refused& c : refused) {
            Guest g(cache);
            g.long_mode();
            const StopReport r = g.step(c.bytes);
            EXPECT_EQ(r.kind, StopKind::Fault) << c.what;
            EXPECT_EQ(r.vector, c.vector) << c.what;
            EXPECT_EQ(r.rip, code_at) << c.what;
            EXPECT_EQ(std::vector<uint8_t>(r.bytes, r.bytes + r.byte_count), c.reported) << c.what;
            EXPECT_EQ(g.m().instructions(), 0u) << c.what;
        }
    }
}

// Undecodable bytes after a jump are never reached, so never reported.
TEST(Decode, BytesAfterAJumpAreNotRun) {
    Guest g;
    g.long_mode();
    g.code({0xeb, 0x02, 0x0f, 0xff, 0xf4});
    EXPECT_EQ(g.run().kind, StopKind::Halted);
}

TEST(Decode, InstructionAcrossAPageBoundary) {
    for (bool cache : {true, false}) {
        Guest g(cache);
        g.long_mode();
        const uint64_t at = code_at + 0x1000 - 4; // mov rax, imm64 straddles the page end
        g.code({0x48, 0xb8, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0xf4}, at);
        g.state().rip = at;
        EXPECT_EQ(g.run().kind, StopKind::Halted);
        EXPECT_EQ(g.state().gpr[RAX], 0x0807060504030201u);
    }
}

// A jump across a page boundary, decoded once and run again, sees a store
// into its displacement on the second page, where nothing else is decoded.
TEST(Decode, StoreIntoTheRestOfAnInstructionAcrossPages) {
    const auto le32 = [](uint64_t v) {
        return std::vector<uint8_t>{static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8),
                                    static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 24)};
    };
    const auto cat = [](std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    const uint64_t loop = code_at + 0x700, one = code_at + 0x800, other = code_at + 0x900,
                   done = code_at + 0xa00, jump = code_at + 0xfff, start = code_at + 0x1100;
    Guest g;
    g.long_mode();
    // start (on the jump's second page, so its translation is at hand): jmp loop
    g.code(cat({0xe9}, le32(loop - (start + 5))), start);
    // loop: dec ecx; jz done; jmp jump
    g.code(cat(cat({0xff, 0xc9, 0x0f, 0x84}, le32(done - (loop + 8))),
               cat({0xe9}, le32(jump - (loop + 13)))),
           loop);
    // jump: jmp one, its displacement all on the next page
    g.code(cat({0xe9}, le32(one - (jump + 5))), jump);
    // one: inc rbx; mov dword [jump + 1], other - (jump + 5); jmp loop
    g.code(cat(cat(cat({0x48, 0xff, 0xc3, 0xc7, 0x04, 0x25}, le32(jump + 1)),
                   le32(other - (jump + 5))),
               cat({0xe9}, le32(loop - (one + 19)))),
           one);
    // other: add rbx, 0x100; jmp loop
    g.code(cat({0x48, 0x81, 0xc3, 0x00, 0x01, 0x00, 0x00, 0xe9}, le32(loop - (other + 12))), other);
    g.code({0xf4}, done);
    g.state().rip = start;
    g.state().gpr[RCX] = 3;
    ASSERT_EQ(g.run().kind, StopKind::Halted);
    EXPECT_EQ(g.state().gpr[RBX], 0x101u) << "the jump went to one, then other";
}

// A fault of an instruction across pages, run from its decoded copy, is
// reported on it with its bytes from both pages.
TEST(Decode, FaultOfAnInstructionAcrossPagesFromTheCache) {
    Guest g;
    g.long_mode();
    const uint64_t at = code_at + 0x1000 - 3, start = code_at + 0x1100;
    const std::vector<uint8_t> load = {0x48, 0x8b, 0x83, 0x10,
                                       0x00, 0x00, 0x00}; // mov rax, [rbx+16]
    std::vector<uint8_t> code = load;
    // mov rbx, a non-canonical address; jmp back to the load
    const std::vector<uint8_t> then = {0x48, 0xbb, 0, 0, 0, 0, 0, 0, 0, 0x80, 0xeb, 0xed};
    code.insert(code.end(), then.begin(), then.end());
    g.code(code, at);
    const uint32_t back = static_cast<uint32_t>(at - (start + 5));
    g.code({0xe9, static_cast<uint8_t>(back), static_cast<uint8_t>(back >> 8),
            static_cast<uint8_t>(back >> 16), static_cast<uint8_t>(back >> 24)},
           start);
    g.state().rip = start; // on the load's second page: its translation is at hand
    g.state().gpr[RBX] = qvm_test::data_at;
    const StopReport r = g.run();
    ASSERT_EQ(r.kind, StopKind::Fault);
    EXPECT_EQ(r.vector, vec::gp);
    EXPECT_EQ(r.rip, at);
    EXPECT_EQ(std::vector<uint8_t>(r.bytes, r.bytes + r.byte_count), load);
}

// A store into an instruction that was already decoded (in the same block)
// is seen by the next execution of it.
TEST(Decode, StoresIntoDecodedCodeTakeEffect) {
    Guest g;
    g.long_mode();
    g.code({
        0xb0, 0x01,                               // mov al, 1       <- patched to mov al, 2
        0xfe, 0xc3,                               // inc bl
        0x80, 0xfb, 0x02,                         // cmp bl, 2
        0x74, 0x09,                               // je done
        0xc6, 0x05, 0xf1, 0xff, 0xff, 0xff, 0x02, // mov byte [rip-15], 2
        0xeb, 0xee,                               // jmp to the start
        0xf4,                                     // done: hlt
    });
    ASSERT_EQ(g.run().kind, StopKind::Halted);
    EXPECT_EQ(g.state().gpr[RAX] & 0xff, 2u);
    // A store in the same block as the patched instruction.
    Guest h;
    h.long_mode();
    h.code({0xc6, 0x05, 0x01, 0x00, 0x00, 0x00, 0x02, 0xb0, 0x01, 0xf4});
    ASSERT_EQ(h.run().kind, StopKind::Halted);
    EXPECT_EQ(h.state().gpr[RAX] & 0xff, 2u);
}

TEST(Decode, PrefixesAndOperandForms) {
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        uint64_t want_rax;
    } cases[] = {
        {"REX.W wins over 66", {0x66, 0x48, 0xb8, 1, 0, 0, 0, 0, 0, 0, 0x80}, 0x8000000000000001},
        {"a REX before a legacy prefix is ignored",
         {0x48, 0x66, 0xb8, 0x34, 0x12},
         0xffffffffffff1234},
        {"mov ah without REX, spl-style low byte with REX",
         {0xb4, 0x12, 0x40, 0xb4, 0x34},
         0xffffffffffff12ff},
        {"RIP-relative load", {0x48, 0x8b, 0x05, 0x00, 0x00, 0x00, 0x00}, 0x00000000058b48},
        {"SIB with index and scale", {0x48, 0x8d, 0x44, 0x8b, 0x10}, 0x1000 + 4 * 3 + 0x10},
        {"SIB without base (disp32)",
         {0x48, 0x8d, 0x04, 0x8d, 0x00, 0x01, 0x00, 0x00},
         4 * 3 + 0x100},
        {"67: 32-bit address arithmetic wraps",
         {0x67, 0x8d, 0x44, 0x8b, 0x10},
         (0x1000 + 4 * 3 + 0x10) & 0xffffffff},
        {"movsxd", {0x48, 0x63, 0xc3}, 0x1000},
        {"movsx from a high byte", {0x0f, 0xbe, 0xc7}, 0x10},
        {"with REX the same byte register is DIL", {0x48, 0x0f, 0xbe, 0xc7}, 0x77},
        {"cdqe", {0x48, 0x98}, 0xffffffffffffffff},
        {"xchg rax, r8 (90 with REX.B) is not a nop", {0x49, 0x90}, 0x8888},
    };
    for (const auto& c : cases) {
        Guest g;
        g.long_mode();
        g.state().gpr[RAX] = ~0ull;
        g.state().gpr[RBX] = 0x1000;
        g.state().gpr[RCX] = 3;
        g.state().gpr[R8] = 0x8888;
        g.state().gpr[RDI] = 0x77;
        std::vector<uint8_t> b = c.bytes;
        b.insert(b.end(), {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00});
        const StopReport r = g.step(c.bytes);
        ASSERT_EQ(r.kind, StopKind::None) << c.what;
        const uint64_t rax = g.m().cpu().gpr[RAX];
        if (std::string(c.what) == "RIP-relative load") {
            // The 8 bytes after the instruction: its hlt and zeros.
            EXPECT_EQ(rax, 0xf4u) << c.what;
        } else {
            EXPECT_EQ(rax, c.want_rax) << c.what << std::hex << " 0x" << rax;
        }
    }
}

TEST(Decode, MnemonicListHasEachNameOnce) {
    const size_t n = mnemonic_list(nullptr, 0);
    std::string text(n + 1, '\0');
    EXPECT_EQ(mnemonic_list(text.data(), text.size()), n);
    text.resize(n);
    std::istringstream lines(text);
    std::set<std::string> names;
    std::string line;
    while (std::getline(lines, line)) {
        EXPECT_FALSE(line.empty());
        EXPECT_TRUE(names.insert(line).second) << line << " listed twice";
    }
    for (const char* want :
         {"add",   "adc",   "cmpxchg16b", "shld",   "cqo",   "movabs", "movzx", "cmovle",
          "setae", "bswap", "lzcnt",      "popcnt", "tzcnt", "rep",    "lock",  "data16",
          "cs",    "nop",   "endbr64",    "hlt",    "lgdt",  "wrmsr",  "iretq", "ltr"})
        EXPECT_TRUE(names.count(want)) << want;
    for (const char* absent : {"movaps", "pxor", "syscall", "fld"})
        EXPECT_FALSE(names.count(absent)) << absent;
}

} // namespace
