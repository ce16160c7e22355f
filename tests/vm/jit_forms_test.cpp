// Which forms the JIT lowers inline: each hot form in a block of its own,
// followed by a conditional branch, lowered natively. A form lowered inline
// never calls its generic executor, and its lazy record lets the branch's
// condition be computed inline exactly where that condition follows from
// the record; a lowering whose code came out of order writes no module.
// Whether the code computes the right thing is for the lockstep tests
// (tests/web); this holds down what they run compiled.
#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "vm/cpu/core.h"
#include "vm/cpu/dispatch.h"
#include "vm/cpu/exec.h"
#include "vm/jit/jit.h"

namespace {

using namespace qvm;
using Bytes = std::vector<uint8_t>;

constexpr uint64_t block_rip = 0x100000;

// The bytes of `i32.const index; call_indirect (executor type) table 0`:
// the call of an executor whose table index (natively its address's low
// half) is fn's.
Bytes executor_call(ExecFn fn) {
    Bytes b = {0x41};
    int64_t v = static_cast<int32_t>(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(fn)));
    for (;;) {
        const uint8_t byte = v & 0x7f;
        v >>= 7;
        const bool done = (v == 0 && !(byte & 0x40)) || (v == -1 && (byte & 0x40));
        b.push_back(done ? byte : byte | 0x80);
        if (done) break;
    }
    b.insert(b.end(), {0x11, 0x01, 0x00});
    return b;
}

struct Lowered {
    size_t len = 0;
    Bytes module;
    std::vector<ExecFn> fns; // the instructions' executors, in order
    bool calls(ExecFn fn) const {
        const Bytes call = executor_call(fn);
        return std::search(module.begin(), module.end(), call.begin(), call.end()) != module.end();
    }
};

// The instructions decoded in mode m as one block, lowered; outside 64-bit
// mode with every segment's base at seg_base.
Lowered lower(const std::vector<Bytes>& code, Mode m, uint64_t seg_base = 0) {
    static Core c{};
    c.mode = m;
    c.stack_mask = m == Mode::Long64 ? ~0ull : 0xffffffffull;
    for (uint64_t& base : c.seg_base) base = m == Mode::Long64 ? 0 : seg_base;
    alignas(Block) static uint8_t arena[sizeof(Block) + (max_block + 1) * sizeof(Instr)];
    memset(arena, 0, sizeof arena);
    Block* b = reinterpret_cast<Block*>(arena);
    b->rip = block_rip;
    b->mode = static_cast<uint8_t>(m);
    b->rest_page = no_page;
    Lowered out;
    uint64_t rip = block_rip;
    for (const Bytes& bytes : code) {
        Instr& in = b->ins()[b->count++];
        EXPECT_EQ(decode(bytes.data(), static_cast<unsigned>(bytes.size()), m, in),
                  DecodeStatus::Ok);
        rip += in.len;
        in.next = rip;
        in.run = run_generic;
        out.fns.push_back(in.fn);
    }
    end_chain_after(b->ins()[b->count - 1], b->ins()[b->count], b);
    b->first = b->ins()[0].run;
    static uint8_t buffer[64 * 1024];
    out.len = jit_lower(c, *b, buffer, sizeof buffer);
    out.module.assign(buffer, buffer + out.len);
    return out;
}

Bytes cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

const Bytes jcc_back = {0x70, 0xfe}; // jcc to itself; the condition in the opcode

struct Size {
    unsigned bytes;
    Bytes prefix; // before the opcode
    bool byte_op; // the opcode's byte form
};
const Size sizes[] = {{1, {}, true}, {2, {0x66}, false}, {4, {}, false}, {8, {0x48}, false}};

// E, G forms with E rax (or [rbx + 8]) and G rbx; the E, imm8 form of 83
// (80 for bytes); the accumulator form.
std::vector<Bytes> alu_forms(unsigned op, const Size& s, bool mem) {
    const uint8_t w = s.byte_op ? 0 : 1;
    const uint8_t base = static_cast<uint8_t>(op * 8);
    const Bytes e = mem ? Bytes{0x5b, 0x08} : Bytes{0xd8}; // reg 3 (rbx), rm rax or [rbx + 8]
    const Bytes ei = mem ? Bytes{static_cast<uint8_t>(0x43 | op << 3), 0x08}
                         : Bytes{static_cast<uint8_t>(0xc0 | op << 3)};
    std::vector<Bytes> out = {
        cat(cat(s.prefix, {static_cast<uint8_t>(base + w)}), e),
        cat(cat(s.prefix, {static_cast<uint8_t>(base + 2 + w)}), e),
        cat(cat(cat(s.prefix, {static_cast<uint8_t>(s.byte_op ? 0x80 : 0x83)}), ei), {0x7f}),
    };
    if (!mem) {
        Bytes acc = cat(s.prefix, {static_cast<uint8_t>(base + 4 + w)});
        for (unsigned i = 0; i < (s.bytes == 1 ? 1u : s.bytes == 2 ? 2u : 4u); ++i)
            acc.push_back(5);
        out.push_back(acc);
    }
    return out;
}

