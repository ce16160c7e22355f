// When a chain of decoded blocks goes on from block x into block s, the
// block one of x's links leads to, written once for the interpreter's
// block-end marker (it tests the conditions now) and for the JIT's edges
// between a region's blocks (it emits them). The conditions are data: a
// back end B gives each its meaning through
//   holds<Cond>(x, s)  whether it holds now, or: emits its test, and
//                      returns false only when it cannot hold (the edge is
//                      then never taken)
//   count(n)           the n instructions of x counted
//   enter(s)           s the block the chain is in
//
// What needs no test here: an executor that raises an event (an interrupt,
// a fault, a changed mode, a stop) returns its own instruction and never
// reaches the block's end; a block stops before a breakpoint's RIP, so
// none is inside x; a page-table change moves the TLB's epoch, which the
// link checks.
#pragma once

#include <stdint.h>

#include "vm/cpu/blocks.h"

namespace qvm {

namespace chain {

enum class Cond : uint8_t {
    Rip,        // RIP is s's (a link's RIP is always its block's)
    Linked,     // one of x's links leads to s in the TLB's current epoch
    Budget,     // the budget holds x and s whole, from x's start
    CodeIntact, // no guest store has written decoded code
    Depth,      // the chain may grow (a bound on the interpreter's stack)
};

// The conditions, in the order the interpreter tests them: the one that
// picks the link first.
template <Cond... K>
struct Conditions {
    template <class B>
    __attribute__((always_inline)) static bool hold(B& b, const Block& x, const Block& s) {
        return (b.template holds<K>(x, s) && ...);
    }
};
using conditions = Conditions<Cond::Rip, Cond::Linked, Cond::Budget, Cond::CodeIntact, Cond::Depth>;

#define QVM_CHAIN __attribute__((always_inline)) inline

template <class B>
QVM_CHAIN bool may_go_on(B& b, const Block& x, const Block& s) {
    return conditions::hold(b, x, s);
}

template <class B, class S>
QVM_CHAIN void go_on(B& b, const Block& x, S& s) {
    b.count(x.count);
    b.enter(s);
}

#undef QVM_CHAIN

} // namespace chain

} // namespace qvm
