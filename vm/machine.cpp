#include "vm/machine.h"

#include "vm/cpu/access.h"
#include "vm/cpu/decode.h"
#include "vm/cpu/dispatch.h"
#include "vm/cpu/interrupts.h"

namespace qvm {

namespace {

constexpr size_t slot_count = 1u << 16;

size_t code_map_bytes(uint64_t pages) {
    return pages + pages * (4096 >> code_line_shift) / 8;
}

void drop_blocks(Core& c) {
    BlockCache& b = c.blocks;
    if (!b.slots) return;
    for (uint64_t i = 0; i <= b.slot_mask; ++i) b.slots[i] = nullptr;
    b.arena_used = 0;
    ++b.flushes;
    jit_dropped(c);
    clear_code_marks(c.mem);
    c.mem.code_written = false;
}

// A block lies within one page (it stops at the page's end), so only the
// blocks of the pages whose decoded lines [pa, end) overlaps can hold bytes
// it overwrote: those are dropped with their pages' marks, the rest stay.
// The pages to drop are flagged in code_pages while the slots are walked.
void drop_blocks_written(Core& c, uint64_t pa, uint64_t end) {
    Memory& m = c.mem;
    if (!c.blocks.slots || !code_marked(m, pa, end)) return;
    constexpr uint8_t written = 2;
    for (uint64_t page = pa >> 12; page <= (end - 1) >> 12; ++page) {
        const uint64_t from = page << 12 > pa ? page << 12 : pa;
        const uint64_t to = (page + 1) << 12 < end ? (page + 1) << 12 : end;
        if (code_marked(m, from, to)) m.code_pages[page] = written;
    }
    BlockCache& b = c.blocks;
    bool kept = false;
    for (uint64_t i = 0; i <= b.slot_mask; ++i)
        for (Block** at = &b.slots[i]; *at;) {
            const uint64_t rest = (*at)->rest_page;
            if (m.code_pages[(*at)->paddr >> 12] == written ||
                (rest != no_page && m.code_pages[rest >> 12] == written)) {
                *at = (*at)->next;
            } else {
                at = &(*at)->next;
                kept = true;
            }
        }
    // Dropped blocks keep their arena space until it is all reclaimed,
    // which a write over every block's page (a new image) does at once.
    if (!kept) {
        drop_blocks(c);
    } else {
        for (uint64_t page = pa >> 12; page <= (end - 1) >> 12; ++page)
            if (m.code_pages[page] == written) clear_page_code_marks(m, page);
    }
    // The kept blocks' links may lead into dropped ones: a new epoch voids them.
    ++c.tlb.epoch;
}

uint64_t slot_of(uint64_t pa, uint8_t mode) {
    return (pa ^ (pa >> 13) ^ mode);
}

// The bytes of a faulting instruction of a block, for a report, from its
// physical address (and the page of its rest for one across pages).
unsigned report_bytes(Core& c, const Block& b, uint64_t pa, unsigned len, uint8_t* out) {
    if (len > 15) len = 15;
    for (unsigned i = 0; i < len; ++i) {
        uint64_t at = pa + i;
        if (b.rest_page != no_page && (at >> 12) != (b.paddr >> 12))
            at = b.rest_page + (at & 0xfff);
        out[i] = static_cast<uint8_t>(phys_read(c.mem, at, 1));
    }
    return len;
}

} // namespace

Machine::Machine(uint8_t* ram, uint64_t ram_bytes, PortBus* ports, void* cache, size_t cache_bytes)
    : core_{}, jit_{} {
    Core& c = core_;
    c.jit = &jit_;
    c.mem.ram = ram;
    c.mem.ram_bytes = ram_bytes;
    c.mem.pages = (ram_bytes + 4095) / 4096;
    c.ports = ports;
    c.s.rflags = rflags::fixed1;
    c.s.cr0 = cr0::et;
    c.s.pat = 0x0007040600070406ull;
    for (Segment& s : c.s.seg) s.limit = 0xffff;
    c.s.gdtr.limit = c.s.idtr.limit = 0xffff;
    c.breakpoint_stop = ~0ull;
    c.exact_icount = ~0ull;
    c.apic_base = apic_base_at_reset;
    c.dr6 = dr6_at_reset;
    c.dr7 = dr7_at_reset;
    tlb_flush(c.tlb);
    // The cache storage: the code marks, then the hash slots, then blocks.
    const size_t marks = code_map_bytes(c.mem.pages);
    const size_t slots = slot_count * sizeof(Block*);
    uint8_t* p = static_cast<uint8_t*>(cache);
    const uintptr_t align = (8 - (reinterpret_cast<uintptr_t>(p) & 7)) & 7;
    if (p && cache_bytes > align + marks + slots + 64 * 1024) {
        p += align;
        cache_bytes -= align;
        c.mem.code_pages = p;
        c.mem.code_lines = p + c.mem.pages;
        const size_t marks_rounded = (marks + 7) & ~static_cast<size_t>(7);
        c.blocks.slots = reinterpret_cast<Block**>(p + marks_rounded);
        c.blocks.slot_mask = slot_count - 1;
        c.blocks.arena = p + marks_rounded + slots;
        c.blocks.arena_bytes = cache_bytes - marks_rounded - slots;
        for (size_t i = 0; i < slot_count; ++i) c.blocks.slots[i] = nullptr;
        clear_code_marks(c.mem);
    }
    update_mode(c);
}

size_t Machine::cache_bytes_for(uint64_t ram_bytes) {
    const uint64_t pages = (ram_bytes + 4095) / 4096;
    return code_map_bytes(pages) + 8 + slot_count * sizeof(Block*) + (16u << 20);
}

CpuState Machine::cpu() const {
    CpuState s = core_.s;
    s.rflags = read_rflags(core_.s.rflags, core_.lf);
    return s;
}

void Machine::set_cpu(const CpuState& s) {
    core_.s = s;
    core_.s.rflags = (s.rflags & rflags::writable) | rflags::fixed1;
    core_.lf.op = LazyOp::None;
    core_.breakpoint_stop = ~0ull;
    core_.halted = core_.shadow = false;
    core_.irq_due = 0;
    tlb_flush(core_.tlb);
    update_mode(core_);
    tlb_flush(core_.tlb);
}

void Machine::connect_interrupts(InterruptLine* line) {
    core_.irq = line;
    core_.irq_due = 0;
}

void Machine::connect_mmio(MmioBus* devices) {
    core_.mmio = devices;
}

void Machine::use_generic_forms(bool on) {
    core_.generic_forms = on;
    drop_blocks(core_);
}

void Machine::use_jit(const JitHost* host, uint32_t threshold, uint8_t* buffer, size_t bytes) {
    Jit& j = jit_;
    j.host = host;
    j.threshold = threshold;
    j.buffer = buffer;
    j.buffer_bytes = bytes;
    drop_blocks(core_);
}

bool Machine::add_breakpoint(uint64_t rip) {
    Core& c = core_;
    if (at_breakpoint(c, rip)) return true;
    if (c.breakpoint_count == max_breakpoints) return false;
    c.breakpoints[c.breakpoint_count++] = rip;
    drop_blocks(c);
    return true;
}

void Machine::remove_breakpoint(uint64_t rip) {
    Core& c = core_;
    for (unsigned i = 0; i < c.breakpoint_count; ++i)
        if (c.breakpoints[i] == rip) {
            c.breakpoints[i] = c.breakpoints[--c.breakpoint_count];
            drop_blocks(c);
            return;
        }
}

void Machine::ram_written(uint64_t paddr, uint64_t len) {
    const uint64_t size = core_.mem.ram_bytes;
    if (paddr < size) drop_blocks_written(core_, paddr, len < size - paddr ? paddr + len : size);
    tlb_flush(core_.tlb);
}

namespace {

// Decodes the instruction at c.s.rip without the cache, fetching across a
// page boundary if needed. False after raising the fault (#PF on fetch,
// #UD, #GP for too long), with its bytes in r.
bool decode_uncached(Core& c, Instr& in, StopReport& r) {
    const uint64_t lin = (c.s.rip + c.seg_base[CS]) & c.lin_mask;
    uint8_t buf[15];
    uint64_t pa;
    if (!translate(c, lin, Access::Fetch, pa)) return false;
    const unsigned first = 4096 - static_cast<unsigned>(lin & 0xfff);
    const unsigned n1 = first < 15 ? first : 15;
    for (unsigned i = 0; i < n1; ++i) buf[i] = static_cast<uint8_t>(phys_read(c.mem, pa + i, 1));
    DecodeStatus st = decode(buf, n1, c.mode, in, !c.generic_forms);
    unsigned have = n1;
    if (st == DecodeStatus::NeedMore) {
        uint64_t pa2;
        const uint64_t lin2 = (lin + first) & c.lin_mask;
        if (!translate(c, lin2, Access::Fetch, pa2)) return false;
        for (unsigned i = n1; i < 15; ++i)
            buf[i] = static_cast<uint8_t>(phys_read(c.mem, pa2 + (i - n1), 1));
        have = 15;
        st = decode(buf, 15, c.mode, in, !c.generic_forms);
    }
    const unsigned len = in.len < have ? in.len : have;
    for (unsigned i = 0; i < len; ++i) r.bytes[i] = buf[i];
    r.byte_count = static_cast<uint8_t>(len);
    if (st == DecodeStatus::Ok) return true;
    // An opcode outside the table is the machine's limit: never delivered.
    if (st == DecodeStatus::TooLong)
        fault(c, vec::gp, 0);
    else
        refuse(c, vec::ud);
    return false;
}

// Decoded code now lies in [pa, pa + len), inside one page: stores into
// that page leave the TLB's fast path, from the first line decoded in it.
void holds_code(Core& c, uint64_t pa, unsigned len) {
    if (!c.mem.code_pages[pa >> 12]) tlb_drop_writes_to(c.tlb, pa & ~0xfffull);
    mark_code(c.mem, pa, len);
}

// Enters a block of count instructions decoded at pa (its last one running
// on into the page at rest, or no_page) from the current RIP and mode in
// the cache, unlinked, at the head of its slot.
Block* insert_block(Core& c, Block* blk, uint64_t pa, uint64_t rest, unsigned count) {
    blk->paddr = pa;
    blk->rest_page = rest;
    blk->rip = c.s.rip;
    blk->link[0].to = blk->link[1].to = nullptr;
    blk->count = static_cast<uint16_t>(count);
    blk->mode = static_cast<uint8_t>(c.mode);
    Block*& slot = c.blocks.slots[slot_of(pa, blk->mode) & c.blocks.slot_mask];
    blk->next = slot;
    slot = blk;
    ++c.blocks.built;
    return blk;
}

Block* build_block(Core& c, uint64_t pa) {
    BlockCache& b = c.blocks;
    const size_t header = sizeof(Block);
    const size_t need = header + (max_block + 1) * sizeof(Instr);
    if (b.arena_used + need > b.arena_bytes) drop_blocks(c);
    if (!ram_holds(c.mem, pa, 1)) return nullptr;
    Block* blk = reinterpret_cast<Block*>(b.arena + b.arena_used);
    Instr* ins = blk->ins();
    const uint64_t page_end = (pa & ~0xfffull) + 4096;
    const uint64_t end = page_end < c.mem.ram_bytes ? page_end : c.mem.ram_bytes;
    uint64_t at = pa;
    uint64_t rip = c.s.rip;
    unsigned n = 0;
    while (n < max_block && at < end) {
        Instr& in = ins[n];
        if (decode(c.mem.ram + at, static_cast<unsigned>(end - at), c.mode, in, !c.generic_forms) !=
            DecodeStatus::Ok)
            break;
        // An instruction that reads the clock (port I/O too) runs first in its
        // block, where the count of the blocks before is exact; so does one
        // at a breakpoint, where the run loop looks for it.
        if (n && ((in.flags & ifl::starts_block) || at_breakpoint(c, rip))) break;
        at += in.len;
        rip += in.len;
        in.next = rip;
        ++n;
        if (in.flags & ifl::ends_block) break;
    }
    if (n == 0) return nullptr;
    end_chain_after(ins[n - 1], ins[n], blk);
    jit_prepare(c, *blk);
    b.arena_used += (header + (n + 1) * sizeof(Instr) + 15) & ~static_cast<size_t>(15);
    holds_code(c, pa, static_cast<unsigned>(at - pa));
    return insert_block(c, blk, pa, no_page, n);
}

// The block of the instruction at pa that runs on into the page at rest
// (physical), decoded anew unless it is cached; nullptr if it is no whole
// instruction there (the uncached path then reports why).
Block* crossing_block(Core& c, uint64_t pa, uint64_t rest) {
    const uint8_t mode = static_cast<uint8_t>(c.mode);
    for (Block* b = c.blocks.slots[slot_of(pa, mode) & c.blocks.slot_mask]; b; b = b->next)
        if (b->paddr == pa && b->rest_page == rest && b->mode == mode && b->rip == c.s.rip)
            return b;
    const unsigned first = 4096 - static_cast<unsigned>(pa & 0xfff);
    if (first >= 15 || !ram_holds(c.mem, pa, first) || !ram_holds(c.mem, rest, 15 - first))
        return nullptr;
    uint8_t bytes[15];
    for (unsigned i = 0; i < first; ++i) bytes[i] = c.mem.ram[pa + i];
    for (unsigned i = first; i < 15; ++i) bytes[i] = c.mem.ram[rest + i - first];
    Instr in;
    if (decode(bytes, 15, c.mode, in, !c.generic_forms) != DecodeStatus::Ok || in.len <= first)
        return nullptr;
    BlockCache& b = c.blocks;
    const size_t size = (sizeof(Block) + 2 * sizeof(Instr) + 15) & ~static_cast<size_t>(15);
    if (b.arena_used + size > b.arena_bytes) drop_blocks(c);
    Block* blk = reinterpret_cast<Block*>(b.arena + b.arena_used);
    b.arena_used += size;
    in.next = c.s.rip + in.len;
    blk->ins()[0] = in;
    end_chain_after(in, blk->ins()[1], blk);
    blk->first = blk->ins()[0].run;
    blk->heat = 0;
    holds_code(c, pa, first);
    holds_code(c, rest, in.len - first);
    return insert_block(c, blk, pa, rest, 1);
}

// Whether the instruction at pa runs past the end of its page.
bool runs_past_page(Core& c, uint64_t pa) {
    const uint64_t end = (pa | 0xfff) + 1;
    if (end - pa >= 15 || !ram_holds(c.mem, pa, end - pa)) return false;
    Instr in;
    return decode(c.mem.ram + pa, static_cast<unsigned>(end - pa), c.mode, in, false) ==
           DecodeStatus::NeedMore;
}

// lin: the linear address of pa, for an instruction that runs past its page.
Block* find_block(Core& c, uint64_t pa, uint64_t lin) {
    const uint8_t mode = static_cast<uint8_t>(c.mode);
    Block* crossing = nullptr;
    for (Block* b = c.blocks.slots[slot_of(pa, mode) & c.blocks.slot_mask]; b; b = b->next)
        if (b->paddr == pa && b->mode == mode && b->rip == c.s.rip) {
            if (b->rest_page == no_page) return b;
            crossing = b;
        }
    if (!crossing) {
        if (Block* b = build_block(c, pa)) return b;
        if (!runs_past_page(c, pa)) return nullptr;
    }
    // The instruction needs the next page's translation anyway: a fault
    // here is the fetch's own, which the uncached path then raises again.
    const uint64_t next_page = ((lin | 0xfff) + 1) & c.lin_mask;
    uint64_t rest;
    if (!tlb_paddr(c.tlb, next_page, Access::Fetch, rest) &&
        !translate(c, next_page, Access::Fetch, rest))
        return nullptr;
    rest &= ~0xfffull;
    if (crossing && crossing->rest_page == rest) return crossing;
    return crossing_block(c, pa, rest);
}

} // namespace

StopReport Machine::step() {
    return execute(1, true);
}

StopReport Machine::run(uint64_t max_instructions) {
    return execute(max_instructions, false);
}

StopReport Machine::execute(uint64_t max_instructions, bool single) {
    Core& c = core_;
    StopReport r{};
    uint64_t limit = c.icount + max_instructions;
    c.events = 0;
    c.irq_due = 0;         // the front end may have given the devices input since
    Block* prev = nullptr; // the block that ran to its end just before
    // A fault the guest's IDT takes (RIP on its instruction): its handler
    // is next. The delivery counts against the budget as an instruction
    // would, so a handler that faults at once still ends the run.
    auto delivered = [&]() {
        if (!deliver_fault(c)) return false;
        --limit;
        c.events = 0;
        prev = nullptr;
        return true;
    };
    while (c.icount < limit) {
        // The one place interrupts are taken (vm/cpu/interrupts.h).
        const Boundary at = at_boundary(c, limit);
        if (at == Boundary::Again) {
            c.events = 0;
            prev = nullptr;
            continue;
        }
        if (at == Boundary::Stop) break;
        if (at == Boundary::Fault) {
            if (delivered()) continue;
            break;
        }
        // Every arrival at a breakpoint ends the run here, except where a
        // run resumes from its stop there (the first pass, with no block
        // before it, or a halted processor's wait there): so no block is
        // ever linked to a breakpoint's block, and no chain passes one.
        if (c.breakpoint_count && at_breakpoint(c, c.s.rip) &&
            (c.icount != c.breakpoint_stop || c.s.rip != c.breakpoint_stop_rip)) {
            c.stop = static_cast<uint8_t>(StopKind::Breakpoint);
            c.breakpoint_stop = c.icount;
            c.breakpoint_stop_rip = c.s.rip;
            break;
        }
        if (c.mem.code_written) {
            drop_blocks(c);
            prev = nullptr;
        }
        Block* blk = nullptr;
        uint64_t pa = 0;
        if (c.blocks.slots) {
            // The block that followed last time, if nothing has moved since.
            if (prev) {
                for (const Block::Link& l : prev->link)
                    if (l.to && l.rip == c.s.rip && l.epoch == c.tlb.epoch) blk = l.to;
            }
            if (!blk) {
                const uint64_t lin = (c.s.rip + c.seg_base[CS]) & c.lin_mask;
                if (!tlb_paddr(c.tlb, lin, Access::Fetch, pa) &&
                    !translate(c, lin, Access::Fetch, pa)) {
                    if (delivered()) continue;
                    break;
                }
                const uint64_t flushes = c.blocks.flushes;
                blk = find_block(c, pa, lin);
                if (blk && prev && flushes == c.blocks.flushes) {
                    Block::Link& l = prev->link[prev->link[0].to ? 1 : 0];
                    l = {c.s.rip, c.tlb.epoch, blk};
                }
            }
        }
        prev = nullptr;
        if (blk) {
            const Instr* ins = blk->ins();
            uint64_t n = blk->count;
            const Instr* p;
            if (n <= c.limit - c.icount) {
                // The block, and on into those linked after it while the
                // budget holds them whole: the chain counts the blocks it
                // left, the one it ends in is c.block.
                c.block = blk;
                c.chain_blocks = chain_limit;
                p = ins->run(c, ins);
                blk = c.block;
                ins = blk->ins();
                n = blk->count;
            } else {
                // The budget ends inside the block: its first n instructions
                // run as a chain of their own.
                n = c.limit - c.icount;
                for (uint64_t k = 0; k < n; ++k) c.partial[k] = ins[k];
                c.partial[0].run = blk->first; // never a compiled whole block
                end_chain_after(c.partial[n - 1], c.partial[n], nullptr);
                ins = c.partial;
                p = ins->run(c, ins);
            }
            if (p == ins + n) {
                // The end marker: the chain ran whole.
                c.icount += n;
                if (n == blk->count) prev = blk;
                continue;
            }
            const uint64_t i = static_cast<uint64_t>(p - ins);
            if (c.stop == static_cast<uint8_t>(StopKind::Fault)) {
                // A faulting instruction leaves RIP on itself.
                c.s.rip = p->next - p->len;
                c.icount += i;
                if (retry_alone(c)) {
                    prev = nullptr;
                    continue;
                }
                r.byte_count = static_cast<uint8_t>(
                    report_bytes(c, *blk, blk->paddr + (c.s.rip - blk->rip), p->len, r.bytes));
                if (delivered()) continue;
                break;
            }
            c.icount += i + 1;
            c.leave_block = 0;
            if (c.stop) break;
            continue;
        }
        // No cache, or an instruction across a page boundary or outside RAM.
        Instr* in = c.partial;
        const uint64_t rip = c.s.rip;
        c.exact_icount = c.icount; // alone: the clock is exact
        if (!decode_uncached(c, in[0], r)) {
            if (delivered()) continue;
            break;
        }
        in[0].next = rip + in[0].len;
        end_chain_after(in[0], in[1], nullptr);
        if (in->run(c, in) == in && c.stop == static_cast<uint8_t>(StopKind::Fault)) {
            c.s.rip = rip;
            if (delivered()) continue;
            break;
        }
        r.byte_count = 0;
        ++c.icount;
        c.leave_block = 0;
        if (c.stop) break;
    }
    if (c.stop) {
        r.kind = static_cast<StopKind>(c.stop);
        r.vector = c.vector;
        r.has_error_code = c.has_error_code;
        r.error_code = c.error_code;
        r.cr2 = c.s.cr2;
        if (r.kind != StopKind::Fault && r.kind != StopKind::TripleFault) r.byte_count = 0;
    } else {
        r.kind = single ? StopKind::None : StopKind::BudgetExhausted;
        r.byte_count = 0;
    }
    r.rip = c.s.rip;
    c.events = 0;
    return r;
}

} // namespace qvm
