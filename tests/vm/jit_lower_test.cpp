// The lowering of blocks to WebAssembly, natively under the sanitizers:
// every block of the real image's boot and first frames is lowered (a host
// that takes each module apart and refuses it, so the machine interprets
// on), each module's sections must add up to its length in the order the
// binary format wants, and a refused compile must leave the run as it is
// without the JIT. The modules themselves run in tests/web.
#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include "support/image_boot.h"
#include "support/image_file.h"
#include "vm/jit/jit.h"
#include "vm/machine.h"

using namespace qvm;
using namespace vmtest;

namespace {

constexpr uint64_t RAM = 128u << 20;
constexpr uint64_t BUDGET = 40'000'000; // past the boot log, into the frames

struct Modules {
    uint64_t seen = 0;
    std::string first_fault; // the first module that does not parse, and why
    uint64_t releases = 0;
};
Modules modules;

uint64_t leb(const uint8_t* p, size_t end, size_t& at, bool& ok) {
    uint64_t v = 0;
    for (unsigned shift = 0; shift < 35; shift += 7) {
        if (at >= end) break;
        const uint8_t b = p[at++];
        v |= uint64_t{b & 0x7fu} << shift;
        if (!(b & 0x80)) return v;
    }
    ok = false;
    return 0;
}

// The reason a module is malformed, or empty.
std::string check_module(const uint8_t* p, size_t len) {
    static const uint8_t header[] = {0, 'a', 's', 'm', 1, 0, 0, 0};
    if (len < 8 || memcmp(p, header, 8) != 0) return "no wasm header";
    static const uint8_t order[] = {1, 2, 3, 7, 10};
    size_t at = 8;
    for (const uint8_t id : order) {
        if (at >= len || p[at] != id) return "section " + std::to_string(id) + " missing";
        ++at;
        bool ok = true;
        const uint64_t size = leb(p, len, at, ok);
        if (!ok || at + size > len) return "section " + std::to_string(id) + " overruns";
        if (id == 10) {
            // One function body, ending in `end`.
            size_t in = at;
            const uint64_t count = leb(p, at + size, in, ok);
            const uint64_t body = leb(p, at + size, in, ok);
            if (!ok || count != 1 || in + body != at + size) return "code section inconsistent";
            if (p[at + size - 1] != 0x0b) return "function does not end in end";
        }
        at += size;
    }
    return at == len ? "" : "bytes after the code section";
}

int32_t refuse(const uint8_t* bytes, uint32_t len, uint32_t count) {
    ++modules.seen;
    const std::string why = count == 1 ? check_module(bytes, len) : "not one function";
    if (!why.empty() && modules.first_fault.empty())
        modules.first_fault = "module " + std::to_string(modules.seen) + ": " + why;
    return -1;
}
void release() {
    ++modules.releases;
}
const JitHost host{refuse, release};

TEST(JitLower, EveryBlockOfTheImageLowersToAWellFormedModule) {
    const Bytes image = read_image(std::string(QUORVEL_BINARY_DIR) + "/kernel.elf");
    ASSERT_FALSE(image.empty());
    static uint8_t buffer[256 * 1024];
    ImageBoot plain(image, RAM), lowered(image, RAM);
    lowered.m->use_jit(&host, 1, buffer, sizeof buffer);
    const StopReport a = plain.run(BUDGET);
    // Uneven slices: blocks the budget cuts are entered again whole later.
    StopReport b{};
    for (const uint64_t slice : {1u, 7u, 4093u, 1000003u})
        if (b.kind == StopKind::None || b.kind == StopKind::BudgetExhausted) b = lowered.run(slice);
    b = lowered.run(BUDGET - lowered.m->instructions());

    EXPECT_GT(modules.seen, 100u);
    EXPECT_EQ(modules.first_fault, "");
    EXPECT_EQ(lowered.m->blocks_compiled(), 0u) << "a refused module counted as compiled";
    EXPECT_EQ(modules.releases, 0u) << "released what was never installed";
    EXPECT_EQ(a.kind, StopKind::BudgetExhausted);
    EXPECT_EQ(b.kind, a.kind);
    EXPECT_EQ(lowered.m->instructions(), plain.m->instructions());
    EXPECT_EQ(lowered.serial, plain.serial);
    EXPECT_NE(plain.serial.find("reached steady state"), std::string::npos);
    EXPECT_TRUE(lowered.ram == plain.ram) << "RAM differs";
}

} // namespace
