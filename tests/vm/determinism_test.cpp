// The real image twice, in two machines: the same instruction count, RAM,
// registers and serial bytes, whether the run is one call or many slices.
#include <gtest/gtest.h>

#include <string>

#include "support/image_boot.h"
#include "support/image_file.h"
#include "vm/machine.h"

using namespace qvm;
using namespace vmtest;

namespace {

constexpr uint64_t RAM = 128u << 20;
constexpr uint64_t BUDGET = 60'000'000; // past the whole boot log, into the animation

TEST(Determinism, RealImageRunsTheSameEveryTime) {
    const Bytes image = read_image(std::string(QUORVEL_BINARY_DIR) + "/kernel.elf");
    ASSERT_FALSE(image.empty());
    ImageBoot a(image, RAM), b(image, RAM);
    a.run(BUDGET);
    // Slices of uneven sizes: the run's boundaries must not show.
    for (uint64_t slice : {1u, 2u, 997u, 65536u, 1000003u}) b.run(slice);
    b.run(BUDGET - b.m->instructions());

    ASSERT_EQ(a.stop.kind, StopKind::BudgetExhausted) << "the image stopped early";
    EXPECT_EQ(b.stop.kind, StopKind::BudgetExhausted);
    EXPECT_EQ(a.m->instructions(), BUDGET);
    EXPECT_EQ(b.m->instructions(), BUDGET);
    EXPECT_NE(a.serial.find("reached steady state"), std::string::npos) << a.serial;
    EXPECT_EQ(a.serial, b.serial);
    const CpuState x = a.m->cpu(), y = b.m->cpu();
    EXPECT_EQ(x.rip, y.rip);
    EXPECT_EQ(x.rflags, y.rflags);
    for (int r = 0; r < 16; ++r) EXPECT_EQ(x.gpr[r], y.gpr[r]) << "register " << r;
    EXPECT_TRUE(a.ram == b.ram) << "RAM differs";
}

} // namespace
