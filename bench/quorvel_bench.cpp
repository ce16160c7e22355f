// The cost of every boot-screen layer and every frame phase next to its floor
// (the same number of pixels stored as plain 32-bit stores) and next to the
// straightforward form written directly from the formulas, in one run.
// Prints one table and writes it as JSON for the summary.
#include <benchmark/benchmark.h>

#include <stdio.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "bench/bench_items.h"

namespace {

// Mean real time per iteration of every benchmark, in nanoseconds.
class Collector : public benchmark::ConsoleReporter {
  public:
    // Keyed by the name given to add, without the suffixes the library appends for options such as
    // the minimum time, so that rows_of can find a result by the name it was registered under.
    std::map<std::string, double> ns;
    void ReportRuns(const std::vector<Run>& runs) override {
        // Aggregates and failed runs leave no entry. The adjusted time is per iteration in the
        // run's own unit, and the multiplier is how many of that unit make a second: 2.5 us
        // becomes 2.5 * 1e9 / 1e6 = 2500 ns.
        for (const Run& r : runs)
            if (r.run_type == Run::RT_Iteration && !r.error_occurred)
                ns[r.run_name.function_name] =
                    r.GetAdjustedRealTime() * 1e9 / benchmark::GetTimeUnitMultiplier(r.time_unit);
        ConsoleReporter::ReportRuns(runs);
    }
};

// The lambda holds its own copy of run, because the library calls it only later, from
// RunSpecifiedBenchmarks.
void add(const std::string& name, std::function<void()> run) {
    benchmark::RegisterBenchmark(name.c_str(),
                                 [run](benchmark::State& s) {
                                     for (auto _ : s) run();
                                 })
        ->Unit(benchmark::kMicrosecond)
        ->MinTime(0.3);
}

// An optional form that is empty gets no benchmark, and its column becomes -1 through lookup. The
// names built here must stay the same as those in rows_of.
void register_items(const std::vector<BenchItem>& items) {
    for (const BenchItem& it : items) {
        const std::string base = it.group + "/" + it.name;
        add(base + "/floor", it.floor);
        add(base + "/code", it.code);
        if (it.straight) add(base + "/straight", it.straight);
        if (it.fair) add(base + "/fair", it.fair);
        if (it.change_floor) add(base + "/change_floor", it.change_floor);
    }
}

// A missing key is normal: the form may be empty, or a filter flag may have left its benchmark
// out. No measured time is negative, so -1 can mark it.
double lookup(const Collector& c, const std::string& key) {
    auto at = c.ns.find(key);
    return at == c.ns.end() ? -1 : at->second;
}

struct Row {
    std::string group, name;
    double stores, floor, code, straight; // per unit; times in ns, -1 if none
    double changes, change_floor, fair;   // frames only; -1 if none
};

std::vector<Row> rows_of(const std::vector<BenchItem>& items, const Collector& c) {
    std::vector<Row> rows;
    for (const BenchItem& it : items) {
        const std::string base = it.group + "/" + it.name;
        const double u = it.units;
        const auto per_unit = [&](const char* what) {
            // The marker is passed on undivided: -1 / 1680 would still be negative but would show
            // as -0.0 in the JSON.
            const double t = lookup(c, base + what);
            return t < 0 ? -1 : t / u;
        };
        // Only the times are divided by the units; stores and changes go in as the item gives
        // them.
        rows.push_back({it.group, it.name, it.stores, per_unit("/floor"), per_unit("/code"),
                        per_unit("/straight"), it.changes, per_unit("/change_floor"),
                        per_unit("/fair")});
    }
    return rows;
}

// Missing times and zero denominators both end as a dash here, so callers need no check of their
// own.
void print_ratio(double num, double den) {
    if (num < 0 || den <= 0)
        printf(" %10s", "-");
    else
        printf(" %10.2f", num / den);
}

void print_us(double ns) {
    if (ns < 0)
        printf(" %9s", "-");
    else
        printf(" %9.3f", ns / 1e3);
}

void print_table(const std::vector<Row>& rows) {
    printf("\n%-34s %9s %9s %9s %9s %9s %9s %9s %9s %9s %9s\n", "item (per frame / per layer)",
           "px stores", "floor us", "changed", "chg flr", "code us", "straight", "fair", "code/flr",
           "code/chg", "fair/code");
    for (const Row& r : rows) {
        printf("%-34s %9.0f", (r.group + ": " + r.name).c_str(), r.stores);
        print_us(r.floor);
        if (r.changes < 0)
            printf(" %9s", "-");
        else
            printf(" %9.0f", r.changes);
        print_us(r.change_floor);
        print_us(r.code);
        print_us(r.straight);
        print_us(r.fair);
        // An item that stores no pixels has no floor to compare with, so -1 goes in as the
        // numerator to force the dash. The next line does the same for changes, where -1 and 0
        // both fail the test.
        print_ratio(r.stores > 0 ? r.code : -1, r.floor);
        print_ratio(r.changes > 0 ? r.code : -1, r.change_floor);
        // Above 1 the kernel's code is the faster: 3000 ns against 1500 ns prints 2.00.
        print_ratio(r.fair, r.code);
        printf("\n");
    }
}

// Absent measurements are written as -1.0. Group and name go between the quotes unescaped, so they
// must hold no quote or backslash.
void write_json(const std::vector<Row>& rows, const char* path) {
    FILE* f = fopen(path, "w");
    if (!f) {
        perror(path);
        return;
    }
    fprintf(f, "{\"rows\": [\n");
    for (size_t i = 0; i < rows.size(); ++i) {
        const Row& r = rows[i];
        fprintf(f,
                "  {\"group\": \"%s\", \"name\": \"%s\", \"stores\": %.1f, \"floor_ns\": %.1f, "
                "\"code_ns\": %.1f, \"straight_ns\": %.1f, \"changes\": %.1f, "
                "\"change_floor_ns\": %.1f, \"fair_ns\": %.1f}%s\n",
                r.group.c_str(), r.name.c_str(), r.stores, r.floor, r.code, r.straight, r.changes,
                r.change_floor, r.fair, i + 1 < rows.size() ? "," : "");
    }
    fprintf(f, "]}\n");
    fclose(f);
}

} // namespace

// quorvel_bench [--json=PATH] [benchmark flags]
int main(int argc, char** argv) {
    const char* json = nullptr;
    std::vector<char*> args;
    for (int i = 0; i < argc; ++i) {
        // The library gets the arguments without this one; the program name at index 0 passes
        // through, as Initialize expects it first.
        if (std::string(argv[i]).rfind("--json=", 0) == 0)
            json = argv[i] + 7;
        else
            args.push_back(argv[i]);
    }
    int n = static_cast<int>(args.size());
    benchmark::Initialize(&n, args.data());
    prepare_bench();
    const std::vector<BenchItem> items = bench_items();
    register_items(items);
    Collector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);
    const std::vector<Row> rows = rows_of(items, collector);
    print_table(rows);
    if (json) write_json(rows, json);
    benchmark::Shutdown();
    return 0;
}