TEST(JitForms, AluFormsInlineTheCarryReadersToo) {
    for (const Mode m : {Mode::Long64, Mode::Protected32})
        for (unsigned op = 0; op < 8; ++op)
            for (const Size& s : sizes)
                for (const bool mem : {false, true}) {
                    if (m != Mode::Long64 && s.bytes == 8) continue;
                    for (const Bytes& form : alu_forms(op, s, mem)) {
                        const Lowered l = lower({form}, m);
                        const std::string what = "op " + std::to_string(op) + " at " +
                                                 std::to_string(s.bytes) + (mem ? " mem" : " reg") +
                                                 " opcode " + std::to_string(form[s.prefix.size()]);
                        ASSERT_GT(l.len, 0u) << what;
                        EXPECT_FALSE(l.calls(l.fns[0])) << what;
                    }
                }
}

// After each kind of record, every condition: computed inline exactly when
// it follows from the record (the branch's executor is called otherwise).
TEST(JitForms, ConditionsInlineWhereTheRecordGivesThem) {
    struct Case {
        const char* what;
        Bytes form;
        LazyOp record;
    };
    const Case cases[] = {
        {"cmp r64", {0x48, 0x39, 0xd8}, LazyOp::Sub},
        {"sub r8", {0x28, 0xd8}, LazyOp::Sub},
        {"cmp r16, imm", {0x66, 0x83, 0xf8, 0x05}, LazyOp::Sub},
        {"test r32", {0x85, 0xd8}, LazyOp::Logic},
        {"and r8, imm", {0x80, 0xe0, 0x0f}, LazyOp::Logic},
        {"add r64", {0x48, 0x01, 0xd8}, LazyOp::Add},
        {"inc r32", {0xff, 0xc0}, LazyOp::Inc},
        {"shl r32, 3", {0xc1, 0xe0, 0x03}, LazyOp::Shl},
        {"neg r16", {0x66, 0xf7, 0xd8}, LazyOp::Sub},
        // A record with a carry-in is left to the core's conditions.
        {"adc r32", {0x11, 0xd8}, LazyOp::None},
        {"sbb r8, imm", {0x80, 0xd8, 0x01}, LazyOp::None},
    };
    for (const Mode m : {Mode::Long64, Mode::Protected32})
        for (const Case& k : cases)
            for (unsigned cc = 0; cc < 16 && (m == Mode::Long64 || k.form[0] != 0x48); ++cc) {
                Bytes branch = jcc_back;
                branch[0] = static_cast<uint8_t>(0x70 + cc);
                const Lowered l = lower({k.form, branch}, m);
                const std::string what = std::string(k.what) + ", cc " + std::to_string(cc);
                ASSERT_GT(l.len, 0u) << what;
                EXPECT_FALSE(l.calls(l.fns[0])) << what;
                EXPECT_EQ(l.calls(l.fns[1]), !condition_from_record(k.record, cc)) << what;
            }
}

