// build/quorvel-vm: boots a PVH image in the machine, COM1 on stdout, the
// stop reason on stderr and in the exit status (vm/host/exit_codes.h).
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <chrono>
#include <string>
#include <vector>

#include "vm/cpu/decode.h"
#include "vm/devices/platform_ports.h"
#include "vm/host/exit_codes.h"
#include "vm/host/options.h"
#include "vm/loader/elf_symbols.h"
#include "vm/loader/pvh.h"
#include "vm/loader/start_info.h"
#include "vm/machine.h"

namespace {

using namespace qvm;
using namespace qvm::host;

// Ctrl-C ends the run after the current slice, so the dumps and the
// figures of an endless guest are still written.
volatile sig_atomic_t interrupted = 0;

// A handler may do little more than set a flag of this type. The loop in run() looks at it between
// slices, so the guest stops after at most SLICE (16777216) more instructions rather than at once.
void on_interrupt(int) {
    interrupted = 1;
}

// Each run() call is a slice this long, so output reaches its file while the
// guest runs; the slices do not change what the guest does.
constexpr uint64_t SLICE = 1u << 24;

// Host memory the machine borrows: anonymous pages, so untouched RAM costs
// nothing.
struct Mapping {
    void* base = nullptr;
    size_t bytes = 0;
    explicit Mapping(size_t n) : bytes(n) {
        // mmap refuses a length of zero. A size of 0 leaves base null with bytes 0, which run()
        // takes as no cache wanted, not as a failure.
        if (n == 0) return;
        base = mmap(nullptr, n, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE,
                    -1, 0);
        if (base == MAP_FAILED) base = nullptr;
    }
    ~Mapping() {
        if (base) munmap(base, bytes);
    }
    Mapping(const Mapping&) = delete;
    Mapping& operator=(const Mapping&) = delete;
};

// Images are read whole. A regular file beyond the loader's bound is refused
// by its size; an endless one (a device) when the bound is passed.
bool read_file(const std::string& path, std::vector<uint8_t>& out, std::string& error) {
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) {
        error = "cannot open '" + path + "': " + strerror(errno);
        return false;
    }
    const std::string too_large = "'" + path + "' is " + load_error::too_large;
    struct stat st {};
    if (fstat(fileno(f), &st) == 0 && S_ISREG(st.st_mode) &&
        static_cast<uint64_t>(st.st_size) > MAX_IMAGE_BYTES) {
        fclose(f);
        error = too_large;
        return false;
    }
    uint8_t buf[1 << 16];
    size_t n;
    bool over = false;
    while (!over && (n = fread(buf, 1, sizeof buf, f)) > 0) {
        // Tested before the append, so out never grows past MAX_IMAGE_BYTES; a file of exactly
        // that size passes.
        over = out.size() + n > MAX_IMAGE_BYTES;
        if (!over) out.insert(out.end(), buf, buf + n);
    }
    const bool failed = ferror(f) != 0;
    fclose(f);
    if (failed) error = "cannot read '" + path + "'";
    if (over) error = too_large;
    return !failed && !over;
}

// COM1's input: all of a file, or of stdin (path nullptr), up to one byte
// more than COM1 holds (which the caller refuses).
bool read_input(const char* path, std::vector<uint8_t>& out, std::string& error) {
    FILE* f = path ? fopen(path, "rb") : stdin;
    if (!f) {
        error = std::string("cannot open '") + path + "': " + strerror(errno);
        return false;
    }
    uint8_t buf[4096];
    // The test comes before each read: with exactly 65536 bytes held, one more read finds out
    // whether the input goes on. If it does, out ends larger than the queue and run() refuses it;
    // if not, the input just fits.
    for (size_t n; out.size() <= UART_INPUT_BYTES && (n = fread(buf, 1, sizeof buf, f)) > 0;)
        out.insert(out.end(), buf, buf + n);
    const bool failed = ferror(f) != 0;
    if (path) fclose(f);
    if (failed) error = path ? std::string("cannot read '") + path + "'" : "cannot read stdin";
    return !failed;
}

// The drain of both output queues; context is the FILE to write to. It is null for the debug
// console without a file, and the bytes are then discarded.
void write_to(void* context, const uint8_t* bytes, size_t count) {
    FILE* f = static_cast<FILE*>(context);
    if (f) fwrite(bytes, 1, count, f);
}

