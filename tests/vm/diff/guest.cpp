#include "tests/vm/diff/guest.h"

#include <stdlib.h>
#include <string.h>

#include <initializer_list>

namespace qvmdiff {

namespace {

constexpr uint64_t kPresent = 1, kWritable = 2, kLarge = 0x80;
// Far more instructions than any form of the table retires.
constexpr uint64_t kProgramBudget = 10000;
constexpr uint64_t kPml4 = kGuestPageTables, kPdpt = kPml4 + 0x1000, kPd = kPml4 + 0x2000;

void put64(uint8_t* ram, uint64_t at, uint64_t v) {
    memcpy(ram + at, &v, 8);
}

// The first GiB identity-mapped with 2 MiB pages.
void write_page_tables(uint8_t* ram) {
    put64(ram, kPml4, kPdpt | kPresent | kWritable);
    put64(ram, kPdpt, kPd | kPresent | kWritable);
    for (uint64_t i = 0; i < 512; ++i)
        put64(ram, kPd + 8 * i, (i << 21) | kPresent | kWritable | kLarge);
}

qvm::Segment flat(uint16_t selector, uint16_t type_bits, uint16_t size_bits) {
    using namespace qvm::seg_attr;
    return {selector,
            static_cast<uint16_t>(present | s | accessed | writable | type_bits | size_bits |
                                  granularity),
            0xffffffff, 0};
}

} // namespace

Guest::Guest() {
    ram_ = static_cast<uint8_t*>(calloc(kGuestRamBytes, 1));
    write_page_tables(ram_);
    memcpy(ram_ + kGdtAddr, kFlatGdt, sizeof kFlatGdt);
    cache_ = static_cast<uint8_t*>(calloc(qvm::Machine::cache_bytes_for(kGuestRamBytes), 1));
    machine_ = new qvm::Machine(ram_, kGuestRamBytes, nullptr, cache_,
                                qvm::Machine::cache_bytes_for(kGuestRamBytes));
}

Guest::~Guest() {
    delete machine_;
    free(cache_);
    free(ram_);
}

qvm::CpuState Guest::long_mode_state(const Regs& in) {
    qvm::CpuState s{};
    memcpy(s.gpr, in.gpr, sizeof s.gpr);
    s.rflags = in.rflags;
    s.rip = kInsn;
    s.cr0 = qvm::cr0::pe | qvm::cr0::mp | qvm::cr0::et | qvm::cr0::ne | qvm::cr0::wp | qvm::cr0::pg;
    s.cr3 = kPml4;
    s.cr4 = qvm::cr4::pae;
    s.efer = qvm::efer::lme | qvm::efer::lma;
    s.seg[qvm::CS] = flat(0x08, qvm::seg_attr::code, qvm::seg_attr::long_mode);
    for (qvm::SegReg r : {qvm::ES, qvm::SS, qvm::DS, qvm::FS, qvm::GS})
        s.seg[r] = flat(0x10, 0, qvm::seg_attr::big);
    s.gdtr = {kGdtAddr, sizeof kFlatGdt - 1};
    s.idtr = qvm::idtr_at_reset; // no IDT: the form's closing int3 stops the run
    return s;
}

qvm::CpuState Guest::protected_mode_state(const Regs& in) {
    qvm::CpuState s = long_mode_state(in);
    s.cr0 = qvm::cr0::pe | qvm::cr0::et;
    s.cr3 = 0;
    s.cr4 = 0;
    s.efer = 0;
    s.seg[qvm::CS] = flat(0x18, qvm::seg_attr::code, qvm::seg_attr::big);
    return s;
}

void Guest::load(const uint8_t* bytes, size_t len) {
    memset(ram_ + kInsn, 0xcc, 0x400);
    memcpy(ram_ + kInsn, bytes, len);
    len_ = len;
    machine_->ram_written(kInsn, 0x400);
}

Regs Guest::run(const Regs& in, const uint8_t* scratch, uint64_t* rip_after,
                qvm::StopReport* stop) {
    // No instruction is ever fetched from the scratch area, so announcing
    // the write keeps the instruction's decoded block; its own bytes are
    // announced in load().
    memcpy(ram_ + kScratch, scratch, kScratchBytes);
    machine_->ram_written(kScratch, kScratchBytes);
    machine_->set_cpu(protected_mode_ ? protected_mode_state(in) : long_mode_state(in));
    // The instruction runs in blocks from the decoded-block cache, as the
    // machine boots images, until the int3 filling the bytes after it (or
    // at the taken-branch pad) stops the run there.
    *stop = machine_->run(kProgramBudget);
    const bool at_pad = stop->rip == kInsn + len_ || stop->rip == kInsn + len_ + kBranchDisp;
    if (stop->kind == qvm::StopKind::Fault && stop->vector == qvm::vec::bp && at_pad) {
        *rip_after = stop->rip;
        *stop = qvm::StopReport{};
    } else {
        *rip_after = machine_->cpu().rip;
    }
    const qvm::CpuState s = machine_->cpu();
    Regs out;
    out.rflags = s.rflags;
    memcpy(out.gpr, s.gpr, sizeof out.gpr);
    return out;
}

} // namespace qvmdiff
