// The machine as a WebAssembly module for the page's worker (web/vm.js):
// one machine per module instance, guest RAM in linear memory. A restart or
// another image is a fresh instance, so nothing here is ever torn down.
//
// Exported calls, all plain integers and linear-memory offsets:
//   qvm_ram() / qvm_ram_bytes()          where guest RAM starts, its size
//   qvm_max_image_bytes()                the largest image file qvm_load takes
//   qvm_load(image, size) -> 0 | 1       boots a PVH image; 1: refused
//   qvm_message()                        the loader's refusal, NUL-terminated
//   qvm_run(n) -> stop                   one of web/vm.js's Stop (stop_codes.h); n of
//                                        the machine's time (a wait in hlt spends it)
//   qvm_waiting() -> 0 | 1               the halt was hlt with IF set: an interrupt
//                                        (COM1's input) can still wake it
//   qvm_breakpoint_add(rip) -> 0 | 1     stop before the instruction at RIP; 0: all taken
//   qvm_breakpoint_remove(rip)
//   qvm_instructions()                   retired so far
//   qvm_clock()                          the machine's time in ns: the instructions
//                                        retired and the time hlt waited
//   qvm_serial_pending/data/clear        COM1 bytes since the last clear
//   qvm_serial_receive(bytes, n) -> m    bytes for COM1 to receive; m of them fitted
//   qvm_serial_listening() -> 0 | 1      the guest reads COM1's input
//   qvm_command_line(text) -> 0 | 1      the loaded image's command line; 1: too long
//   qvm_stop_text()                      why the machine stopped, in words
//   qvm_jit_threshold(n)                 block entries before a block is compiled
//                                        (0: never); before qvm_load
//   qvm_jit_blocks()                     blocks compiled so far
//   qvm_cpu_state() / qvm_stop_state()   snapshots as 64-bit words, named by
//   qvm_cpu_state_names() / ..._names()  the space-separated words there
#include <stddef.h>
#include <stdint.h>

#include "vm/cpu/state.h"
#include "vm/devices/display.h"
#include "vm/devices/platform_ports.h"
#include "vm/loader/pvh.h"
#include "vm/loader/start_info.h"
#include "vm/machine.h"

// Generated from web/vm.js by web/CMakeLists.txt.
#include "stop_codes.h"

// Placement new without the C++ library (the core needs no heap).
inline void* operator new(size_t, void* where) noexcept {
    return where;
}

namespace {

constexpr uint64_t RAM_BYTES = uint64_t{128} << 20;
constexpr size_t WASM_PAGE = 65536;
// COM1 bytes held between two drains by the worker; the guest never waits
// for the page, so bytes beyond this within one slice are counted, not kept.
constexpr size_t SERIAL_BYTES = size_t{1} << 20;
constexpr size_t MESSAGE_BYTES = 256;

static_assert(qvm::DISPLAY_BASE + qvm::DISPLAY_BYTES <= RAM_BYTES, "the display lies in RAM");

alignas(4096) uint8_t guest_ram[RAM_BYTES];
// The devices and the machine are built in place on first use: a static
// object with a vtable would be constant-initialised into the module's data,
// zero-filled output queues and all, and so into the file.
alignas(qvm::PlatformPorts) unsigned char ports_storage[sizeof(qvm::PlatformPorts)];
qvm::PlatformPorts* ports = nullptr;
alignas(qvm::Machine) unsigned char machine_storage[sizeof(qvm::Machine)];
qvm::Machine* machine = nullptr;

uint8_t serial[SERIAL_BYTES];
size_t serial_count = 0;
uint64_t serial_lost = 0;

// Entries of a decoded block before it is compiled to WebAssembly.
uint32_t jit_threshold = 1000;

// The page's glue (web/vm.js) compiles and installs what the JIT emits.
extern "C" __attribute__((import_module("env"), import_name("qvm_jit_compile"))) int32_t
qvm_jit_compile(const uint8_t* bytes, uint32_t len, uint32_t count);
extern "C" __attribute__((import_module("env"), import_name("qvm_jit_release"))) void
qvm_jit_release();

constexpr qvm::JitHost jit_host{qvm_jit_compile, qvm_jit_release};
// One block's module at a time.
constexpr size_t JIT_BUFFER_BYTES = 256 * 1024;
uint8_t jit_buffer[JIT_BUFFER_BYTES];

char message[MESSAGE_BYTES];
qvm::StopReport last_stop{};
bool stopped = false;
// What the last qvm_run returned, whatever its kind (last_stop keeps only
// the report that ended the machine).
qvm::StopReport last_report{};
// The last run ended in hlt with IF set and nothing due: not the end, as
// the next interrupt (a byte COM1 receives) wakes the processor.
bool waiting = false;

void copy_message(const char* text) {
    size_t i = 0;
    for (; text[i] != '\0' && i + 1 < MESSAGE_BYTES; ++i) message[i] = text[i];
    message[i] = '\0';
}

void take_serial(void*, const uint8_t* bytes, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        if (serial_count == SERIAL_BYTES) {
            serial_lost += count - i;
            return;
        }
        serial[serial_count++] = bytes[i];
    }
}

