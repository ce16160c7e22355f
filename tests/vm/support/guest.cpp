/*
 * Runs guest code on a Machine over RAM this object owns, with an editable copy of the processor
 * state beside it. The mode setters fill that copy; run() and step() load it into the machine,
 * execute and copy the result back, so edits to the state count from the next run. code() and
 * poke() write RAM directly and then report the range through ram_written().
 */
#include "guest.h"

#include <string.h>

namespace qvm_test {

using namespace qvm;

// The machine takes raw pointers into both buffers, so they get their final size first; without a
// cache it is given null and size 0.
Guest::Guest(bool with_cache) : ram_(ram_size, 0) {
    if (with_cache) cache_.resize(Machine::cache_bytes_for(ram_size));
    machine_ = std::make_unique<Machine>(ram_.data(), ram_.size(), nullptr,
                                         with_cache ? cache_.data() : nullptr, cache_.size());
    st_ = machine_->cpu();
}

void Guest::long_mode() {
    poke64(pml4_at, (pml4_at + 0x1000) | 0x7);  // PML4[0] -> PDPT, present, writable, user
    poke64(pml4_at + 0x1000, 0x0 | 0x80 | 0x7); // PDPT[0]: 1 GiB page at 0
    st_.cr0 = cr0::pe | cr0::et | cr0::pg | cr0::wp;
    st_.cr3 = pml4_at;
    st_.cr4 = cr4::pae;
    st_.efer = efer::lme | efer::lma;
    const uint16_t data = seg_attr::present | seg_attr::s | seg_attr::writable | seg_attr::accessed;
    // Sets every segment, CS included; the next statement then replaces CS with a 64-bit code
    // segment.
    for (Segment& s : st_.seg) s = Segment{0x10, data, 0xffffffff, 0};
    st_.seg[CS] = Segment{0x08, static_cast<uint16_t>(data | seg_attr::code | seg_attr::long_mode),
                          0xffffffff, 0};
    st_.rip = code_at;
    st_.gpr[RSP] = stack_top;
    st_.rflags = rflags::fixed1;
}

void Guest::protected_mode() {
    st_.cr0 = cr0::pe | cr0::et;
    st_.cr3 = st_.cr4 = 0;
    st_.efer = 0;
    const uint16_t data = seg_attr::present | seg_attr::s | seg_attr::writable |
                          seg_attr::accessed | seg_attr::big | seg_attr::granularity;
    for (Segment& s : st_.seg) s = Segment{0x18, data, 0xffffffff, 0};
    st_.seg[CS] = Segment{0x10, static_cast<uint16_t>(data | seg_attr::code), 0xffffffff, 0};
    st_.rip = code_at;
    st_.gpr[RSP] = stack_top;
    st_.rflags = rflags::fixed1;
}

void Guest::code(const std::vector<uint8_t>& bytes, uint64_t at) {
    size_t i = 0;
    for (uint8_t b : bytes) ram_[at + i++] = b;
    machine_->ram_written(at, bytes.size());
}

void Guest::poke(uint64_t pa, const void* p, size_t n) {
    memcpy(ram_.data() + pa, p, n);
    machine_->ram_written(pa, n);
}

uint64_t Guest::peek64(uint64_t pa) const {
    uint64_t v;
    memcpy(&v, ram_.data() + pa, 8);
    return v;
}

StopReport Guest::step(const std::vector<uint8_t>& bytes) {
    code(bytes);
    // code() reported only bytes, so the hlt placed after them needs its own report.
    ram_[code_at + bytes.size()] = 0xf4;
    machine_->ram_written(code_at + bytes.size(), 1);
    st_.rip = code_at;
    machine_->set_cpu(st_);
    const StopReport r = machine_->step();
    st_ = machine_->cpu();
    return r;
}

StopReport Guest::run(uint64_t max) {
    machine_->set_cpu(st_);
    const StopReport r = machine_->run(max);
    st_ = machine_->cpu();
    return r;
}

} // namespace qvm_test
