// A decoded block as one WebAssembly function with a handler's contract.
// The hottest forms are lowered inline (the Core is at a fixed address, so
// its registers, lazy flags and TLB are constant addresses); every other
// instruction runs on its generic executor exactly as run_generic runs it.
// Each lowered form changes the state in the order its specialised form
// does, and what the function holds in locals is written back before any
// exit (a fault in a slow path, a store into decoded code, an executor's
// event), so every exit leaves the interpreter's state.
#include "vm/cpu/access.h"
#include "vm/cpu/blocks.h"
#include "vm/cpu/chain.h"
#include "vm/cpu/core.h"
#include "vm/cpu/exec.h"
#include "vm/cpu/semantics.h"
#include "vm/jit/jit.h"
#include "vm/jit/wasm_emit.h"

// Compiled for size: it runs once per hot block, not per instruction.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((minsize)), apply_to = function)
#endif

namespace qvm {

namespace {

using namespace wasm;

// Addresses in the machine's linear memory, 32 bits in WebAssembly (a
// native build lowers only for its tests and never runs the result).
uint32_t addr(const void* p) {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p));
}
template <class F>
uint32_t index_of(F* f) {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(f));
}

// CF folded into RFLAGS from the core's lazy record, as the specialised
// inc and dec do: for one whose block did not make the record it follows.
void fold_carry(Core& c, const Instr&) {
    c.s.rflags = (c.s.rflags & ~rflags::cf) | lazy_carry(c.lf, c.s.rflags);
}

// The module's types, in this order.
enum : uint32_t { T_HANDLER, T_EXEC, T_READ, T_WRITE };

// Locals past the two parameters (the core and the instruction, both
// known here as constants): i64 temporaries, the pending lazy record, the
// sixteen registers, the instruction count at the region case's start,
// then i32.
enum : uint32_t {
    L_A = 2,
    L_B,
    L_R,
    L_LIN,
    L_PAGE,
    F_A,
    F_B,
    F_R,
    L_T1, // temporaries of the semantics' values, after L_R
    L_T2,
    L_T3,
    L_GPR,
    L_ICOUNT = L_GPR + 16,
    L_E,
    L_NEXT, // the region's case to run next
};
constexpr uint32_t i64_locals = L_E - L_A, i32_locals = 2;

// The lazy record the block's own code last made, held in F_A, F_B, F_R
// until something can see it (op None: not known here).
struct Pending {
    LazyOp op = LazyOp::None;
    unsigned bits = 0;
    bool operands = false; // a, b and cin are part of it (not for logic ops)
    bool dirty = false;    // not yet in the core
};

// Registers live in locals within a block: loaded from the core at their
// first use, written back (with the lazy record) before anything outside
// the function can see the state: every exit, every executor called, the
// block's end. The code is emitted in order, and every load of a register
// is emitted at the top level of the function (never inside a branch), so
// what is loaded and what is dirty is known here at each point.
class Lowering {
  public:
    Lowering(const Core& c, Writer& w, Mode m) : c_(c), w_(w), m64_(m == Mode::Long64) {}

    void instruction(const Instr& in, bool last) {
        if (!(in.flags & ifl::lock) && lowered(in, last)) return;
        generic(in);
    }

    // A region: the hot blocks reached from its first one through the links
    // the run loop made, in one function. Each block's code is a case of a
    // loop's dispatch on L_NEXT; a block's end goes on into the next case
    // under the chain's conditions (vm/cpu/chain.h), as the interpreter's
    // chain would, and leaves the function through its end marker
    // otherwise. The registers the region uses stay in
    // locals throughout: loaded once on entry, written back on every exit
    // (those it may write) and before every executor call.
    void prologue(const Block& first, uint16_t used, uint16_t written_anywhere,
                  unsigned first_case) {
        check_segments(first);
        pinned_ = used;
        pinned_dirty_ = written_anywhere;
        for (unsigned r = 0; r < 16; ++r)
            if (used & (1u << r)) fetch(r);
        load_at(op::i64_load, &c_.icount);
        w_.set(L_ICOUNT);
        w_.i32c(first_case);
        w_.set(L_NEXT);
    }
    // A region case of block x starts with the lazy record `known` (what
    // every block leading into it left in F_A, F_B, F_R and in the core;
    // op None when they differ or the case is the function's entry).
    // The case is a loop of its own, so that the block's branch back to its
    // start stays inside it.
    void block_begin(const Block& x, Pending known) {
        block_ = &x;
        loaded_ = pinned_;
        dirty_ = pinned_dirty_;
        flags_ = known;
        // An edge that hands the record on leaves it to the locals only.
        flags_.dirty = known.op != LazyOp::None;
        calls_ = false;
        w_.byte(op::loop);
        w_.byte(type_void);
        // The count the run loop's c.block starts at, for whatever reads
        // the clock within the block and for every exit; the edges count in
        // the local alone.
        store_at(op::i64_store, &c_.icount, L_ICOUNT);
    }
    // The end of block x, region case i of `cases` (the cases past the
    // region's n blocks are entries); starts[j] is the lazy record region
    // case j starts with. The lazy record it leaves.
    Pending block_end(const Block& x, const Block* const* region, const Pending* starts, unsigned n,
                      unsigned i, unsigned cases) {
        for (unsigned r = 0; r < 16; ++r)
            if (pinned_ & (1u << r)) fetch(r);
        // Anything held past what every case assumes goes to the core.
        for (unsigned r = 0; r < 16; ++r)
            if (dirty_ & ~pinned_dirty_ & (1u << r)) {
                w_.i32c(0);
                w_.get(L_GPR + r);
                w_.at(op::i64_store, gpr(r));
            }
        dirty_ &= pinned_dirty_;
        const Instr& last = x.ins()[x.count - 1];
        const Pending left = flags_;
        for (unsigned j = 0; j < n; ++j) {
            if (!successor(x, *region[j])) continue;
            // Into a case whose record is this one, the locals hand it on.
            const bool hand_on = left.op != LazyOp::None && same(starts[j], left);
            edge(x, *region[j], j, i, cases, !hand_on);
        }
        if (!(last.flags & ifl::ends_block)) store_rip(last.next);
        flush();
        flags_.dirty = false;
        set_block();
        const Instr& marker = x.ins()[x.count];
        w_.i32c(addr(&c_));
        w_.i32c(addr(&marker));
        load_at(op::i32_load, &marker.run);
        w_.byte(op::return_call_indirect);
        w_.u32(T_HANDLER);
        w_.u32(0);
        w_.byte(op::end);
        return left;
    }
    static bool same(const Pending& a, const Pending& b) {
        return a.op == b.op && a.bits == b.bits && a.operands == b.operands;
    }
    uint16_t used() const { return used_; }
    uint16_t wrote() const { return wrote_; }

