// The machine as a WebAssembly module for the page's worker (web/vm.js):
// one machine per module instance, guest RAM in linear memory. A restart or
// another image is a fresh instance, so nothing here is ever torn down.
//
// Exported calls, all plain integers and linear-memory offsets:
//   qvm_ram() / qvm_ram_bytes()          where guest RAM starts, its size
//   qvm_load(image, size) -> 0 | 1       boots a PVH image; 1: refused
//   qvm_message()                        the loader's refusal, NUL-terminated
//   qvm_run(n) -> stop                   1 budget, 2 halted, 3 fault
//   qvm_instructions()                   retired so far
//   qvm_serial_pending/data/clear        COM1 bytes since the last clear
//   qvm_stop_text()                      why the machine stopped, in words
//   qvm_jit_threshold(n)                 block entries before a block is compiled
//                                        (0: never); before qvm_load
//   qvm_jit_blocks()                     blocks compiled so far
#include <stddef.h>
#include <stdint.h>

#include "vm/devices/display.h"
#include "vm/devices/platform_ports.h"
#include "vm/loader/pvh.h"
#include "vm/machine.h"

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
constexpr size_t JIT_BUFFER_BYTES = 64 * 1024;
uint8_t jit_buffer[JIT_BUFFER_BYTES];

char message[MESSAGE_BYTES];
qvm::StopReport last_stop{};
bool stopped = false;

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
        machine->use_jit(&jit_host, jit_threshold, jit_buffer, JIT_BUFFER_BYTES);
    }
    return *machine;
}

int stop_code(qvm::StopKind kind) {
    switch (kind) {
    case qvm::StopKind::None:
    case qvm::StopKind::BudgetExhausted:
        return 1;
    case qvm::StopKind::Halted:
        return 2;
    case qvm::StopKind::Fault:
        return 3;
    case qvm::StopKind::TripleFault:
        return 4;
    }
    return 3;
}

} // namespace

#define QVM_EXPORT(name) extern "C" __attribute__((export_name(#name)))

QVM_EXPORT(qvm_ram) uint8_t* qvm_ram() {
    return guest_ram;
}
QVM_EXPORT(qvm_ram_bytes) uint64_t qvm_ram_bytes() {
    return RAM_BYTES;
}
// The display's place and size, so that a front end that must know them
// before it has the module (the page sizes its canvas first) can check its
// own figures against the machine's.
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

QVM_EXPORT(qvm_load) int qvm_load(const uint8_t* image, size_t size) {
    const char* refused = qvm::load_pvh(the_machine(), image, size);
    copy_message(refused != nullptr ? refused : "");
    stopped = false;
    return refused != nullptr ? 1 : 0;
}

QVM_EXPORT(qvm_run) int qvm_run(uint64_t max_instructions) {
    if (stopped) return stop_code(last_stop.kind);
    const qvm::StopReport r = the_machine().run(max_instructions);
    ports->com1().transmitted().flush();
    if (r.kind != qvm::StopKind::BudgetExhausted && r.kind != qvm::StopKind::None) {
        last_stop = r;
        stopped = true;
    }
    return stop_code(r.kind);
}

QVM_EXPORT(qvm_instructions) uint64_t qvm_instructions() {
    return the_machine().instructions();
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
QVM_EXPORT(qvm_serial_lost) uint64_t qvm_serial_lost() {
    return serial_lost;
}

QVM_EXPORT(qvm_stop_text) const char* qvm_stop_text() {
    if (!stopped)
        message[0] = '\0';
    else
        qvm::format_stop(last_stop, message, MESSAGE_BYTES);
    return message;
}

QVM_EXPORT(qvm_jit_threshold) void qvm_jit_threshold(uint32_t entries) {
    jit_threshold = entries;
    the_machine().use_jit(&jit_host, jit_threshold, jit_buffer, JIT_BUFFER_BYTES);
}
QVM_EXPORT(qvm_jit_blocks) uint64_t qvm_jit_blocks() {
    return the_machine().blocks_compiled();
}