// The decoded-instruction cache in pages grown for it, past the module's
// own data; none when the host refuses the memory (slower, still right).
void* grow_cache(size_t bytes, size_t& got) {
    got = 0;
    if (bytes == 0) return nullptr;
    const size_t pages = (bytes + WASM_PAGE - 1) / WASM_PAGE;
    const auto old = __builtin_wasm_memory_grow(0, pages);
    if (old == size_t(-1)) return nullptr;
    got = bytes;
    return reinterpret_cast<void*>(old * WASM_PAGE);
}

qvm::Machine& the_machine() {
    if (machine == nullptr) {
        size_t cache_bytes = 0;
        void* cache = grow_cache(qvm::Machine::cache_bytes_for(RAM_BYTES), cache_bytes);
        ports = new (ports_storage) qvm::PlatformPorts();
        ports->com1().transmitted().set_drain(take_serial, nullptr);
        machine =
            new (machine_storage) qvm::Machine(guest_ram, RAM_BYTES, ports, cache, cache_bytes);
        machine->connect_interrupts(ports);
        machine->connect_mmio(ports);
        machine->use_jit(&jit_host, jit_threshold, jit_buffer, JIT_BUFFER_BYTES);
    }
    return *machine;
}

int stop_code(qvm::StopKind kind) {
    switch (kind) {
    case qvm::StopKind::None:
    case qvm::StopKind::BudgetExhausted:
        return STOP_BUDGET;
    case qvm::StopKind::Halted:
        return STOP_HALTED;
    case qvm::StopKind::Fault:
        return STOP_FAULT;
    case qvm::StopKind::TripleFault:
        return STOP_TRIPLE_FAULT;
    case qvm::StopKind::Breakpoint:
        return STOP_BREAKPOINT;
    }
    return STOP_FAULT;
}

} // namespace

#define QVM_EXPORT(name) extern "C" __attribute__((export_name(#name)))

QVM_EXPORT(qvm_ram) uint8_t* qvm_ram() {
    return guest_ram;
}
QVM_EXPORT(qvm_ram_bytes) uint64_t qvm_ram_bytes() {
    return RAM_BYTES;
}
// The display's place and size: a front end has them from the machine it
// runs, never from a copy of its own (the page sizes its canvas by them).
static_assert(qvm::DISPLAY_BASE <= UINT32_MAX, "the display's address fits 32 bits");
QVM_EXPORT(qvm_display_base) uint32_t qvm_display_base() {
    return static_cast<uint32_t>(qvm::DISPLAY_BASE);
}
QVM_EXPORT(qvm_display_width) uint32_t qvm_display_width() {
    return qvm::DISPLAY_WIDTH;
}
QVM_EXPORT(qvm_display_height) uint32_t qvm_display_height() {
    return qvm::DISPLAY_HEIGHT;
}
QVM_EXPORT(qvm_message) const char* qvm_message() {
    return message;
}