    // Whether block s may follow x in the region: linked now, or x's own
    // branch back to its start (the link, made later, is checked then).
    static bool successor(const Block& x, const Block& s) {
        for (const Block::Link& l : x.link)
            if (l.to == &s) return true;
        // The target as any mode wraps it has these low bits.
        const Instr& last = x.ins()[x.count - 1];
        return &s == &x && (last.fn == jcc || last.fn == jmp_rel) &&
               (last.flags & ifl::ends_block) && ((last.next + last.imm - x.rip) & 0xffff) == 0;
    }

  private:
    // The chain's conditions as code for an edge of the region: each test
    // leaves an i32 and the tests are and-ed.
    struct ChainEmit {
        Lowering& l;
        unsigned tests = 0;
        template <chain::Cond K>
        bool holds(const Block& x, const Block& s) {
            return test(K, x, s);
        }
        enum Test { Never, Always, Emitted };
        // Emits the test of condition k (and-ed with those before it) unless
        // it is known here; false if it cannot hold.
        [[gnu::always_inline]] bool test(chain::Cond k, const Block& x, const Block& s) {
            const Test t = known(k, x, s);
            if (t == Emitted && ++tests > 1) l.w_.byte(op::i32_and);
            return t != Never;
        }
        [[gnu::always_inline]] Test known(chain::Cond k, const Block& x, const Block& s) {
            const Instr& last = x.ins()[x.count - 1];
            switch (k) {
            case chain::Cond::Rip:
                // A block that does not end in a branch has one RIP to go on to.
                if (!(last.flags & ifl::ends_block)) return s.rip == last.next ? Always : Never;
                l.field_is(&l.c_.s.rip, s.rip);
                return Emitted;
            case chain::Cond::Linked:
                l.linked(x, s);
                return Emitted;
            case chain::Cond::Budget:
                l.icount_plus(static_cast<uint64_t>(x.count) + s.count);
                l.load_at(op::i64_load, &l.c_.limit);
                l.w_.byte(op::i64_le_u);
                return Emitted;
            case chain::Cond::CodeIntact:
                // A block that calls nothing writes no decoded code: its
                // stores that could are the slow path's.
                if (!l.calls_) return Always;
                l.load_at(op::i32_load8_u, &l.c_.mem.code_written);
                l.w_.byte(op::i32_eqz);
                return Emitted;
            case chain::Cond::Depth:
                // An edge is a branch within the function: no stack grows.
                return Always;
            }
            return Always;
        }
        // The edges count in the local alone; the block the function leaves
        // from becomes c.block then.
        void count(unsigned n) {
            l.icount_plus(n);
            l.w_.set(L_ICOUNT);
        }
        void enter(const Block&) {}
    };

    // Whether one of x's links leads to s in this epoch. The run loop fills
    // a block's first link once and rewrites only the second, so a first
    // link to s stays one in the epoch it was made in. Either link found
    // valid for s is the one the interpreter takes (one RIP in one epoch is one
    // block).
    void linked(const Block& x, const Block& s) {
        const Block::Link& first = x.link[0];
        if (first.to == &s && first.rip == s.rip) return field_is(&c_.tlb.epoch, first.epoch);
        // A first link to another block never leads to s: the second alone.
        const unsigned from = first.to ? 1 : 0;
        for (unsigned k = from; k < 2; ++k) {
            const Block::Link& l = x.link[k];
            load_at(op::i32_load, &l.to);
            w_.i32c(addr(&s));
            w_.byte(op::i32_eq);
            load_at(op::i64_load, &l.epoch);
            load_at(op::i64_load, &c_.tlb.epoch);
            w_.byte(op::i64_eq);
            w_.byte(op::i32_and);
        }
        if (from == 0) w_.byte(op::i32_or);
    }

    // The count the region case started at, plus n.
    [[gnu::noinline]] void icount_plus(uint64_t n) {
        w_.get(L_ICOUNT);
        w_.i64c(n);
        w_.byte(op::i64_add);
    }
    // Whether a 64-bit field of the core holds v.
    [[gnu::noinline]] void field_is(const uint64_t* field, uint64_t v) {
        load_at(op::i64_load, field);
        w_.i64c(v);
        w_.byte(op::i64_eq);
    }

    // Into region case j after x (case i of `cases`) under the chain's
    // conditions, as the interpreter goes on into s; x is counted (s becomes
    // c.block when the function leaves from it).
    void edge(const Block& x, const Block& s, unsigned j, unsigned i, unsigned cases,
              bool flush_record) {
        ChainEmit e{*this};
        if (!chain::may_go_on(e, x, s)) {
            if (e.tests) w_.byte(op::drop);
            return;
        }
        if (e.tests == 0) w_.i32c(1);
        w_.byte(op::if_);
        w_.byte(type_void);
        chain::go_on(e, x, s);
        if (flush_record) flush_flags();
        // Within the if: the case's own loop is 1 deep, the case after it
        // (the end of the block that holds it) 2, the dispatch's loop
        // cases - i + 1. Forward cases are reached by branch, the others
        // through the dispatch.
        if (j == i) {
            w_.byte(op::br);
            w_.u32(1);
        } else if (j > i) {
            w_.byte(op::br);
            w_.u32(j - i + 1);
        } else {
            w_.i32c(j);
            w_.set(L_NEXT);
            w_.byte(op::br);
            w_.u32(cases - i + 1);
        }
        w_.byte(op::end);
    }

  private:
    const Core& c_;
    Writer& w_;
    const bool m64_; // the block is 64-bit code (else 32-bit or 16-bit)
    uint16_t loaded_ = 0, dirty_ = 0;
    uint16_t used_ = 0, wrote_ = 0;          // registers fetched or written anywhere
    uint16_t pinned_ = 0, pinned_dirty_ = 0; // what each region case starts with
    const Block* block_ = nullptr;           // the region case being lowered
    bool calls_ = false;                     // the case has called out
    Pending flags_;

    uint32_t gpr(unsigned r) const { return addr(&c_.s.gpr[r]); }

    void store_rip(uint64_t v) {
        w_.i32c(0);
        w_.i64c(v);
        w_.at(op::i64_store, addr(&c_.s.rip));
    }

    // A field of the core (or of a block) at its fixed address.
    void load_at(uint8_t opcode, const void* field) {
        w_.i32c(0);
        w_.at(opcode, addr(field));
    }
    void store_at(uint8_t opcode, const void* field, uint32_t local) {
        w_.i32c(0);
        w_.get(local);
        w_.at(opcode, addr(field));
    }

    // A call through the function table to a function of the given type.
    void call(uint32_t index, uint32_t type) {
        calls_ = true;
        w_.i32c(index);
        w_.byte(op::call_indirect);
        w_.u32(type);
        w_.u32(0);
    }

