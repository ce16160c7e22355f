// Host form of the arch layer. Port I/O is recorded, the UART is always ready
// (unless a test asks otherwise), halting throws, and the two surfaces are
// anonymous mappings at the very addresses the kernel uses on the machine.
#include "arch/host.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>

#include <utility>

#include "arch/arch.h"
#include "boot/memlayout.h"

namespace {

constexpr uint16_t COM1_DATA = 0x3F8;
constexpr uint16_t COM1_LSR = 0x3FD;
constexpr uint8_t LSR_THR_EMPTY = 0x20;

std::vector<arch::host::PortEvent> g_log;
unsigned g_lsr_busy = 0;
uint64_t g_delays = 0, g_pauses = 0, g_halts = 0;
std::function<void()> g_delay_observer;

// The bound is tested before the append, so the log stops at exactly 2^20 entries. Until reset()
// empties it, each further port access throws again.
void record(const arch::host::PortEvent& e) {
    if (g_log.size() >= arch::host::PORT_LOG_LIMIT)
        throw arch::host::RecordingFull("host arch: port log full: the code under test polls "
                                        "or writes a port without end");
    g_log.push_back(e);
}

void map_fixed(uintptr_t base, size_t bytes) {
    void* want = reinterpret_cast<void*>(base);
    // MAP_FIXED_NOREPLACE refuses an address range already in use instead of silently replacing
    // it. A kernel that does not know the flag may return some other address, so the result is
    // compared with the wanted one, not just with MAP_FAILED.
    void* got = mmap(want, bytes, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
    if (got != want) {
        fprintf(stderr, "host arch: cannot map surface at %#lx\n", (unsigned long)base);
        abort();
    }
}

// Runs before any test: the surfaces must exist before the first draw.
__attribute__((constructor)) void map_surfaces() {
    // Rounds up to whole 4096-byte pages: 4096 stays 4096, 4097 becomes 8192.
    constexpr size_t bytes = (MEM_SURFACE_BYTES + 4095) & ~size_t{4095};
    map_fixed(MEM_FRAMEBUFFER, bytes);
    map_fixed(MEM_BACKDROP, bytes);
}

} // namespace

namespace arch {

uint8_t inb(uint16_t port) {
    uint8_t value = 0xFF;
    if (port == COM1_LSR) {
        // Only status reads use up the busy count. After set_lsr_busy_reads(2), two reads return 0
        // and the third returns 0x20.
        value = g_lsr_busy ? 0 : LSR_THR_EMPTY;
        if (g_lsr_busy) --g_lsr_busy;
    }
    // Busy reads are logged too, which is how a poll that never ends reaches the log's bound.
    record({host::PortOp::In, port, value});
    return value;
}

void outb(uint16_t port, uint8_t value) {
    record({host::PortOp::Out, port, value});
}

void pause() {
    if (++g_pauses > host::PAUSE_LIMIT)
        throw host::RecordingFull("host arch: spin-wait without end (pause count past its bound)");
}

void halt_forever() {
    // Counted before the throw, so halt_count() already includes this halt when a test catches
    // Halted.
    ++g_halts;
    throw host::Halted{};
}

bool compare_exchange_byte(volatile uint8_t* cell, uint8_t expected, uint8_t desired) {
    // On failure the builtin writes the byte it found into expected, which is this function's own
    // copy, so the caller learns only true or false. The false argument asks for the strong form,
    // which does not fail while the values match.
    return __atomic_compare_exchange_n(cell, &expected, desired, false, __ATOMIC_SEQ_CST,
                                       __ATOMIC_SEQ_CST);
}

void note_busy_delay() {
    ++g_delays;
    if (g_delay_observer) g_delay_observer();
}

} // namespace arch

namespace arch::host {

const std::vector<PortEvent>& port_log() {
    return g_log;
}

std::string serial_bytes() {
    std::string out;
    for (const PortEvent& e : g_log)
        if (e.op == PortOp::Out && e.port == COM1_DATA) out.push_back(static_cast<char>(e.value));
    return out;
}

void set_lsr_busy_reads(unsigned n) {
    g_lsr_busy = n;
}
uint64_t busy_delay_count() {
    return g_delays;
}
uint64_t pause_count() {
    return g_pauses;
}
uint64_t halt_count() {
    return g_halts;
}

void set_busy_delay_observer(std::function<void()> observer) {
    g_delay_observer = std::move(observer);
}

// Also drops busy reads not yet used up. The surfaces keep their pixels; fill_surfaces() is the
// call that overwrites them.
void reset() {
    g_log.clear();
    g_lsr_busy = 0;
    g_delays = g_pauses = g_halts = 0;
    g_delay_observer = nullptr;
}

void fill_surfaces(uint8_t value) {
    memset(reinterpret_cast<void*>(MEM_FRAMEBUFFER), value, MEM_SURFACE_BYTES);
    memset(reinterpret_cast<void*>(MEM_BACKDROP), value, MEM_SURFACE_BYTES);
}

} // namespace arch::host
