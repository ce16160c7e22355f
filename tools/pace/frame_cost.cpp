// build/frame_cost: boots a PVH image in the machine (vm/) and counts the
// guest instructions between successive entries of its frame loop's entry
// symbol, so that a pace given in frames can be turned into instructions
// per second for a machine that is paced only in instructions (QEMU's
// -icount). Prints one JSON object on stdout: the average over a whole
// number of frames and its spread (tools/qemu/pace.py keeps it in the build).
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>

#include <string>
#include <vector>

#include "vm/devices/platform_ports.h"
#include "vm/loader/elf_symbols.h"
#include "vm/loader/pvh.h"
#include "vm/machine.h"

namespace {

using namespace qvm;

constexpr uint64_t RAM_BYTES = uint64_t{128} << 20;
// An image that has not entered its frame loop after this many instructions
// never will (the boot screen takes a small fraction of it).
constexpr uint64_t FIRST_ENTRY_LIMIT = uint64_t{1} << 34;
// No frame of an image worth watching costs this much.
constexpr uint64_t FRAME_LIMIT = uint64_t{1} << 30;

bool read_image(const char* path, std::vector<uint8_t>& out) {
    FILE* f = fopen(path, "rb");
    if (!f) return false;
    uint8_t buf[1 << 16];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
    const bool ok = !ferror(f);
    fclose(f);
    return ok;
}

// Runs until the machine stands at the breakpoint on the entry; false if
// it stops otherwise (halt, fault) or the limit passes first.
bool run_to_entry(Machine& m, uint64_t limit, StopReport& stop) {
    const uint64_t end = m.instructions() + limit;
    while (m.instructions() < end) {
        stop = m.run(end - m.instructions());
        if (stop.kind == StopKind::Breakpoint) return true;
        if (stop.kind != StopKind::BudgetExhausted) return false;
    }
    return false;
}

int fail(const char* image, const char* what) {
    fprintf(stderr, "frame_cost: %s: %s\n", image, what);
    return 1;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        fprintf(stderr, "usage: frame_cost IMAGE SYMBOL FRAMES\n");
        return 2;
    }
    const char* image_path = argv[1];
    const char* symbol = argv[2];
    const long frames = strtol(argv[3], nullptr, 10);
    if (frames < 1) return fail(image_path, "FRAMES must be at least 1");
    std::vector<uint8_t> image;
    if (!read_image(image_path, image)) return fail(image_path, "cannot read the image");

    SymbolCell cell{};
    if (const char* why = find_symbol(image.data(), image.size(), symbol, cell))
        return fail(image_path, (std::string(symbol) + ": " + why).c_str());
    // The image is linked with virtual addresses equal to physical ones, and
    // it maps its low memory one to one, so the entry's load address is the
    // RIP at which a frame begins.
    const uint64_t entry = cell.paddr;

    void* ram = mmap(nullptr, RAM_BYTES, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (ram == MAP_FAILED) return fail(image_path, "cannot map guest RAM");
    std::vector<uint8_t> cache(Machine::cache_bytes_for(RAM_BYTES));
    static PlatformPorts ports; // its output queues are large: not on the stack
    Machine m(static_cast<uint8_t*>(ram), RAM_BYTES, &ports, cache.data(), cache.size());
    if (const char* why = load_pvh(m, image.data(), image.size())) return fail(image_path, why);
    if (!m.add_breakpoint(entry)) return fail(image_path, "cannot set a breakpoint");

    StopReport stop{};
    if (!run_to_entry(m, FIRST_ENTRY_LIMIT, stop))
        return fail(image_path, "the machine stopped or ran on before the first frame");
    const uint64_t first = m.instructions();
    std::vector<uint64_t> cost;
    for (long i = 0; i < frames; ++i) {
        const uint64_t at = m.instructions();
        if (!run_to_entry(m, FRAME_LIMIT, stop))
            return fail(image_path, "the machine stopped or ran on inside a frame");
        cost.push_back(m.instructions() - at);
    }
    uint64_t total = 0, least = cost[0], most = cost[0];
    for (uint64_t c : cost) {
        total += c;
        least = c < least ? c : least;
        most = c > most ? c : most;
    }

    printf("{\n  \"entry\": \"%s\",\n  \"frames\": %ld,\n"
           "  \"instructions_before_first_frame\": %llu,\n"
           "  \"instructions\": %llu,\n  \"instructions_per_frame\": %.1f,\n"
           "  \"least\": %llu,\n  \"most\": %llu\n}\n",
           symbol, frames, static_cast<unsigned long long>(first),
           static_cast<unsigned long long>(total), double(total) / double(frames),
           static_cast<unsigned long long>(least), static_cast<unsigned long long>(most));
    return fflush(stdout) == 0 ? 0 : fail(image_path, "cannot write the figures");
}