    // Writes what the locals hold to the core, leaving the bookkeeping
    // alone (for an exit inside a branch).
    void flush() {
        for (unsigned r = 0; r < 16; ++r)
            if (dirty_ & (1u << r)) {
                w_.i32c(0);
                w_.get(L_GPR + r);
                w_.at(op::i64_store, gpr(r));
            }
        flush_flags();
    }
    [[gnu::noinline]] void flush_flags() {
        if (!flags_.dirty) return;
        if (flags_.operands) {
            store_at(op::i64_store, &c_.lf.a, F_A);
            store_at(op::i64_store, &c_.lf.b, F_B);
            w_.i32c(0);
            w_.i32c(0);
            w_.at(op::i32_store8, addr(&c_.lf.cin));
        }
        store_at(op::i64_store, &c_.lf.res, F_R);
        w_.i32c(0);
        w_.i32c(static_cast<uint32_t>(flags_.op));
        w_.at(op::i32_store8, addr(&c_.lf.op));
        w_.i32c(0);
        w_.i32c(flags_.bits);
        w_.at(op::i32_store8, addr(&c_.lf.bits));
    }
    // The same at the top level: the core is then up to date.
    void write_back() {
        flush();
        dirty_ = 0;
        flags_.dirty = false;
    }

    // The block the function leaves from is the run loop's c.block (the
    // edges between a region's blocks leave it to the exits).
    void set_block() {
        w_.i32c(0);
        w_.i32c(addr(block_));
        w_.at(op::i32_store, addr(&c_.block));
    }

    // Leaves the function at in: RIP past it unless it is a branch (which
    // set RIP itself), as the handlers leave it.
    void leave(const Instr& in, bool set_rip) {
        flush();
        set_block();
        if (set_rip) store_rip(in.next);
        w_.i32c(addr(&in));
        w_.byte(op::return_);
    }

    // Leaves at in when a slow path returned false (it raised a fault).
    void leave_on_fault(const Instr& in, bool set_rip) {
        w_.byte(op::i32_eqz);
        w_.byte(op::if_);
        w_.byte(type_void);
        leave(in, set_rip);
        w_.byte(op::end);
    }

    // Leaves at in if an event is pending (a store of it hit decoded code).
    void check_events(const Instr& in, bool set_rip) {
        load_at(op::i32_load16_u, &c_.events);
        w_.byte(op::if_);
        w_.byte(type_void);
        leave(in, set_rip);
        w_.byte(op::end);
    }

    void call_executor(const Instr& in) {
        store_rip(in.next);
        w_.i32c(addr(&c_));
        w_.i32c(addr(&in));
        call(index_of(in.fn), T_EXEC);
    }

    // As run_generic: the executor sees the whole state and may change any.
    void generic(const Instr& in) {
        write_back();
        call_executor(in);
        check_events(in, false);
        loaded_ = 0;
        flags_ = Pending{};
    }

    void fetch(unsigned r) {
        used_ |= static_cast<uint16_t>(1u << r);
        if (loaded_ & (1u << r)) return;
        w_.i32c(0);
        w_.at(op::i64_load, gpr(r));
        w_.set(L_GPR + r);
        loaded_ |= static_cast<uint16_t>(1u << r);
    }
    void written(unsigned r) {
        used_ |= static_cast<uint16_t>(1u << r);
        wrote_ |= static_cast<uint16_t>(1u << r);
        loaded_ |= static_cast<uint16_t>(1u << r);
        dirty_ |= static_cast<uint16_t>(1u << r);
    }

    // Registers by size, as get_reg and set_reg.
    void read_reg(unsigned r, unsigned s) {
        const bool high = s == 1 && (r & high_byte);
        const unsigned g = high ? r & 3 : r;
        fetch(g);
        w_.get(L_GPR + g);
        if (high) {
            w_.i64c(8);
            w_.byte(op::i64_shr_u);
        }
        if (s == 4) {
            w_.byte(op::i32_wrap_i64);
            w_.byte(op::i64_extend_i32_u);
        } else if (s < 4) {
            w_.i64c(size_mask(s));
            w_.byte(op::i64_and);
        }
    }
    void write_reg(unsigned r, unsigned s, uint32_t local) {
        const bool high = s == 1 && (r & high_byte);
        const unsigned g = high ? r & 3 : r;
        if (s >= 4) {
            w_.get(local);
            if (s == 4) {
                w_.byte(op::i32_wrap_i64);
                w_.byte(op::i64_extend_i32_u);
            }
        } else {
            const uint64_t m = high ? 0xff00 : size_mask(s);
            fetch(g);
            w_.get(L_GPR + g);
            w_.i64c(~m);
            w_.byte(op::i64_and);
            w_.get(local);
            if (high) {
                w_.i64c(8);
                w_.byte(op::i64_shl);
            }
            w_.i64c(m);
            w_.byte(op::i64_and);
            w_.byte(op::i64_or);
        }
        w_.set(L_GPR + g);
        written(g);
    }
    void set_const(uint32_t local, uint64_t v) {
        w_.i64c(v);
        w_.set(local);
    }

    // The linear address of a memory operand into L_LIN: 64-bit addressing
    // through a segment whose base is 0 there, or a 32-bit address outside
    // 64-bit mode, where offset and linear address both wrap at 4 GiB so the
    // segment's base adds into the same sum; false for any other.
    bool address(const Instr& in) {
        if (!addressable(in)) return false;
        Emit e{*this};
        e.set(
            sem::linear(e, in, m64_, in.base != no_reg, in.index != no_reg, in.flags & ifl::riprel),
            L_LIN);
        return true;
    }
    bool addressable(const Instr& in) const {
        return m64_ ? in.asize == 8 && in.seg < FS : in.asize == 4;
    }
    // The offset at 64-bit address size (for a 32-bit one, its low half is
    // it) into L_A. Outside 64-bit mode the segment's base is a constant
    // (check_segments).
    void offset(const Instr& in) {
        Emit e{*this};
        const Emit::V a =
            sem::offset(e, in, in.base != no_reg, in.index != no_reg, in.flags & ifl::riprel);
        e.set(e.wrap(a, in.asize), L_A);
    }
    // The TLB slot of L_LIN: its offset in each column into L_E; then
    // whether an access of this kind of n bytes takes the fast path
    // (tlb_hit).
    void tlb_hit(Access acc, unsigned n) {
        w_.get(L_LIN);
        w_.i64c(page_shift);
        w_.byte(op::i64_shr_u);
        // tlb_index (a linear address outside 64-bit mode has no high half
        // to fold in), scaled to the columns' stride.
        if (m64_) {
            w_.tee(L_PAGE);
            w_.get(L_PAGE);
            w_.i64c(tlb_fold_shift);
            w_.byte(op::i64_shr_u);
            w_.byte(op::i64_add);
        }
        w_.byte(op::i32_wrap_i64);
        w_.i32c(tlb_hash_factor);
        w_.byte(op::i32_mul);
        w_.i32c(tlb_index_shift - tlb_stride_shift);
        w_.byte(op::i32_shr_u);
        w_.i32c((tlb_size - 1) << tlb_stride_shift);
        w_.byte(op::i32_and);
        w_.tee(L_E);
        w_.mem(op::i64_load, addr(tlb_tags(c_.tlb, acc)));
        w_.get(L_LIN);
        if (n > 1) {
            w_.i64c(n - 1);
            w_.byte(op::i64_add);
        }
        w_.i64c(~page_offset_mask);
        w_.byte(op::i64_and);
        w_.byte(op::i64_eq);
    }
    // L_LIN's host address, after a hit: its slot's addend (its low half is
    // the wasm address's) added.
    void host_pointer() {
        w_.get(L_E);
        w_.mem(op::i32_load, addr(c_.tlb.addend));
        w_.get(L_LIN);
        w_.byte(op::i32_wrap_i64);
        w_.byte(op::i32_add);
    }