// Null means two things: fopen failed, or the path was empty and the fallback is null. The caller
// tells them apart by the path.
FILE* open_output(const std::string& path, FILE* fallback) {
    if (path.empty()) return fallback;
    return fopen(path.c_str(), "wb");
}

int exit_for(StopKind kind) {
    switch (kind) {
    case StopKind::Halted:
        return EXIT_HALTED;
    case StopKind::BudgetExhausted:
        return EXIT_BUDGET;
    case StopKind::TripleFault:
        return EXIT_TRIPLE_FAULT;
    default:
        return EXIT_FAULT;
    }
}

// The decoder's own table, in objdump's spelling.
int list_mnemonics() {
    std::string text(mnemonic_list(nullptr, 0) + 1, '\0');
    mnemonic_list(text.data(), text.size());
    fputs(text.c_str(), stdout);
    return EXIT_HALTED;
}

// Sets the machine up in an order that matters: the image is loaded before --set changes its
// cells, and the output files are opened only after image, patches, command line and input have
// passed, because opening truncates them. A refusal before that point leaves existing output files
// as they were. Then it runs the guest in slices, writes the dumps and reports.
int run(const Options& o) {
    std::string error;
    std::vector<uint8_t> image;
    if (!read_file(o.image, image, error)) {
        fprintf(stderr, "quorvel-vm: %s\n", error.c_str());
        return EXIT_BAD_IMAGE;
    }
    // MiB to bytes: 128 << 20 is 134217728. parse_options keeps the number at 16384 or less, so
    // the shift cannot overflow.
    const uint64_t ram_bytes = o.memory_mib << 20;
    // Declared before the Machine that borrows the pages, so they are unmapped only after it is
    // destroyed.
    Mapping ram(ram_bytes);
    Mapping cache(Machine::cache_bytes_for(ram_bytes));
    if (!ram.base || (cache.bytes && !cache.base)) {
        fprintf(stderr, "quorvel-vm: cannot map %llu MiB of guest RAM\n",
                static_cast<unsigned long long>(o.memory_mib));
        return EXIT_HOST_ERROR;
    }
    static PlatformPorts ports; // 128 KiB of output queues: not on the stack
    Machine m(static_cast<uint8_t*>(ram.base), ram_bytes, &ports, cache.base, cache.bytes);
    m.connect_interrupts(&ports);
    m.connect_mmio(&ports);
    if (const char* why = load_pvh(m, image.data(), image.size())) {
        fprintf(stderr, "quorvel-vm: %s: %s\n", o.image.c_str(), why);
        return EXIT_BAD_IMAGE;
    }
    for (const Patch& p : o.patches) {
        SymbolCell cell{};
        const char* why = find_symbol(image.data(), image.size(), p.symbol.c_str(), cell);
        if (!why && cell.bytes != 4) why = "the symbol is not a 32-bit cell";
        if (why) {
            fprintf(stderr, "quorvel-vm: --set %s: %s\n", p.symbol.c_str(), why);
            return EXIT_USAGE;
        }
        // Lowest byte first, the guest's order whatever the host's: 0x12345678 is stored as 78 56
        // 34 12.
        for (int i = 0; i < 4; ++i)
            m.ram()[cell.paddr + i] = static_cast<uint8_t>(p.value >> (8 * i));
        m.ram_written(cell.paddr, 4);
    }

    if (const char* why = set_command_line(m, o.command_line.c_str())) {
        fprintf(stderr, "quorvel-vm: --cmdline: %s\n", why);
        return EXIT_USAGE;
    }
    if (!o.input_file.empty()) {
        // All of it now: when each byte reaches the guest then follows from
        // what the guest does, not from when the host delivered it.
        std::vector<uint8_t> input;
        const bool from_stdin = o.input_file == "-";
        if (!read_input(from_stdin ? nullptr : o.input_file.c_str(), input, error)) {
            fprintf(stderr, "quorvel-vm: --input: %s\n", error.c_str());
            return EXIT_USAGE;
        }
        if (ports.receive(input.data(), input.size()) != input.size()) {
            fprintf(stderr, "quorvel-vm: --input: more than COM1 holds (%zu bytes)\n",
                    UART_INPUT_BYTES);
            return EXIT_USAGE;
        }
    }

    FILE* serial = open_output(o.serial_file, stdout);
    FILE* debugcon = open_output(o.debugcon_file, nullptr);
    // A null debugcon is an error only if a file was named; serial falls back to stdout, so null
    // there means a failed fopen.
    if (!serial || (!o.debugcon_file.empty() && !debugcon)) {
        fprintf(stderr, "quorvel-vm: cannot open '%s' for writing: %s\n",
                (!serial ? o.serial_file : o.debugcon_file).c_str(), strerror(errno));
        return EXIT_HOST_ERROR;
    }
    ports.com1().transmitted().set_drain(write_to, serial);
    ports.debugcon().written().set_drain(write_to, debugcon);

    struct sigaction action {};
    action.sa_handler = on_interrupt;
    sigaction(SIGINT, &action, nullptr);
    const auto start = std::chrono::steady_clock::now();
    StopReport stop{};
    for (;;) {
        uint64_t slice = SLICE;
        if (o.has_limit) {
            // Cannot wrap below zero, since the loop ends once the count reaches the limit. With a
            // limit of 20000000 and a full first slice of 16777216, the second is 3222784.
            const uint64_t left = o.max_instructions - m.instructions();
            slice = left < SLICE ? left : SLICE;
        }
        stop = m.run(slice);
        // Two buffers to empty: flush() hands the device's queue to write_to, and fflush() pushes
        // what stdio holds on to the file or terminal.
        ports.com1().transmitted().flush();
        ports.debugcon().written().flush();
        fflush(serial);
        // BudgetExhausted here says only that the slice is used up; whether the run is over
        // depends on the two tests after it.
        if (stop.kind != StopKind::BudgetExhausted) break;
        if (o.has_limit && m.instructions() >= o.max_instructions) break;
        if (interrupted) break;
    }
    // From here another Ctrl-C ends the process at once, so a slow dump can still be broken off.
    signal(SIGINT, SIG_DFL);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    // A Ctrl-C counts only if it is what ended the run. If the guest halted or hit the limit in
    // that same slice, that reason and its status are reported instead.
    const bool by_user = interrupted && stop.kind == StopKind::BudgetExhausted &&
                         !(o.has_limit && m.instructions() >= o.max_instructions);
    int status = by_user ? EXIT_INTERRUPTED : exit_for(stop.kind);
    for (const Dump& d : o.dumps) {
        FILE* f = fopen(d.file.c_str(), "wb");
        const bool ok = f && fwrite(m.ram() + d.address, 1, d.bytes, f) == d.bytes;
        // fclose can be the first to report a failed write, as buffered bytes go out then. Nulling
        // f marks that failure; the other dumps are still tried.
        if (f && fclose(f) != 0) f = nullptr;
        if (!ok || !f) {
            fprintf(stderr, "quorvel-vm: cannot write '%s'\n", d.file.c_str());
            status = EXIT_HOST_ERROR;
        }
    }
    // stdout stays open, as it was not opened here. A file that cannot be completed on closing
    // overrides the guest's own status.
    if (serial != stdout && fclose(serial) != 0) status = EXIT_HOST_ERROR;
    if (debugcon && fclose(debugcon) != 0) status = EXIT_HOST_ERROR;

    char line[256];
    if (by_user)
        snprintf(line, sizeof line, "interrupted at rip %#llx",
                 static_cast<unsigned long long>(m.cpu().rip));
    else
        format_stop(stop, line, sizeof line);
    fprintf(stderr, "quorvel-vm: %s, after %llu instructions\n", line,
            static_cast<unsigned long long>(m.instructions()));
    if (m.dropped_writes())
        fprintf(stderr, "quorvel-vm: %llu guest writes outside RAM dropped\n",
                static_cast<unsigned long long>(m.dropped_writes()));
    if (o.stats) {
        const double rate = seconds > 0 ? static_cast<double>(m.instructions()) / seconds : 0;
        fprintf(stderr, "instructions: %llu\nguest instructions per second: %.0f\n",
                static_cast<unsigned long long>(m.instructions()), rate);
    }
    return status;
}

} // namespace

int main(int argc, char** argv) {
    qvm::host::Options o;
    std::string error;
    if (!parse_options(argc, argv, o, error)) {
        fprintf(stderr, "quorvel-vm: %s (--help shows the usage)\n", error.c_str());
        return EXIT_USAGE;
    }
    // Both answers come before run() because parse_options accepts them without an image.
    if (o.help) {
        fputs(usage().c_str(), stdout);
        return 0;
    }
    if (o.list_mnemonics) return list_mnemonics();
    return run(o);
}
