// Random inputs for a form: registers, flags and scratch memory drawn from a
// fixed-seed generator (so a failure reproduces), biased toward the values
// where flags change (zero, sign boundaries, single bits), then shaped by
// the form's Setup so the host never faults.
#pragma once

#include <stdint.h>

#include "tests/vm/diff/forms.h"
#include "tests/vm/diff/layout.h"

namespace qvmdiff {

class Rng {
  public:
    explicit Rng(uint64_t seed) : s_(seed) {}
    uint64_t next() {
        uint64_t z = (s_ += 0x9e3779b97f4a7c15);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9;
        z = (z ^ (z >> 27)) * 0x94d049bb133111eb;
        return z ^ (z >> 31);
    }
    uint64_t below(uint64_t n) { return next() % n; }

  private:
    uint64_t s_;
};

struct Input {
    Regs regs;
    uint8_t scratch[kScratchBytes];
};

// A seed per form name, so adding a form leaves the others' inputs alone.
uint64_t seed_of(const char* name);

// One value with a bias toward the edges of every operand width.
uint64_t interesting(Rng& rng);

// The flags an input starts with: the status flags and DF at random.
uint64_t random_flags(Rng& rng);

void make_input(const Form& f, Rng& rng, Input* in);

// The registers 32-bit code has: the low halves of the first eight, the
// rest zero.
Regs narrowed(const Regs& r);

} // namespace qvmdiff
