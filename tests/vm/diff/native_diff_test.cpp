// Every instruction form of the table, on random register, flag and memory
// states, on the host processor and in the machine: registers, RIP, the
// defined flags and the scratch memory must agree exactly.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "tests/vm/diff/compare.h"
#include "tests/vm/diff/forms.h"
#include "tests/vm/diff/guest.h"
#include "tests/vm/diff/native.h"
#include "tests/vm/diff/states.h"

namespace qvmdiff {
namespace {

// States per form; QVMDIFF_STATES raises it for long runs (make soak).
unsigned states_per_form() {
    const char* e = getenv("QVMDIFF_STATES");
    return e ? static_cast<unsigned>(strtoul(e, nullptr, 10)) : 2000;
}

constexpr int kFailuresShown = 3;

class NativeDiff : public ::testing::TestWithParam<size_t> {
  protected:
    static void SetUpTestSuite() {
        native_ = new Native;
        guest_ = new Guest;
    }
    static void TearDownTestSuite() {
        delete native_;
        delete guest_;
    }
    static Native* native_;
    static Guest* guest_;
};

Native* NativeDiff::native_;
Guest* NativeDiff::guest_;

// One form on its states: natively (in 32-bit compatibility mode for
// `compat`) and in the machine (long mode, or protected mode for `compat`).
void compare_form(Native& native, Guest& guest, const Form& f, bool compat) {
    native.load(f.bytes, f.len(), compat);
    guest.load(f.bytes, f.len());
    Rng rng(seed_of(f.name) ^ (compat ? 32 : 0));
    static Input in;
    int failures = 0;
    const unsigned n = states_per_form();
    for (unsigned i = 0; i < n && failures < kFailuresShown; ++i) {
        make_input(f, rng, &in);
        if (compat) in.regs = narrowed(in.regs);
        bool skip = false;
        const uint64_t undefined = undefined_flags(f, in.regs, &skip);
        if (skip) continue;

        memcpy(native.scratch(), in.scratch, kScratchBytes);
        Outcome host{};
        host.regs = native.run(in.regs, &host.rip);
        if (compat) host.regs = narrowed(host.regs);
        host.scratch = native.scratch();

        qvm::StopReport stop{};
        Outcome vm{};
        vm.regs = guest.run(in.regs, in.scratch, &vm.rip, &stop);
        vm.scratch = guest.scratch();

        std::string d;
        if (stop.kind != qvm::StopKind::None) {
            char why[256];
            qvm::format_stop(stop, why, sizeof why);
            d = std::string("  the machine stopped: ") + why + "\n";
        } else {
            d = differences(host, vm, undefined);
        }
        if (!d.empty()) {
            ++failures;
            ADD_FAILURE() << describe(f, in.regs, "host", "machine") << "  "
                          << (compat ? "32-bit " : "") << "state " << i << "\n"
                          << d;
        }
    }
}

TEST_P(NativeDiff, AgreesWithHost) {
    if (!native_->ok()) GTEST_SKIP() << native_->why();
    compare_form(*native_, *guest_, forms()[GetParam()], false);
}

// The forms valid outside 64-bit mode, in 32-bit code: on the host in
// compatibility mode, in the machine in protected mode.
class NativeDiff32 : public NativeDiff {
  protected:
    static void SetUpTestSuite() {
        NativeDiff::SetUpTestSuite();
        guest_->set_protected_mode(true);
    }
};

TEST_P(NativeDiff32, AgreesWithHost) {
    if (!native_->ok()) GTEST_SKIP() << native_->why();
    compare_form(*native_, *guest_, forms()[GetParam()], true);
}

std::string form_name(const ::testing::TestParamInfo<size_t>& p) {
    return forms()[p.param].name;
}

std::vector<size_t> long_mode_forms() {
    std::vector<size_t> v;
    for (size_t i = 0; i < form_count(); ++i)
        if (forms()[i].modes != Modes::ProtectedOnly) v.push_back(i);
    return v;
}

INSTANTIATE_TEST_SUITE_P(Forms, NativeDiff, ::testing::ValuesIn(long_mode_forms()), form_name);

std::vector<size_t> protected_mode_forms() {
    std::vector<size_t> v;
    for (size_t i = 0; i < form_count(); ++i)
        if (forms()[i].modes != Modes::LongOnly) v.push_back(i);
    return v;
}

INSTANTIATE_TEST_SUITE_P(Forms, NativeDiff32, ::testing::ValuesIn(protected_mode_forms()),
                         form_name);

} // namespace
} // namespace qvmdiff
