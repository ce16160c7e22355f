#include "vm/machine.h"

namespace qvm {

Machine::Machine(uint8_t* ram, uint64_t ram_bytes, PortBus* ports, void*, size_t) : core_{} {
    core_.mem.ram = ram;
    core_.mem.ram_bytes = ram_bytes;
    core_.ports = ports;
    core_.s.rflags = rflags::fixed1;
}

size_t Machine::cache_bytes_for(uint64_t) {
    return 0;
}

CpuState Machine::cpu() const {
    return core_.s;
}

void Machine::set_cpu(const CpuState& s) {
    core_.s = s;
    core_.s.rflags = (s.rflags & rflags::writable) | rflags::fixed1;
}

StopReport Machine::step() {
    StopReport r{};
    r.kind = StopKind::Fault;
    r.vector = vec::ud;
    r.rip = core_.s.rip;
    return r;
}

StopReport Machine::run(uint64_t max_instructions) {
    if (max_instructions == 0) {
        StopReport r{};
        r.kind = StopKind::BudgetExhausted;
        r.rip = core_.s.rip;
        return r;
    }
    return step();
}

void Machine::ram_written(uint64_t, uint64_t) {}

} // namespace qvm