// The page refuses a larger file by its size before reading it.
QVM_EXPORT(qvm_max_image_bytes) uint64_t qvm_max_image_bytes() {
    return qvm::MAX_IMAGE_BYTES;
}

QVM_EXPORT(qvm_load) int qvm_load(const uint8_t* image, size_t size) {
    const char* refused = qvm::load_pvh(the_machine(), image, size);
    copy_message(refused != nullptr ? refused : "");
    stopped = false;
    return refused != nullptr ? 1 : 0;
}

QVM_EXPORT(qvm_run) int qvm_run(uint64_t max_instructions) {
    if (stopped) return stop_code(last_stop.kind);
    const qvm::StopReport r = the_machine().run(max_instructions);
    last_report = r;
    ports->com1().transmitted().flush();
    // Looked at after every run, so a receive interrupt enabled while one
    // ran is counted however the guest masks it later.
    ports->com1().listening();
    waiting = r.kind == qvm::StopKind::Halted && (machine->cpu().rflags & qvm::rflags::if_) != 0;
    // A breakpoint's stop is a pause, and so is a wait: the next run goes on
    // from it.
    if (r.kind != qvm::StopKind::BudgetExhausted && r.kind != qvm::StopKind::None &&
        r.kind != qvm::StopKind::Breakpoint && !waiting) {
        last_stop = r;
        stopped = true;
    }
    return stop_code(r.kind);
}

QVM_EXPORT(qvm_waiting) int qvm_waiting() {
    return waiting ? 1 : 0;
}

QVM_EXPORT(qvm_breakpoint_add) int qvm_breakpoint_add(uint64_t rip) {
    return the_machine().add_breakpoint(rip) ? 1 : 0;
}
QVM_EXPORT(qvm_breakpoint_remove) void qvm_breakpoint_remove(uint64_t rip) {
    the_machine().remove_breakpoint(rip);
}

QVM_EXPORT(qvm_instructions) uint64_t qvm_instructions() {
    return the_machine().instructions();
}

QVM_EXPORT(qvm_clock) uint64_t qvm_clock() {
    return the_machine().clock();
}

QVM_EXPORT(qvm_serial_pending) size_t qvm_serial_pending() {
    return serial_count;
}
QVM_EXPORT(qvm_serial_data) const uint8_t* qvm_serial_data() {
    return serial;
}
QVM_EXPORT(qvm_serial_clear) void qvm_serial_clear() {
    serial_count = 0;
}
QVM_EXPORT(qvm_serial_receive) uint32_t qvm_serial_receive(const uint8_t* bytes, uint32_t n) {
    the_machine();
    return static_cast<uint32_t>(ports->receive(bytes, n));
}
QVM_EXPORT(qvm_serial_listening) int qvm_serial_listening() {
    return ports && ports->com1().listening() ? 1 : 0;
}
QVM_EXPORT(qvm_command_line) int qvm_command_line(const char* text) {
    return qvm::set_command_line(the_machine(), text) ? 1 : 0;
}
QVM_EXPORT(qvm_serial_lost) uint64_t qvm_serial_lost() {
    return serial_lost;
}

QVM_EXPORT(qvm_stop_text) const char* qvm_stop_text() {
    if (stopped || waiting)
        qvm::format_stop(stopped ? last_stop : last_report, message, MESSAGE_BYTES);
    else
        message[0] = '\0';
    return message;
}

QVM_EXPORT(qvm_jit_threshold) void qvm_jit_threshold(uint32_t entries) {
    jit_threshold = entries;
    the_machine().use_jit(&jit_host, jit_threshold, jit_buffer, JIT_BUFFER_BYTES);
}
QVM_EXPORT(qvm_jit_blocks) uint64_t qvm_jit_blocks() {
    return the_machine().blocks_compiled();
}

