// build/quorvel-vm-trace IMAGE UNTIL [REG=VALUE ...] [ram=FILE] [after=N]:
// boots a PVH image in the machine, sets the named registers at the entry
// (rax..r15, rflags: the values another machine's loader left), then steps
// until RIP is UNTIL and N instructions more,
// writing the registers at the entry and after every instruction, one line
// each, for a step-by-step comparison with QEMU's gdb stub:
//   rip rflags rax rcx rdx rbx rsp rbp rsi rdi r8..r15 cr0 cr2 cr3 cr4 efer es cs ss ds fs gs
// A stop before UNTIL ends the output with "stop <the report in words>".
// ram=FILE writes the low kRamOutBytes of guest RAM when RIP first is UNTIL.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "vm/devices/platform_ports.h"
#include "vm/loader/pvh.h"
#include "vm/machine.h"

namespace {

constexpr uint64_t kRamBytes = 128ull << 20; // QEMU's default, as the harness runs it
constexpr uint64_t kMaxSteps = 10'000'000;
constexpr uint64_t kRamOutBytes = 4ull << 20; // the tables, the image, the stack

const char* const kNames[16] = {"rax", "rcx", "rdx", "rbx", "rsp", "rbp", "rsi", "rdi",
                                "r8",  "r9",  "r10", "r11", "r12", "r13", "r14", "r15"};

void print(const qvm::CpuState& s) {
    printf("%llx %llx", static_cast<unsigned long long>(s.rip),
           static_cast<unsigned long long>(s.rflags));
    for (uint64_t r : s.gpr) printf(" %llx", static_cast<unsigned long long>(r));
    for (uint64_t r : {s.cr0, s.cr2, s.cr3, s.cr4, s.efer})
        printf(" %llx", static_cast<unsigned long long>(r));
    for (const qvm::Segment& g : s.seg) printf(" %x", g.selector);
    printf("\n");
}

bool write_ram(const char* path, const uint8_t* ram) {
    FILE* out = fopen(path, "wb");
    const bool ok = out && fwrite(ram, 1, kRamOutBytes, out) == kRamOutBytes;
    if (out && fclose(out) != 0) return false;
    if (!ok) fprintf(stderr, "cannot write %s\n", path);
    return ok;
}

bool set_register(qvm::CpuState& s, const char* arg) {
    const char* eq = strchr(arg, '=');
    if (!eq) return false;
    const size_t n = static_cast<size_t>(eq - arg);
    char* end = nullptr;
    const uint64_t v = strtoull(eq + 1, &end, 0);
    if (*end) return false;
    if (n == 6 && strncmp(arg, "rflags", 6) == 0) {
        s.rflags = v;
        return true;
    }
    for (int i = 0; i < 16; ++i)
        if (strlen(kNames[i]) == n && strncmp(arg, kNames[i], n) == 0) {
            s.gpr[i] = v;
            return true;
        }
    return false;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: %s IMAGE UNTIL [REG=VALUE ...]\n", argv[0]);
        return 2;
    }
    FILE* f = fopen(argv[1], "rb");
    if (!f) {
        fprintf(stderr, "cannot open %s\n", argv[1]);
        return 2;
    }
    std::vector<uint8_t> image;
    uint8_t buf[65536];
    for (size_t got; (got = fread(buf, 1, sizeof buf, f)) > 0;)
        image.insert(image.end(), buf, buf + got);
    fclose(f);
    const uint64_t until = strtoull(argv[2], nullptr, 0);

    // The platform's ports and the decoded-block cache, as the runner has
    // them: the comparison is with the machine as it boots images.
    std::vector<uint8_t> ram(kRamBytes);
    std::vector<uint8_t> cache(qvm::Machine::cache_bytes_for(kRamBytes));
    static qvm::PlatformPorts ports;
    qvm::Machine m(ram.data(), ram.size(), &ports, cache.data(), cache.size());
    m.connect_interrupts(&ports);
    m.connect_mmio(&ports);
    if (const char* why = qvm::load_pvh(m, image.data(), image.size())) {
        fprintf(stderr, "%s: %s\n", argv[1], why);
        return 2;
    }
    qvm::CpuState s = m.cpu();
    const char* ram_out = nullptr;
    uint64_t after = 0;
    for (int i = 3; i < argc; ++i)
        if (strncmp(argv[i], "ram=", 4) == 0) {
            ram_out = argv[i] + 4;
        } else if (strncmp(argv[i], "after=", 6) == 0) {
            after = strtoull(argv[i] + 6, nullptr, 0);
        } else if (!set_register(s, argv[i])) {
            fprintf(stderr, "not REG=VALUE: %s\n", argv[i]);
            return 2;
        }
    m.set_cpu(s);
    print(m.cpu());
    int rc = 1;
    uint64_t left = kMaxSteps;
    for (uint64_t n = 0; n < kMaxSteps + after; ++n) {
        if (rc == 1 && m.cpu().rip == until) {
            rc = 0;
            left = after;
            if (ram_out && !write_ram(ram_out, ram.data())) return 2;
        }
        if (left-- == 0) break;
        const qvm::StopReport r = m.step();
        if (r.kind != qvm::StopKind::None) {
            char why[256];
            qvm::format_stop(r, why, sizeof why);
            printf("stop %s\n", why);
            break;
        }
        print(m.cpu());
    }
    return rc;
}