    // n bytes at L_LIN into dst, zero-extended: read_lin (or, checked as a
    // write, read_lin_for_write); a fault leaves at in.
    void load(const Instr& in, unsigned n, bool for_write, uint32_t dst, bool branch = false) {
        static constexpr uint8_t loads[] = {op::i64_load8_u, op::i64_load16_u, op::i64_load32_u,
                                            op::i64_load};
        const Access acc = for_write ? Access::Write : Access::Read;
        tlb_hit(acc, n);
        w_.byte(op::if_);
        w_.byte(type_i64);
        host_pointer();
        w_.mem(loads[n == 1 ? 0 : n == 2 ? 1 : n == 4 ? 2 : 3], 0);
        w_.byte(op::else_);
        w_.i32c(addr(&c_));
        w_.get(L_LIN);
        w_.i32c(n);
        w_.i32c(static_cast<uint32_t>(acc));
        call(index_of(&read_slow), T_READ);
        leave_on_fault(in, !branch);
        load_at(op::i64_load, &c_.slow_read);
        w_.byte(op::end);
        w_.set(dst);
    }

    // The low n bytes of local v to L_LIN: write_lin; a fault leaves at in.
    // The caller checks the events once the instruction is done.
    void store(const Instr& in, unsigned n, uint32_t v, bool branch = false) {
        tlb_hit(Access::Write, n);
        w_.byte(op::if_);
        w_.byte(type_void);
        host_pointer();
        w_.get(v);
        w_.mem(n == 1   ? op::i64_store8
               : n == 2 ? op::i64_store16
               : n == 4 ? op::i64_store32
                        : op::i64_store,
               0);
        w_.byte(op::else_);
        w_.i32c(addr(&c_));
        w_.get(L_LIN);
        w_.i32c(n);
        w_.get(v);
        call(index_of(&write_slow), T_WRITE);
        leave_on_fault(in, !branch);
        w_.byte(op::end);
    }

    // The lazy record (logic ops: only what they record), kept in locals
    // until something can see it: L_A, L_B and L_R as the record's a, b
    // and res.
    void record(LazyOp lop, unsigned s, bool operands) {
        Emit e{*this};
        e.record(lop, s, Emit::local(L_A), Emit::local(L_B), Emit::local(L_R), e.k(0), operands);
    }

    // The back end of vm/cpu/semantics.h that emits: a value is a local, a
    // constant (written where it is used) or the result of an operation on
    // the wasm stack, in one word: its kind in the low bits, above them the
    // local, the constant's slot or the stack depth it is at. An operation
    // takes its operands in order from the stack's top or pushes them; a
    // use out of that order is a fault of the lowering, which then writes
    // no module (the block stays interpreted). Which uses come depends on
    // the forms alone, so the native tests (tests/vm/jit_forms_test.cpp)
    // see every one; vm.wasm leaves the checks out for its size.
    struct Emit {
        using V = uint32_t;
        using Bool = V; // an i32 on the stack
        enum : uint32_t { Local, Const, Stack, Field, kinds = 4 };

        Lowering& l;
        unsigned depth = 0;
        unsigned temps = 0; // locals let() has bound
        unsigned consts = 0;
        uint64_t constant[4] = {};

        static V local(uint32_t i) { return i * kinds + Local; }
        static uint32_t index(V v) { return v / kinds; }
        static bool on_stack(V v) { return v % kinds == Stack; }
        V k(uint64_t x, uint32_t kind = Const) {
            if (consts == 4) fail();
            constant[consts % 4] = x;
            return consts++ % 4 * kinds + kind;
        }
        // A field of the core at its fixed address.
        V field(const uint64_t* p) { return k(addr(p), Field); }

#if defined(__wasm__)
        static void fail() {}
#else
        void fail() {
            l.w_.fail();
        }
#endif
        V pushed() const {
            return (depth - 1) * kinds + Stack;
        }
        // v on the stack's top.
        [[gnu::noinline]] void top(V v) {
            if (v % kinds == Local) {
                l.w_.get(index(v));
                ++depth;
            } else if (v % kinds == Const) {
                l.w_.i64c(constant[index(v)]);
                ++depth;
            } else if (v % kinds == Field) {
                l.w_.i32c(0);
                l.w_.at(op::i64_load, static_cast<uint32_t>(constant[index(v)]));
                ++depth;
            } else if (index(v) + 1 != depth) {
                fail();
            }
        }
        [[gnu::noinline]] V unary(uint8_t opcode, V v) {
            top(v);
            l.w_.byte(opcode);
            return pushed();
        }
        [[gnu::noinline]] V with_const(uint8_t opcode, V v, uint64_t c) {
            top(v);
            l.w_.i64c(c);
            l.w_.byte(opcode);
            return pushed();
        }
        [[gnu::noinline]] V binary(uint8_t opcode, V x, V y, bool commutes = false) {
            if (on_stack(x) && on_stack(y)) {
                if (index(x) + 2 != depth || index(y) + 1 != depth) fail();
            } else if (on_stack(y)) {
                // y already pushed: x goes above it, which only an operation
                // that commutes allows.
                if (!commutes) fail();
                top(y);
                top(x);
            } else {
                top(x);
                top(y);
            }
            l.w_.byte(opcode);
            --depth;
            return pushed();
        }

        bool zero(V v) const {
            return v % kinds == Const && constant[index(v)] == 0;
        }
        V add(V x, V y) {
            return zero(y) ? x : zero(x) ? y : binary(op::i64_add, x, y, true);
        }
        V reg(unsigned r) {
            l.read_reg(r, 8);
            ++depth;
            return pushed();
        }
        V seg_base(unsigned s) {
            return k(l.c_.seg_base[s]);
        }
        V stack_mask(bool outside) {
            return k(outside ? ~l.c_.stack_mask : l.c_.stack_mask);
        }
        V mul(V x, V y) {
            return binary(op::i64_mul, x, y, true);
        }
        Bool ne(V x, V y) {
            return binary(op::i64_ne, x, y, true);
        }
        V widen(Bool x) {
            return unary(op::i64_extend_i32_u, x);
        }
        static constexpr bool has_mul_wide = false;