// Snapshots for tests that compare two machines word by word: each is an
// array of 64-bit words in the order its names string lists them, so the
// order is written here only.
namespace {

constexpr size_t words_in(const char* names) {
    size_t n = 1;
    for (; *names != '\0'; ++names) n += *names == ' ';
    return n;
}

constexpr const char CPU_STATE_NAMES[] =
    "rax rcx rdx rbx rsp rbp rsi rdi r8 r9 r10 r11 r12 r13 r14 r15 rip rflags cr0 cr2 cr3 cr4 "
    "efer es cs ss ds fs gs es.attributes cs.attributes ss.attributes ds.attributes "
    "fs.attributes gs.attributes es.limit cs.limit ss.limit ds.limit fs.limit gs.limit es.base "
    "cs.base ss.base ds.base fs.base gs.base gdtr.base gdtr.limit idtr.base idtr.limit "
    "kernel_gs_base pat instructions dropped_writes";
// The registers, RIP to EFER, four words per segment, the rest.
constexpr size_t CPU_STATE_WORDS = 16 + 7 + 4 * 6 + 8;
static_assert(words_in(CPU_STATE_NAMES) == CPU_STATE_WORDS, "one name per word");
uint64_t cpu_state[CPU_STATE_WORDS];

constexpr const char STOP_STATE_NAMES[] =
    "kind vector has_error_code error_code rip cr2 byte_count bytes0_7 bytes8_14";
constexpr size_t STOP_STATE_WORDS = words_in(STOP_STATE_NAMES);
uint64_t stop_state[STOP_STATE_WORDS];

} // namespace

QVM_EXPORT(qvm_cpu_state_names) const char* qvm_cpu_state_names() {
    return CPU_STATE_NAMES;
}
QVM_EXPORT(qvm_cpu_state) const uint64_t* qvm_cpu_state() {
    const qvm::Machine& m = the_machine();
    const qvm::CpuState s = m.cpu();
    size_t i = 0;
    for (uint64_t r : s.gpr) cpu_state[i++] = r;
    const uint64_t control[] = {s.rip, s.rflags, s.cr0, s.cr2, s.cr3, s.cr4, s.efer};
    for (uint64_t r : control) cpu_state[i++] = r;
    for (const qvm::Segment& g : s.seg) cpu_state[i++] = g.selector;
    for (const qvm::Segment& g : s.seg) cpu_state[i++] = g.attributes;
    for (const qvm::Segment& g : s.seg) cpu_state[i++] = g.limit;
    for (const qvm::Segment& g : s.seg) cpu_state[i++] = g.base;
    const uint64_t rest[] = {s.gdtr.base,      uint64_t{s.gdtr.limit},
                             s.idtr.base,      uint64_t{s.idtr.limit},
                             s.kernel_gs_base, s.pat,
                             m.instructions(), m.dropped_writes()};
    for (uint64_t r : rest) cpu_state[i++] = r;
    return cpu_state;
}

QVM_EXPORT(qvm_stop_state_names) const char* qvm_stop_state_names() {
    return STOP_STATE_NAMES;
}
// The report of the last qvm_run, budget stops included.
QVM_EXPORT(qvm_stop_state) const uint64_t* qvm_stop_state() {
    const qvm::StopReport& r = last_report;
    uint64_t bytes[2] = {0, 0};
    for (size_t i = 0; i < sizeof r.bytes; ++i)
        bytes[i / 8] |= uint64_t{r.bytes[i]} << (8 * (i % 8));
    const uint64_t words[STOP_STATE_WORDS] = {static_cast<uint64_t>(r.kind),
                                              r.vector,
                                              r.has_error_code,
                                              r.error_code,
                                              r.rip,
                                              r.cr2,
                                              r.byte_count,
                                              bytes[0],
                                              bytes[1]};
    for (size_t i = 0; i < STOP_STATE_WORDS; ++i) stop_state[i] = words[i];
    return stop_state;
}