TEST(JitForms, OtherFormsInlineAtTheirSizes) {
    struct Case {
        const char* what;
        Bytes form;
        bool inline_;
    };
    const Case cases[] = {
        {"shl r64, 5", {0x48, 0xc1, 0xe0, 0x05}, true},
        {"sal r32, 31", {0xc1, 0xf0, 0x1f}, true},
        {"shr r16, 17", {0x66, 0xc1, 0xe8, 0x11}, true},
        {"sar r8, 9", {0xc0, 0xf8, 0x09}, true},
        {"sar [rbx + 8] d, 1", {0xd1, 0x7b, 0x08}, true},
        {"shr r64, 1", {0x48, 0xd1, 0xe8}, true},
        {"shl r32, 32 (a count of zero)", {0xc1, 0xe0, 0x20}, false},
        {"rol r32, 3", {0xc1, 0xc0, 0x03}, false},
        {"inc r8", {0xfe, 0xc0}, true},
        {"dec r64", {0x48, 0xff, 0xc8}, true},
        {"neg r32", {0xf7, 0xd8}, true},
        {"neg byte [rbx + 8]", {0xf6, 0x5b, 0x08}, true},
        {"not r16", {0x66, 0xf7, 0xd0}, true},
        {"not qword [rbx + 8]", {0x48, 0xf7, 0x53, 0x08}, true},
        {"imul r32, r32", {0x0f, 0xaf, 0xc3}, true},
        {"imul r64, [rbx + 8]", {0x48, 0x0f, 0xaf, 0x43, 0x08}, true},
        {"imul r32, r32, imm8", {0x6b, 0xc3, 0x07}, true},
        {"imul r64, r64, imm32", {0x48, 0x69, 0xc3, 0x00, 0x00, 0x01, 0x80}, true},
        {"imul r16, r16", {0x66, 0x0f, 0xaf, 0xc3}, false},
        {"movzx r32, r8", {0x0f, 0xb6, 0xc3}, true},
        {"movsx r64, word [rbx + 8]", {0x48, 0x0f, 0xbf, 0x43, 0x08}, true},
        {"movsxd r64, r32", {0x48, 0x63, 0xc3}, true},
        {"movsx r16, r8", {0x66, 0x0f, 0xbe, 0xc3}, false},
    };
    // Each alone, and after a form of each record that inc and dec take CF
    // from.
    const std::vector<Bytes> before[] = {
        {}, {{0x39, 0xd8}}, {{0x01, 0xd8}}, {{0x85, 0xd8}}, {{0xc1, 0xe0, 0x03}}, {{0xff, 0xc0}}};
    for (const Mode m : {Mode::Long64, Mode::Protected32})
        for (const Case& k : cases)
            for (const std::vector<Bytes>& first : before) {
                if (m != Mode::Long64 && k.form[0] == 0x48) continue;
                std::vector<Bytes> code = first;
                code.push_back(k.form);
                const Lowered l = lower(code, m);
                ASSERT_GT(l.len, 0u) << k.what;
                for (const ExecFn fn : l.fns)
                    EXPECT_EQ(l.calls(fn), !k.inline_ && fn == l.fns.back()) << k.what;
            }
}

} // namespace

namespace {

// The memory operand's address computed inline in each of its shapes, for
// a load, a store and lea: base, base and index, index alone, RIP-relative
// and absolute, with and without a displacement; in 32-bit code through
// segments with a base and without.
TEST(JitForms, EveryAddressShapeInline) {
    const Bytes modrm_sib[] = {
        {0x03},                         // [rbx]
        {0x43, 0x08},                   // [rbx + 8]
        {0x04, 0x8b},                   // [rbx + rcx * 4]
        {0x44, 0x4b, 0xf0},             // [rbx + rcx * 2 - 16]
        {0x04, 0xcd, 0x00, 0x10, 0, 0}, // [rcx * 8 + 0x1000]
        {0x04, 0x25, 0x00, 0x20, 0, 0}, // [0x2000]
        {0x05, 0x10, 0, 0, 0},          // [rip + 0x10], or [0x10] outside 64-bit mode
        {0x64, 0x24, 0x08},             // [rsp + 8], SS
    };
    const uint8_t opcodes[] = {0x8b, 0x89, 0x8d}; // mov r, m; mov m, r; lea
    for (const Mode m : {Mode::Long64, Mode::Protected32})
        for (const uint64_t seg_base : {0, 0x10000}) // outside 64-bit mode
            for (const uint8_t opcode : opcodes)
                for (const Bytes& operand : modrm_sib) {
                    const Bytes form = cat({opcode}, operand);
                    const Lowered l = lower({form}, m, seg_base);
                    const std::string what = "opcode " + std::to_string(opcode) + " modrm " +
                                             std::to_string(operand[0]) + " in mode " +
                                             std::to_string(static_cast<unsigned>(m));
                    ASSERT_GT(l.len, 0u) << what;
                    EXPECT_FALSE(l.calls(l.fns[0])) << what;
                }
}

} // namespace

namespace {

// push, pop, call and ret inline in 64-bit and 32-bit code (on a stack
// segment with a base and without); 64-bit ret leaves a target that is not
// canonical to its executor.
TEST(JitForms, StackFormsInline) {
    struct Case {
        const char* what;
        Bytes form;
    };
    const Case cases[] = {
        {"push rbx", {0x53}},
        {"pop rbx", {0x5b}},
        {"push rsp", {0x54}},
        {"pop rsp", {0x5c}},
        {"call rel32", {0xe8, 0x10, 0, 0, 0}},
        {"ret", {0xc3}},
    };
    for (const Mode m : {Mode::Long64, Mode::Protected32})
        for (const Case& k : cases)
            for (const uint64_t ss_base : {0, 0x20000}) {
                const Lowered l = lower({k.form}, m, ss_base);
                ASSERT_GT(l.len, 0u) << k.what;
                EXPECT_EQ(l.calls(l.fns[0]), m == Mode::Long64 && k.form[0] == 0xc3) << k.what;
            }
}

} // namespace