        V sub(V x, V y) {
            return binary(op::i64_sub, x, y);
        }
        V and_(V x, V y) {
            return binary(op::i64_and, x, y, true);
        }
        V or_(V x, V y) {
            return binary(op::i64_or, x, y, true);
        }
        V xor_(V x, V y) {
            return binary(op::i64_xor, x, y, true);
        }
        V shl(V v, unsigned n) {
            return n ? with_const(op::i64_shl, v, n) : v;
        }
        V shr(V v, unsigned n) {
            return n ? with_const(op::i64_shr_u, v, n) : v;
        }
        V sar(V v, unsigned n) {
            return n ? with_const(op::i64_shr_s, v, n) : v;
        }
        V sext(V v, unsigned s) {
            // i64.extend8_s, extend16_s, extend32_s.
            return s == 8 ? v : unary(s == 1 ? 0xc2 : s == 2 ? 0xc3 : 0xc4, v);
        }
        V wrap(V v, unsigned s) {
            return s < 8 ? with_const(op::i64_and, v, size_mask(s)) : v;
        }
        // Into local dst.
        [[gnu::noinline]] void set(V v, uint32_t dst) {
            top(v);
            l.w_.set(dst);
            --depth;
        }
        // The locals let() binds, in turn.
        static constexpr uint32_t temp[] = {L_R, L_T1, L_T2, L_T3};
        V let(V v) {
            if (!on_stack(v)) return v;
            if (temps == 4) fail();
            const uint32_t t = temp[temps++ % 4];
            set(v, t);
            return local(t);
        }
        void keep_carry() {
            l.keep_carry();
        }
        [[gnu::noinline]] void record(LazyOp lop, unsigned s, V a, V b, V r, V cin, bool operands) {
            if (operands) {
                set(a, F_A);
                set(b, F_B);
            }
            set(r, F_R);
            l.flags_ = {lop, s * 8, operands, true};
            if (zero(cin)) return;
            // A record with a carry-in (adc, sbb) goes to the core at once:
            // what the block holds pending has none.
            if (cin % kinds != Local) fail();
            l.flush_flags();
            l.store_at(op::i64_store8, &l.c_.lf.cin, index(cin));
            l.flags_ = Pending{};
        }
        // CF as 0 or 1, for adc and sbb.
        V carry_in() {
            l.carry_in();
            ++depth;
            return pushed();
        }

        // The pending record's fields, for record_condition and record_carry.
        static V res() {
            return local(F_R);
        }
        static V a() {
            return local(F_A);
        }
        static V b() {
            return local(F_B);
        }
        Bool is_zero(V v) {
            return unary(op::i64_eqz, v);
        }
        Bool sign(V v, unsigned bits) {
            top(with_const(op::i64_shr_u, v, bits - 1));
            l.w_.byte(op::i32_wrap_i64);
            l.w_.i32c(1);
            l.w_.byte(op::i32_and);
            return pushed();
        }
        Bool either(Bool x, Bool y) {
            if (!on_stack(x) || !on_stack(y) || index(x) + 2 != depth || index(y) + 1 != depth)
                fail();
            l.w_.byte(op::i32_or);
            --depth;
            return pushed();
        }
        Bool never() {
            l.w_.i32c(0);
            ++depth;
            return pushed();
        }
        Bool negate(Bool x) {
            return unary(op::i32_eqz, x);
        }
        Bool below(V x, V y, bool or_equal) {
            return binary(or_equal ? op::i64_le_u : op::i64_lt_u, x, y);
        }
        Bool less(V x, V y, bool or_equal) {
            return binary(or_equal ? op::i64_le_s : op::i64_lt_s, x, y);
        }
    };

    // The same over the core's lazy record.
    struct CoreRecord : Emit {
        V res() { return field(&l.c_.lf.res); }
        V a() { return field(&l.c_.lf.a); }
        V b() { return field(&l.c_.lf.b); }
    };

    // L_R = L_A op L_B at size s (both already within the size), with the
    // lazy record of its semantics.
    void alu(unsigned o, unsigned s) {
        Emit e{*this};
        const Emit::V r = sem::alu(e, o, s, Emit::local(L_A), Emit::local(L_B));
        if (r != Emit::local(L_R)) e.set(r, L_R);
    }

    // The E operand into dst at size s: a register or memory.
    bool read_e(const Instr& in, unsigned s, bool for_write, uint32_t dst) {
        if (!(in.flags & ifl::mem)) {
            read_reg(in.rm, s);
            w_.set(dst);
            return true;
        }
        if (!address(in)) return false;
        load(in, s, for_write, dst);
        return true;
    }

    // A result in local to the E operand: a register, or memory at L_LIN
    // (already there when a read of the operand computed it).
    bool write_e(const Instr& in, unsigned s, uint32_t local, bool addressed) {
        if (!(in.flags & ifl::mem)) {
            write_reg(in.rm, s, local);
            return true;
        }
        if (!addressed && !address(in)) return false;
        store(in, s, local);
        check_events(in, true);
        return true;
    }

    // imul's operands: E into L_B, the immediate or G into L_A.
    bool imul_operands(const Instr& in, unsigned s) {
        if (!read_e(in, s, false, L_B)) return false;
        if (in.fn == imul_gei) {
            set_const(L_A, in.imm);
        } else {
            read_reg(in.reg, s);
            w_.set(L_A);
        }
        return true;
    }

    // Whether the forms below can take the E operand at all.
    bool e_ok(const Instr& in) const {
        return !(in.flags & ifl::mem) || addressable(in);
    }

    // A slot of the stack (outside 64-bit mode the stack's size as
    // c.stack_mask says: SS's B bit, not known here): its linear address to
    // L_LIN, RSP pointing at it to L_B.
    void stack_slot(int64_t delta) {
        Emit e{*this};
        const sem::StackSlot<Emit> slot = sem::stack_slot(e, delta, m64_);
        e.set(slot.rsp, L_B);
        e.set(slot.lin, L_LIN);
    }

    // Outside 64-bit mode the segment bases and the stack mask are
    // constants of the code (as the core had them when it was lowered): a
    // function entered with others runs its first block interpreted, from
    // its own first handler. Only a segment load changes them, and that
    // leaves the block it is in.
    void check_segments(const Block& first) {
        if (m64_) return;
        load_at(op::i64_load, &c_.stack_mask);
        w_.i64c(c_.stack_mask);
        w_.byte(op::i64_ne);
        for (unsigned i = 0; i < 6; ++i) {
            load_at(op::i64_load, &c_.seg_base[i]);
            w_.i64c(c_.seg_base[i]);
            w_.byte(op::i64_ne);
            w_.byte(op::i32_or);
        }
        w_.byte(op::if_);
        w_.byte(type_void);
        w_.i32c(addr(&c_));
        w_.i32c(addr(first.ins()));
        w_.i32c(index_of(first.first));
        w_.byte(op::return_call_indirect);
        w_.u32(T_HANDLER);
        w_.u32(0);
        w_.byte(op::end);
    }

