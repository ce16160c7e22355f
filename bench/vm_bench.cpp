// The machine's speed over the real image's frame loop: guest instructions
// per second (Google Benchmark), and, with --callgrind N, a run of N guest
// instructions with callgrind's instrumentation on around it only, so that
// callgrind's count divided by N is host instructions per guest instruction.
//
//   vm_bench IMAGE [benchmark flags]
//   valgrind --tool=callgrind --instr-atstart=no vm_bench --callgrind N IMAGE
#include <benchmark/benchmark.h>
#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#else // without valgrind's header the run is the same, only not marked for callgrind
#define CALLGRIND_START_INSTRUMENTATION
#define CALLGRIND_STOP_INSTRUMENTATION
#endif

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "vm/devices/platform_ports.h"
#include "vm/loader/pvh.h"
#include "vm/machine.h"

namespace {

// Past the boot (which ends some tens of millions of instructions in), so
// what is measured is the animation's frame loop.
constexpr uint64_t warm_up = 200'000'000;
constexpr uint64_t ram_bytes = 128ull << 20;

std::string image_path;

struct Booted {
    std::vector<uint8_t> ram, cache;
    qvm::PlatformPorts ports;
    std::unique_ptr<qvm::Machine> m;
};

std::unique_ptr<Booted> boot() {
    auto b = std::make_unique<Booted>();
    std::vector<uint8_t> file;
    if (FILE* f = fopen(image_path.c_str(), "rb")) {
        uint8_t buf[65536];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, f)) > 0) file.insert(file.end(), buf, buf + n);
        fclose(f);
    }
    b->ram.assign(ram_bytes, 0);
    b->cache.assign(qvm::Machine::cache_bytes_for(ram_bytes), 0);
    b->m = std::make_unique<qvm::Machine>(b->ram.data(), ram_bytes, &b->ports, b->cache.data(),
                                          b->cache.size());
    if (const char* why = qvm::load_pvh(*b->m, file.data(), file.size())) {
        fprintf(stderr, "vm_bench: %s: %s\n", image_path.c_str(), why);
        return nullptr;
    }
    const qvm::StopReport r = b->m->run(warm_up);
    if (r.kind != qvm::StopKind::BudgetExhausted) {
        char line[200];
        qvm::format_stop(r, line, sizeof line);
        fprintf(stderr, "vm_bench: the image stopped during the warm-up: %s\n", line);
        return nullptr;
    }
    return b;
}

void FrameLoop(benchmark::State& state) {
    auto b = boot();
    if (!b) {
        state.SkipWithError("the image did not boot");
        return;
    }
    constexpr uint64_t slice = 10'000'000;
    uint64_t done = 0;
    for (auto _ : state) {
        const qvm::StopReport r = b->m->run(slice);
        if (r.kind != qvm::StopKind::BudgetExhausted) {
            state.SkipWithError("the image stopped");
            return;
        }
        done += slice;
    }
    state.SetItemsProcessed(static_cast<int64_t>(done));
    state.counters["guest_ips"] =
        benchmark::Counter(static_cast<double>(done), benchmark::Counter::kIsRate);
}
BENCHMARK(FrameLoop)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

int callgrind_run(uint64_t n) {
    auto b = boot();
    if (!b) return 1;
    CALLGRIND_START_INSTRUMENTATION;
    const qvm::StopReport r = b->m->run(n);
    CALLGRIND_STOP_INSTRUMENTATION;
    return r.kind == qvm::StopKind::BudgetExhausted ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    if (argc >= 4 && strcmp(argv[1], "--callgrind") == 0) {
        image_path = argv[3];
        return callgrind_run(strtoull(argv[2], nullptr, 10));
    }
    if (argc < 2 || argv[1][0] == '-') {
        fprintf(stderr, "usage: vm_bench IMAGE [benchmark flags] | --callgrind N IMAGE\n");
        return 2;
    }
    image_path = argv[1];
    argv[1] = argv[0];
    --argc;
    ++argv;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
