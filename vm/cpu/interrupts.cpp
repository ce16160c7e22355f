// The IDT's gates, the stack switch through the TSS (RSP0..2, and the IST
// in long mode), the frame, the double-fault rules, iret, and ltr/str,
// which name the TSS.
#include "vm/cpu/interrupts.h"

#include "vm/cpu/exec.h"
#include "vm/cpu/operands.h"
#include "vm/cpu/segments.h"

namespace qvm {

namespace {

// System descriptor types: the descriptor's type field with S clear.
namespace sys {
constexpr unsigned tss_available = 0x9; // 32-bit, or 64-bit in long mode
constexpr unsigned tss_busy = 0xb;
constexpr unsigned task_gate = 0x5;
constexpr unsigned int_gate16 = 0x6;
constexpr unsigned trap_gate16 = 0x7;
constexpr unsigned int_gate = 0xe; // 32-bit, or 64-bit in long mode
constexpr unsigned trap_gate = 0xf;
} // namespace sys

// The TSS's stacks: RSP0..2 (ESP0..2 with SS0..2 after each in the 32-bit
// TSS) and IST1..7 in the 64-bit one.
constexpr unsigned tss_sp0 = 4;
constexpr unsigned tss32_stride = 8;
constexpr unsigned tss64_stride = 8;
constexpr unsigned tss_ist1 = 36;

// What an event's handler starts with cleared in RFLAGS (an interrupt gate
// clears IF too).
constexpr uint64_t cleared_on_entry = rflags::tf | rflags::nt | rflags::rf | rflags::vm;

// Contributory exceptions: two in a row, or one while delivering a #PF,
// are a double fault.
bool contributory(uint8_t v) {
    return v == vec::de || (v >= vec::ts && v <= vec::gp);
}

bool makes_double_fault(uint8_t first, uint8_t second) {
    if (contributory(first)) return contributory(second);
    if (first == vec::pf) return contributory(second) || second == vec::pf;
    return false;
}

unsigned dpl_of(uint16_t a) {
    return (a >> seg_attr::dpl_shift) & 3;
}
bool conforming(uint16_t a) {
    return (a & seg_attr::code) && (a & 4);
}
uint16_t attributes_of(uint64_t d) {
    return static_cast<uint16_t>((d >> 40) & 0xf0ff);
}
bool is_code(uint16_t a) {
    return (a & seg_attr::s) && (a & seg_attr::code);
}
bool is_writable_data(uint16_t a) {
    return (a & seg_attr::s) && !(a & seg_attr::code) && (a & seg_attr::writable);
}

Delivery raise(Core& c, uint8_t vector, uint32_t error) {
    fault(c, vector, error);
    return Delivery::Faulted;
}

// A descriptor read that fails on its selector carries EXT too.
Delivery descriptor_fault(Core& c, uint32_t ext) {
    if (c.vector != vec::pf) c.error_code |= ext;
    return Delivery::Faulted;
}

// A TSS field; #TS(TR) when it lies past the TSS's limit.
bool tss_read(Core& c, unsigned offset, unsigned n, uint32_t ext, uint64_t& v) {
    const Segment& tr = c.s.tr;
    if (offset + n - 1 > tr.limit) return fault(c, vec::ts, (tr.selector & 0xfffc) | ext);
    const Supervisor as_system(c);
    return read_lin(c, (tr.base + offset) & c.lin_mask, n, v);
}

// The stack a handler runs on and the frame pushed onto it.
struct Stack {
    Segment ss;
    uint64_t sp;
    uint64_t mask; // the stack pointer's width
    uint64_t ss_desc = 0, ss_lin = 0;
    bool load_ss = false;      // a new SS from the TSS (its accessed bit to set)
    bool load_null_ss = false; // long mode's null SS at the new level
};

// 32-bit protected mode's stack for a handler at new_cpl, from the TSS.
Delivery legacy_inner_stack(Core& c, unsigned new_cpl, uint32_t ext, Stack& st) {
    const unsigned at = tss_sp0 + tss32_stride * new_cpl;
    uint64_t esp, sel64;
    if (!tss_read(c, at, 4, ext, esp) || !tss_read(c, at + 4, 2, ext, sel64))
        return Delivery::Faulted;
    const uint16_t sel = static_cast<uint16_t>(sel64);
    const uint32_t err = (sel & 0xfffc) | ext;
    if ((sel & 0xfffc) == 0) return raise(c, vec::ts, ext);
    if (!read_descriptor(c, sel, st.ss_desc, st.ss_lin)) {
        // Outside the GDT, the new stack's selector is the TSS's fault.
        if (c.vector == vec::gp) return raise(c, vec::ts, err);
        return Delivery::Faulted;
    }
    const uint16_t a = attributes_of(st.ss_desc);
    if ((sel & 3) != new_cpl || dpl_of(a) != new_cpl || !is_writable_data(a))
        return raise(c, vec::ts, err);
    if (!(a & seg_attr::present)) return raise(c, vec::ss, err);
    st.ss = segment_from_descriptor(sel, st.ss_desc | desc_accessed);
    st.sp = esp;
    st.mask = (a & seg_attr::big) ? 0xffffffffull : 0xffffull;
    st.load_ss = true;
    return Delivery::Done;
}

// Pushes the frame, first word at the highest address; false after a fault.
bool push_frame(Core& c, Stack& st, unsigned new_cpl, const uint64_t* words, unsigned n,
                unsigned width) {
    const uint64_t base = c.s.efer & efer::lma ? 0 : st.ss.base;
    const bool was = c.supervisor;
    c.supervisor = new_cpl != 3;
    bool ok = true;
    uint64_t sp = st.sp;
    for (unsigned i = 0; i < n && ok; ++i) {
        sp = (sp - width) & st.mask;
        ok = write_lin(c, (base + sp) & c.lin_mask, width, words[i] & size_mask(width));
    }
    c.supervisor = was;
    st.sp = sp;
    return ok;
}

} // namespace

Delivery deliver(Core& c, uint8_t vector, Event kind, bool has_error, uint32_t error) {
    const uint32_t ext = kind == Event::Software ? 0 : 1;
    const bool lm = c.s.efer & efer::lma;
    const unsigned gate_bytes = lm ? 16 : 8;
    const uint32_t gate_err = vector * 8u + 2 + ext; // the IDT bit
    if (uint32_t{vector} * gate_bytes + gate_bytes - 1 > c.s.idtr.limit)
        return raise(c, vec::gp, gate_err);
    uint64_t lo, hi = 0;
    {
        const Supervisor as_system(c);
        const uint64_t at = c.s.idtr.base + uint64_t{vector} * gate_bytes;
        if (!read_lin(c, at & c.lin_mask, 8, lo)) return Delivery::Faulted;
        if (lm && !read_lin(c, (at + 8) & c.lin_mask, 8, hi)) return Delivery::Faulted;
    }
    const unsigned type = (lo >> 40) & 0x1f; // S is bit 4: a gate has it clear
    const bool gate32 = type == sys::int_gate || type == sys::trap_gate;
    const bool legacy_other =
        type == sys::task_gate || type == sys::int_gate16 || type == sys::trap_gate16;
    if (!gate32 && (lm || !legacy_other)) return raise(c, vec::gp, gate_err);
    if (kind == Event::Software && ((lo >> 45) & 3) < c.cpl) return raise(c, vec::gp, gate_err);
    if (!((lo >> 47) & 1)) return raise(c, vec::np, gate_err);
    if (!gate32) return Delivery::Unsupported;

    const uint16_t sel = static_cast<uint16_t>(lo >> 16);
    uint64_t target = (lo & 0xffff) | ((lo >> 32) & 0xffff0000);
    if (lm) target |= hi << 32;
    const unsigned ist = lm ? (lo >> 32) & 7 : 0;
    if ((sel & 0xfffc) == 0) return raise(c, vec::gp, ext);
    uint64_t d, d_lin;
    if (!read_descriptor(c, sel, d, d_lin)) return descriptor_fault(c, ext);
    const uint16_t a = attributes_of(d);
    const uint32_t sel_err = (sel & 0xfffc) | ext;
    if (!is_code(a) || dpl_of(a) > c.cpl) return raise(c, vec::gp, sel_err);
    if (!(a & seg_attr::present)) return raise(c, vec::np, sel_err);
    if (lm && (!(a & seg_attr::long_mode) || (a & seg_attr::big)))
        return raise(c, vec::gp, sel_err);
    if (lm && !canonical(target)) return raise(c, vec::gp, ext);
    const unsigned new_cpl = conforming(a) ? c.cpl : dpl_of(a);
    const bool inner = new_cpl < c.cpl;

    Stack st{c.s.seg[SS], c.s.gpr[RSP] & c.stack_mask, c.stack_mask};
    if (lm) {
        st.sp = c.s.gpr[RSP]; // all of it, even from compatibility mode
        if (ist || inner) {
            const unsigned at =
                ist ? tss_ist1 + tss64_stride * (ist - 1) : tss_sp0 + tss64_stride * new_cpl;
            if (!tss_read(c, at, 8, ext, st.sp)) return Delivery::Faulted;
            if (!canonical(st.sp)) return raise(c, vec::ss, ext);
        }
        // The frame starts 16-byte aligned. A change of stack (of privilege,
        // or to an IST stack) makes SS the null selector at the new level.
        st.sp &= ~15ull;
        st.mask = ~0ull;
        if (inner || ist) {
            st.ss = Segment{};
            st.ss.selector = static_cast<uint16_t>(new_cpl);
            st.ss.attributes = static_cast<uint16_t>(new_cpl << seg_attr::dpl_shift);
            st.load_null_ss = true;
        }
    } else if (inner) {
        const Delivery got = legacy_inner_stack(c, new_cpl, ext, st);
        if (got != Delivery::Done) return got;
    }

    const uint64_t flags = flags_now(c);
    uint64_t words[6];
    unsigned n = 0;
    if (lm || inner) {
        words[n++] = c.s.seg[SS].selector;
        words[n++] = c.s.gpr[RSP];
    }
    words[n++] = flags;
    words[n++] = c.s.seg[CS].selector;
    words[n++] = c.s.rip;
    if (has_error) words[n++] = error;
    if (!push_frame(c, st, new_cpl, words, n, lm ? 8 : 4)) return Delivery::Faulted;
    if (!mark_accessed(c, d, d_lin)) return Delivery::Faulted;
    if (st.load_ss && !mark_accessed(c, st.ss_desc, st.ss_lin)) return Delivery::Faulted;

    c.s.seg[CS] =
        segment_from_descriptor(static_cast<uint16_t>((sel & 0xfffc) | new_cpl), d | desc_accessed);
    if (st.load_ss || st.load_null_ss) c.s.seg[SS] = st.ss;
    c.s.gpr[RSP] = (c.s.gpr[RSP] & ~st.mask) | st.sp;
    c.s.rip = lm ? target : target & 0xffffffffull;
    uint64_t cleared = cleared_on_entry;
    if (type == sys::int_gate) cleared |= rflags::if_;
    c.s.rflags = flags & ~cleared;
    update_mode(c);
    c.leave_block = true;
    return Delivery::Done;
}

bool deliver_fault(Core& c) {
    if (c.refused || !idt_loaded(c.s)) return false;
    uint8_t v = c.vector;
    bool has = c.has_error_code;
    uint32_t err = c.error_code;
    for (;;) {
        c.stop = 0;
        const Delivery d = deliver(c, v, Event::Exception, has, err);
        if (d == Delivery::Done) return true;
        if (d == Delivery::Unsupported) {
            // Stopped with the exception its gate would have taken.
            return has ? refuse(c, v, err) : refuse(c, v);
        }
        if (v == vec::df) {
            c.stop = static_cast<uint8_t>(StopKind::TripleFault);
            return false;
        }
        if (makes_double_fault(v, c.vector)) {
            v = vec::df;
            has = true;
            err = 0;
        } else {
            v = c.vector;
            has = c.has_error_code;
            err = c.error_code;
        }
    }
}

Interrupt take_interrupt(Core& c) {
    c.irq->advance(clock(c));
    if (!(c.s.rflags & rflags::if_) || !c.irq->raised()) return Interrupt::None;
    const uint8_t vector = c.irq->acknowledge();
    c.halted = false;
    c.irq_due = 0; // another request may be waiting behind it
    switch (deliver(c, vector, Event::External, false, 0)) {
    case Delivery::Done:
        return Interrupt::Delivered;
    case Delivery::Unsupported:
        refuse(c, vector);
        return Interrupt::Faulted;
    default:
        return Interrupt::Faulted;
    }
}

bool retry_alone(Core& c) {
    if (!c.retry_exact) return false;
    c.retry_exact = false;
    c.stop = 0;
    c.exact_icount = c.icount;
    c.run_alone = true;
    return true;
}

Boundary boundary_events(Core& c, uint64_t& limit) {
    c.limit = limit;
    if (c.run_alone || (c.irq && c.shadow)) {
        c.run_alone = c.shadow = false;
        c.limit = c.icount + 1;
        return Boundary::Run;
    }
    if (!c.irq) return Boundary::Run;
    if (c.halted || clock(c) >= c.irq_due) {
        const Interrupt got = take_interrupt(c);
        if (got == Interrupt::Faulted) return Boundary::Fault;
        if (got == Interrupt::Delivered) {
            --limit;
            return Boundary::Again;
        }
        if (c.halted) {
            // Nothing to take: the clock skips to the next edge. The wait
            // spends the budget as the time it takes, so a front end that
            // paces its budgets paces the guest's time too, idle or busy;
            // a budget that runs out first ends the run still waiting.
            const uint64_t next = c.irq->next_change();
            if (next == ~0ull) {
                c.stop = static_cast<uint8_t>(StopKind::Halted);
                return Boundary::Stop;
            }
            const uint64_t left = limit - c.icount;
            const uint64_t now = clock(c);
            const uint64_t wait = next > now ? next - now : 1; // a wait always moves on
            const uint64_t spent = wait < left ? wait : left;
            c.idle += spent;
            limit -= spent;
            return Boundary::Again;
        }
        c.irq_due = c.irq->next_change();
    }
    limit_to_due(c);
    return Boundary::Run;
}

void software_interrupt(Core& c, uint8_t vector) {
    if (!idt_loaded(c.s)) {
        fault(c, vector);
        return;
    }
    if (deliver(c, vector, Event::Software, false, 0) == Delivery::Unsupported) refuse(c, vector);
}

void iret(Core& c, const Instr& in) {
    const unsigned w = in.opsize;
    const bool lm = c.s.efer & efer::lma;
    uint64_t rip, cs64, fl;
    if (!peek(c, w, 0, rip) || !peek(c, w, w, cs64) || !peek(c, w, 2 * w, fl)) return;
    const uint64_t flags = flags_now(c);
    const uint64_t iopl = (flags & rflags::iopl) >> 12;
    uint64_t writable = rflags::writable;
    if (c.cpl > 0) writable &= ~rflags::iopl;
    if (c.cpl > iopl) writable &= ~rflags::if_;
    writable &= size_mask(w);
    const uint64_t new_flags = (flags & ~writable) | (fl & writable) | rflags::fixed1;
    const uint16_t sel = static_cast<uint16_t>(cs64);
    if (!(c.s.cr0 & cr0::pe)) {
        drop(c, 3 * w);
        Segment& s = c.s.seg[CS];
        s.selector = sel;
        s.base = uint64_t{sel} << 4;
        c.s.rip = rip & 0xffff;
        c.s.rflags = new_flags;
        update_mode(c);
        c.leave_block = true;
        return;
    }
    // A return to another task or to virtual-8086 mode is not modelled.
    if (flags & rflags::nt) {
        if (lm)
            fault(c, vec::gp, 0);
        else
            refuse(c, vec::ud);
        return;
    }
    if (!lm && (fl & rflags::vm) && c.cpl == 0) {
        refuse(c, vec::ud);
        return;
    }
    const uint32_t err = sel & 0xfffc;
    if (err == 0) return (void)fault(c, vec::gp, 0);
    uint64_t d, d_lin;
    if (!read_descriptor(c, sel, d, d_lin)) return;
    const uint16_t a = attributes_of(d);
    const unsigned rpl = sel & 3;
    if (!is_code(a) || rpl < c.cpl) return (void)fault(c, vec::gp, err);
    if (conforming(a) ? dpl_of(a) > rpl : dpl_of(a) != rpl) return (void)fault(c, vec::gp, err);
    if (!(a & seg_attr::present)) return (void)fault(c, vec::np, err);
    if (lm && (a & seg_attr::long_mode) && (a & seg_attr::big)) return (void)fault(c, vec::gp, err);
    const bool to64 = lm && (a & seg_attr::long_mode);
    const bool outer = rpl > c.cpl;
    // 64-bit mode always pops SS:RSP; elsewhere only a return outwards does.
    const bool pops_stack = c.mode == Mode::Long64 || outer;
    Segment ss{};
    uint64_t sp = 0, ss_d = 0, ss_lin = 0, ss_mask = ~0ull;
    bool load_ss = false;
    if (pops_stack) {
        uint64_t ss64;
        if (!peek(c, w, 3 * w, sp) || !peek(c, w, 4 * w, ss64)) return;
        const uint16_t ssel = static_cast<uint16_t>(ss64);
        const uint32_t ss_err = ssel & 0xfffc;
        if (ss_err == 0) {
            // A null SS is only for 64-bit code outside ring 3.
            if (!to64 || rpl == 3) return (void)fault(c, vec::gp, 0);
            ss.selector = ssel;
            ss.attributes = static_cast<uint16_t>(rpl << seg_attr::dpl_shift);
        } else {
            if ((ssel & 3) != rpl) return (void)fault(c, vec::gp, ss_err);
            if (!read_descriptor(c, ssel, ss_d, ss_lin)) return;
            const uint16_t sa = attributes_of(ss_d);
            if (!is_writable_data(sa) || dpl_of(sa) != rpl) return (void)fault(c, vec::gp, ss_err);
            if (!(sa & seg_attr::present)) return (void)fault(c, vec::ss, ss_err);
            ss = segment_from_descriptor(ssel, ss_d | desc_accessed);
            load_ss = true;
            if (!to64) ss_mask = (sa & seg_attr::big) ? 0xffffffffull : 0xffffull;
        }
    }
    if (to64 && !canonical(rip)) return (void)fault(c, vec::gp, 0);
    if (!mark_accessed(c, d, d_lin)) return;
    if (load_ss && !mark_accessed(c, ss_d, ss_lin)) return;

    if (pops_stack) {
        c.s.seg[SS] = ss;
        c.s.gpr[RSP] = (c.s.gpr[RSP] & ~ss_mask) | (sp & ss_mask);
    } else {
        drop(c, 3 * w);
    }
    c.s.seg[CS] = segment_from_descriptor(sel, d | desc_accessed);
    c.s.rip = to64 ? rip : rip & 0xffffffffull;
    c.s.rflags = new_flags;
    if (new_flags & rflags::if_) interrupts_may_change(c);
    if (outer) {
        // Data segments the outer level may not use are left null.
        constexpr uint8_t data_segments[] = {ES, DS, FS, GS};
        for (const uint8_t s : data_segments) {
            const uint16_t sa = c.s.seg[s].attributes;
            if ((c.s.seg[s].selector & 0xfffc) && !conforming(sa) && dpl_of(sa) < rpl)
                c.s.seg[s] = Segment{};
        }
    }
    update_mode(c);
    c.leave_block = true;
}

void ltr(Core& c, const Instr& in) {
    if (!(c.s.cr0 & cr0::pe)) return (void)fault(c, vec::ud);
    if (c.cpl != 0) return (void)fault(c, vec::gp, 0);
    uint64_t v;
    if (!read_e(c, in, 2, v)) return;
    const uint16_t sel = static_cast<uint16_t>(v);
    const uint32_t err = sel & 0xfffc;
    if (err == 0) return (void)fault(c, vec::gp, 0);
    uint64_t d, lin, hi = 0;
    if (!read_descriptor(c, sel, d, lin)) return;
    // A 16-bit TSS is not modelled: its type is refused like any other.
    if (((d >> 40) & 0x1f) != sys::tss_available) return (void)fault(c, vec::gp, err);
    if (!((d >> 47) & 1)) return (void)fault(c, vec::np, err);
    const bool lm = c.s.efer & efer::lma;
    if (lm) {
        // The 64-bit TSS descriptor is 16 bytes: its base's upper half follows.
        if ((sel & 0xfff8) + 15u > c.s.gdtr.limit) return (void)fault(c, vec::gp, err);
        const Supervisor as_system(c);
        if (!read_lin(c, (lin + 8) & c.lin_mask, 8, hi)) return;
    }
    const uint64_t busy = d | (uint64_t{sys::tss_busy ^ sys::tss_available} << 40);
    {
        const Supervisor as_system(c);
        if (!write_lin(c, lin, 8, busy)) return;
    }
    Segment t = segment_from_descriptor(sel, busy);
    if (lm) t.base |= (hi & 0xffffffffull) << 32;
    c.s.tr = t;
}

// No LDT is modelled: lldt takes the null selector (no LDT), and refuses
// any other as the machine's limit.
void lldt(Core& c, const Instr& in) {
    if (!(c.s.cr0 & cr0::pe)) return (void)fault(c, vec::ud);
    if (c.cpl != 0) return (void)fault(c, vec::gp, 0);
    uint64_t v;
    if (!read_e(c, in, 2, v)) return;
    if ((v & 0xfffc) != 0) return (void)refuse(c, vec::ud);
    c.ldtr = static_cast<uint16_t>(v);
}

void sldt(Core& c, const Instr& in) {
    if (!(c.s.cr0 & cr0::pe)) return (void)fault(c, vec::ud);
    write_e(c, in, (in.flags & ifl::mem) ? 2 : in.opsize, c.ldtr);
}

void str(Core& c, const Instr& in) {
    if (!(c.s.cr0 & cr0::pe)) return (void)fault(c, vec::ud);
    write_e(c, in, (in.flags & ifl::mem) ? 2 : in.opsize, c.s.tr.selector);
}

} // namespace qvm