    // lazy_carry folded into RFLAGS from the core's record, inline for the
    // records that leave CF where it is, clear it or give it as a < b (a
    // compare), through fold_carry for the rest.
    void fold_carry_inline() {
        auto op_is = [&](LazyOp o) {
            w_.get(L_E);
            w_.i32c(static_cast<uint32_t>(o));
            w_.byte(op::i32_eq);
        };
        // When the condition on the stack holds: CF from the compare or
        // clear, and out of the block.
        auto set_cf = [&](bool from_compare) {
            w_.byte(op::if_);
            w_.byte(type_void);
            w_.i32c(0);
            load_at(op::i64_load, &c_.s.rflags);
            w_.i64c(~rflags::cf);
            w_.byte(op::i64_and);
            if (from_compare) {
                CoreRecord e{{*this}};
                e.top(record_carry(e, LazyOp::Sub, false));
                w_.byte(op::i64_extend_i32_u);
                w_.byte(op::i64_or);
            }
            w_.at(op::i64_store, addr(&c_.s.rflags));
            w_.byte(op::br);
            w_.u32(1);
            w_.byte(op::end);
        };
        w_.byte(op::block);
        w_.byte(type_void);
        load_at(op::i32_load8_u, &c_.lf.op);
        w_.set(L_E);
        op_is(LazyOp::None);
        op_is(LazyOp::Inc);
        w_.byte(op::i32_or);
        op_is(LazyOp::Dec);
        w_.byte(op::i32_or);
        w_.byte(op::br_if);
        w_.u32(0);
        op_is(LazyOp::Sub);
        load_at(op::i32_load8_u, &c_.lf.cin);
        w_.byte(op::i32_eqz);
        w_.byte(op::i32_and);
        set_cf(true);
        op_is(LazyOp::Logic);
        set_cf(false);
        w_.i32c(addr(&c_));
        w_.i32c(0);
        call(index_of(&fold_carry), T_EXEC);
        w_.byte(op::end);
    }

    // CF folded into RFLAGS (what inc and dec keep) from what this block
    // recorded, or from the core's record by fold_carry.
    void keep_carry() {
        const LazyOp k = flags_.op;
        if (k == LazyOp::None) {
            fold_carry_inline();
        } else if (carry_from_record(k)) {
            w_.i32c(0);
            load_at(op::i64_load, &c_.s.rflags);
            w_.i64c(~rflags::cf);
            w_.byte(op::i64_and);
            Emit e{*this};
            e.top(record_carry(e, k, false));
            w_.byte(op::i64_extend_i32_u);
            w_.byte(op::i64_or);
            w_.at(op::i64_store, addr(&c_.s.rflags));
        } else if (k != LazyOp::Inc && k != LazyOp::Dec) {
            flush_flags();
            flags_.dirty = false;
            w_.i32c(addr(&c_));
            w_.i32c(0);
            call(index_of(&fold_carry), T_EXEC);
        }
    }

    // CF as an i64 0 or 1 on the stack, folded into RFLAGS and read there.
    void carry_in() {
        keep_carry();
        load_at(op::i64_load, &c_.s.rflags);
        w_.i64c(rflags::cf);
        w_.byte(op::i64_and);
    }

    // A condition code from the flags this block recorded, on the stack as
    // an i32; can_test says beforehand whether it can.
    bool can_test(unsigned cc) const {
        return condition_from_record(flags_.op, cc);
    }
    void test(unsigned cc) {
        Emit e{*this};
        e.top(record_condition(e, flags_.op, flags_.bits, cc));
    }

    bool lowered(const Instr& in, bool last);
    bool lower_alu(const Instr& in);
    bool lower_move(const Instr& in);
    bool lower_stack(const Instr& in);
    bool lower_branch(const Instr& in);
    bool lower_other(const Instr& in);
};

bool Lowering::lowered(const Instr& in, bool last) {
    // Near branches at the mode's own operand size: 64-bit in 64-bit code,
    // 32-bit (targets wrapping at 4 GiB) outside it.
    if (in.flags & ifl::ends_block) return last && in.opsize == (m64_ ? 8 : 4) && lower_branch(in);
    if (!e_ok(in)) return false;
    return lower_alu(in) || lower_move(in) || lower_stack(in) || lower_other(in);
}

bool Lowering::lower_alu(const Instr& in) {
    const ExecFn f = in.fn;
    const unsigned s = in.opsize;
    const unsigned o = in.ext;
    if (f == alu_eg || f == alu_ei) {
        // E op= G or imm; a memory E is read as a write unless compared.
        if (!read_e(in, s, o != CMP, L_A)) return false;
        if (f == alu_eg) {
            read_reg(in.reg, s);
            w_.set(L_B);
        } else {
            set_const(L_B, in.imm & size_mask(s));
        }
        alu(o, s);
        return !sem::writes_result(o) || write_e(in, s, L_R, true);
    }
    if (f == alu_ge || f == alu_ai) {
        const unsigned g = f == alu_ai ? static_cast<unsigned>(RAX) : in.reg;
        if (f == alu_ge) {
            if (!read_e(in, s, false, L_B)) return false;
        } else {
            set_const(L_B, in.imm & size_mask(s));
        }
        read_reg(g, s);
        w_.set(L_A);
        alu(o, s);
        if (sem::writes_result(o)) write_reg(g, s, L_R);
        return true;
    }
    if (f == test_eg || f == test_ei) {
        if (!read_e(in, s, false, L_A)) return false;
        if (f == test_eg) {
            read_reg(in.reg, s);
            w_.set(L_B);
        } else {
            set_const(L_B, in.imm & size_mask(s));
        }
        alu(AND, s);
        return true;
    }
    if (f == shift_ei || f == shift_e1) {
        const unsigned count = f == shift_e1 ? 1u : sem::shift_count(s, in.imm);
        if (!sem::shift_has_form(o, count) || !read_e(in, s, true, L_A)) return false;
        Emit e{*this};
        return write_e(in, s, Emit::index(sem::shift(e, o, s, Emit::local(L_A), count)), true);
    }
    return false;
}

bool Lowering::lower_move(const Instr& in) {
    const ExecFn f = in.fn;
    const unsigned s = in.opsize;
    // A0-A3: the accumulator and memory at a constant offset, whose linear
    // address is a constant too where address() takes a segment's base as one.
    if ((f == mov_load_moffs || f == mov_store_moffs) && addressable(in)) {
        const uint64_t lin =
            m64_ ? in.imm : ((in.imm & 0xffffffffull) + c_.seg_base[in.seg]) & 0xffffffffull;
        if (f == mov_store_moffs) {
            read_reg(RAX, s);
            w_.set(L_A);
        }
        set_const(L_LIN, lin);
        if (f == mov_store_moffs) {
            store(in, s, L_A);
            check_events(in, true);
        } else {
            load(in, s, false, L_A);
            write_reg(RAX, s, L_A);
        }
        return true;
    }
    if (f == mov_eg) {
        read_reg(in.reg, s);
        w_.set(L_A);
        return write_e(in, s, L_A, false);
    }
    if (f == mov_ge) {
        if (!read_e(in, s, false, L_A)) return false;
        write_reg(in.reg, s, L_A);
        return true;
    }
    if (f == mov_ei) {
        set_const(L_A, in.imm & size_mask(s));
        return write_e(in, s, L_A, false);
    }
    if (f == mov_ri && (s == 4 || s == 8)) {
        set_const(L_A, in.imm);
        write_reg(in.reg, s, L_A);
        return true;
    }
    if (((f == movzx || f == movsx) && (s == 4 || s == 8)) || (f == movsxd && s == 8)) {
        const unsigned from = sem::extend_from(in.opcode, f == movsxd);
        if (!read_e(in, from, false, L_A)) return false;
        Emit e{*this};
        const Emit::V v = sem::extend(e, from, f != movzx, Emit::local(L_A));
        if (v != Emit::local(L_A)) e.set(v, L_A);
        write_reg(in.reg, s, L_A);
        return true;
    }
    if (f == lea && in.asize >= 4 && (s == 4 || s == 8)) {
        offset(in);
        write_reg(in.reg, s, L_A);
        return true;
    }
    return false;
}

// push and pop at the mode's own operand size: 64-bit in 64-bit mode,
// 32-bit outside it.
bool Lowering::lower_stack(const Instr& in) {
    const unsigned n = m64_ ? 8 : 4;
    if (in.opsize != n) return false;
    if (in.fn == push_r) {
        read_reg(in.reg, n);
        w_.set(L_A);
        stack_slot(-int64_t{n});
        store(in, n, L_A);
        write_reg(RSP, 8, L_B);
        check_events(in, true);
        return true;
    }
    if (in.fn == pop_r) {
        stack_slot(0);
        load(in, n, false, L_A);
        stack_slot(n);
        write_reg(RSP, 8, L_B);
        write_reg(in.reg, n, L_A);
        return true;
    }
    return false;
}

bool Lowering::lower_branch(const Instr& in) {
    const ExecFn f = in.fn;
    const uint64_t target = sem::near_target(in, m64_);
    if (f == jcc || f == jmp_rel || f == call_rel) {
        if (m64_ && !canonical(target)) return false;
    }
    if (f == jcc) {
        if (!can_test(in.ext)) return false;
        w_.i32c(0);
        w_.i64c(target);
        w_.i64c(in.next);
        test(in.ext);
        w_.byte(op::select);
        w_.at(op::i64_store, addr(&c_.s.rip));
        return true;
    }
    if (f == jmp_rel) {
        store_rip(target);
        return true;
    }
    if (f == call_rel) {
        set_const(L_A, in.next);
        stack_slot(-int64_t{in.opsize});
        store(in, in.opsize, L_A, true);
        write_reg(RSP, 8, L_B);
        store_rip(target);
        check_events(in, false);
        return true;
    }
    if (f == ret && in.opcode == 0xc3) {
        stack_slot(0);
        load(in, in.opsize, false, L_A, true);
        if (m64_) {
            // A target that is not canonical: the generic executor raises
            // the fault from the state as it was (nothing has changed yet).
            Emit e{*this};
            const Emit::V target = Emit::local(L_A);
            e.ne(canonical_form(e, target), target);
            w_.byte(op::if_);
            w_.byte(type_void);
            flush();
            set_block();
            call_executor(in);
            w_.i32c(addr(&in));
            w_.byte(op::return_);
            w_.byte(op::end);
        }
        stack_slot(in.opsize);
        write_reg(RSP, 8, L_B);
        store_at(op::i64_store, &c_.s.rip, L_A);
        return true;
    }
    return false;
}

bool Lowering::lower_other(const Instr& in) {
    const ExecFn f = in.fn;
    const unsigned s = in.opsize;
    const bool opreg = f == inc_r || f == dec_r; // 40-4F outside 64-bit mode
    if ((f == inc_e || f == dec_e || opreg) && !(in.flags & ifl::mem)) {
        const unsigned reg = opreg ? in.reg : in.rm;
        const bool dec = f == dec_e || f == dec_r;
        read_reg(reg, s);
        w_.set(L_A);
        Emit e{*this};
        write_reg(reg, s, Emit::index(sem::inc_dec(e, dec, s, Emit::local(L_A))));
        return true;
    }
    if (f == neg_e || f == not_e) {
        if (!read_e(in, s, true, L_A)) return false;
        Emit e{*this};
        const Emit::V a = Emit::local(L_A);
        const Emit::V r = f == neg_e ? sem::neg(e, s, a) : sem::complement(e, s, a);
        return write_e(in, s, Emit::index(r), true);
    }
    if (f == nop) return true;
    if (f == cbw || f == cwd) {
        // cbw/cwde/cdqe: the low half sign-extended; cwd/cdq/cqo: its sign
        // spread through RDX.
        read_reg(RAX, 8);
        if (f == cbw) {
            w_.byte(s == 2 ? 0xc2 : s == 4 ? 0xc3 : 0xc4); // i64.extend8/16/32_s
        } else {
            w_.i64c(sign_shift(s));
            w_.byte(op::i64_shl);
            w_.i64c(63);
            w_.byte(op::i64_shr_s);
        }
        w_.set(L_A);
        write_reg(f == cbw ? RAX : RDX, s, L_A);
        return true;
    }
    if (f == test_ai) {
        read_reg(RAX, s);
        w_.set(L_A);
        set_const(L_B, in.imm & size_mask(s));
        alu(AND, s);
        return true;
    }
    if (f == cmovcc && s >= 2) {
        if (!can_test(in.ext) || !read_e(in, s, false, L_A)) return false;
        w_.get(L_A);
        read_reg(in.reg, s);
        test(in.ext);
        w_.byte(op::select);
        w_.set(L_B);
        write_reg(in.reg, s, L_B);
        return true;
    }
    if (f == setcc) {
        if (!can_test(in.ext)) return false;
        test(in.ext);
        w_.byte(op::i64_extend_i32_u);
        w_.set(L_A);
        return write_e(in, 1, L_A, false);
    }
    if ((f == imul_ge || f == imul_gei) && (s == 4 || s == 8)) {
        if (!imul_operands(in, s)) return false;
        Emit e{*this};
        write_reg(in.reg, s, Emit::index(sem::imul(e, s, Emit::local(L_A), Emit::local(L_B))));
        return true;
    }
    return false;
}

void types(Writer& w) {
    static constexpr uint8_t section[] = {
        4,                                                            // types
        0x60, 2, type_i32, type_i32, 1,        type_i32,              // handler
        0x60, 2, type_i32, type_i32, 0,                               // executor
        0x60, 4, type_i32, type_i64, type_i32, type_i32, 1, type_i32, // read_slow
        0x60, 4, type_i32, type_i64, type_i32, type_i64, 1, type_i32, // write_slow
    };
    w.byte(1);
    w.u32(sizeof section);
    w.bytes(section, sizeof section);
}

void imports(Writer& w) {
    w.byte(2);
    const size_t len = w.hole();
    w.u32(2);
    w.name("env");
    w.name("memory");
    w.byte(2); // memory, no maximum, at least 0 pages
    w.byte(0);
    w.byte(0);
    w.name("env");
    w.name("table");
    w.byte(1); // table of funcref, no maximum, at least 0 entries
    w.byte(0x70);
    w.byte(0);
    w.byte(0);
    w.fill(len);
}

} // namespace

namespace {

// At most this many blocks in one region.
constexpr unsigned max_region = 24;

// The region of block b: b, then the blocks its links lead to in this epoch
// and theirs, breadth first (none across a page, whose other page the
// links do not vouch for).
unsigned gather(const Core& c, const Block& b, const Block** region, unsigned cap) {
    unsigned n = 0;
    region[n++] = &b;
    for (unsigned i = 0; i < n; ++i)
        for (const Block::Link& l : region[i]->link) {
            const Block* to = l.to;
            if (!to || l.epoch != c.tlb.epoch || to->mode != b.mode || to->rest_page != no_page)
                continue;
            bool known = false;
            for (unsigned k = 0; k < n; ++k) known = known || region[k] == to;
            if (!known && n < cap) region[n++] = to;
        }
    return n;
}

// One module of one function running the region's n blocks; used and
// wrote: the registers to keep in locals and those to write back on exit.
// How a region is lowered: the registers it keeps in locals and writes
// back, and the lazy record each block's case starts with.
struct Plan {
    uint16_t used = 0, wrote = 0;
    Pending start[max_region];
};

// One module of one function running the region's n blocks as cases of a
// loop's dispatch; with the block's ends' lazy records in `ends`. When the
// first block starts known, the function's entry is a case of its own
// (case n: the first block with nothing known) before the others.
size_t emit(const Core& c, const Block* const* region, unsigned n, const Plan& plan, Pending* ends,
            uint8_t* out, size_t cap, uint16_t* used_out, uint16_t* wrote_out) {
    Writer w(out, cap);
    static constexpr uint8_t header[] = {0, 'a', 's', 'm', 1, 0, 0, 0};
    w.bytes(header, sizeof header);
    types(w);
    imports(w);
    w.byte(3); // one function of the handler's type
    w.u32(2);
    w.u32(1);
    w.u32(T_HANDLER);
    w.byte(7); // exported as "0"
    const size_t exports = w.hole();
    w.u32(1);
    w.name("0");
    w.byte(0);
    w.u32(0);
    w.fill(exports);
    w.byte(10);
    const size_t code = w.hole();
    w.u32(1);
    const size_t body = w.hole();
    w.u32(2);
    w.u32(i64_locals);
    w.byte(type_i64);
    w.u32(i32_locals);
    w.byte(type_i32);
    Lowering lower(c, w, static_cast<Mode>(region[0]->mode));
    const bool entry_case = plan.start[0].op != LazyOp::None;
    const unsigned cases = n + (entry_case ? 1 : 0);
    lower.prologue(*region[0], plan.used, plan.wrote, entry_case ? n : 0);
    w.byte(op::loop);
    w.byte(type_void);
    for (unsigned i = 0; i < cases; ++i) {
        w.byte(op::block);
        w.byte(type_void);
    }
    w.get(L_NEXT);
    w.byte(0x0e); // br_table: case i is the end of the i-th innermost block
    w.u32(cases - 1);
    for (unsigned i = 0; i < cases; ++i) w.u32(i);
    for (unsigned i = 0; i < cases; ++i) {
        w.byte(op::end);
        const unsigned k = i < n ? i : 0;
        const Block& x = *region[k];
        const Instr* ins = x.ins();
        lower.block_begin(x, i < n ? plan.start[k] : Pending{});
        for (unsigned m = 0; m < x.count; ++m) lower.instruction(ins[m], m + 1 == x.count);
        const Pending left = lower.block_end(x, region, plan.start, n, i, cases);
        if (i < n) ends[k] = left;
    }
    w.byte(op::end);
    w.byte(op::unreachable);
    w.byte(op::end);
    w.fill(body);
    w.fill(code);
    *used_out = lower.used();
    *wrote_out = lower.wrote();
    return w.full() ? 0 : w.size();
}

// The lazy record block j of the region starts with: the one every block
// leading into it (by an edge) leaves, when they agree.
Pending inherited(const Block* const* region, unsigned n, const Pending* ends, unsigned j) {
    Pending known;
    bool first = true;
    for (unsigned i = 0; i < n; ++i) {
        if (!Lowering::successor(*region[i], *region[j])) continue;
        if (ends[i].op == LazyOp::None || (!first && !Lowering::same(ends[i], known)))
            return Pending{};
        known = ends[i];
        first = false;
    }
    return known;
}

} // namespace

size_t jit_lower(const Core& c, const Block& b, uint8_t* out, size_t cap) {
    const Block* region[max_region];
    unsigned n = gather(c, b, region, max_region);
    for (;;) {
        // A first pass with nothing kept finds the registers the region
        // touches and the lazy records its blocks leave; then the region
        // for real (again if what it kept grew).
        Plan plan;
        Pending ends[max_region];
        uint16_t used = 0, wrote = 0;
        size_t len = emit(c, region, n, plan, ends, out, cap, &used, &wrote);
        for (unsigned j = 0; j < n; ++j) plan.start[j] = inherited(region, n, ends, j);
        for (unsigned pass = 0; len != 0 && pass < 4; ++pass) {
            if (pass > 0 && (used & ~plan.used) == 0 && (wrote & ~plan.wrote) == 0) return len;
            plan.used |= used;
            plan.wrote |= wrote;
            Pending unused[max_region];
            len = emit(c, region, n, plan, unused, out, cap, &used, &wrote);
        }
        if (len != 0 && (used & ~plan.used) == 0 && (wrote & ~plan.wrote) == 0) return len;
        if (n == 1) return 0;
        n = 1; // too large: the block alone
    }
}

} // namespace qvm

#if defined(__clang__)
#pragma clang attribute pop
#endif
