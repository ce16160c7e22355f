// A PVH image booted in a machine of its own with the platform's ports and
// a decoded-block cache, COM1 collected as it runs: for the tests that run
// the real image and compare two machines.
#pragma once

#include <stdint.h>

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "support/elf_builder.h"
#include "vm/devices/platform_ports.h"
#include "vm/loader/pvh.h"
#include "vm/machine.h"

namespace vmtest {

struct ImageBoot {
    Bytes ram;
    Bytes cache;
    std::unique_ptr<qvm::PlatformPorts> ports = std::make_unique<qvm::PlatformPorts>();
    std::unique_ptr<qvm::Machine> m;
    std::string serial;
    qvm::StopReport stop{}; // of the last run

    ImageBoot(const Bytes& image, uint64_t ram_bytes)
        : ram(ram_bytes), cache(qvm::Machine::cache_bytes_for(ram_bytes)) {
        m = std::make_unique<qvm::Machine>(ram.data(), ram_bytes, ports.get(), cache.data(),
                                           cache.size());
        m->connect_interrupts(ports.get());
        m->connect_mmio(ports.get());
        EXPECT_STREQ(qvm::load_pvh(*m, image.data(), image.size()), nullptr);
    }

    qvm::StopReport run(uint64_t n) {
        stop = m->run(n);
        uint8_t buf[256];
        for (size_t k; (k = ports->com1().transmitted().take(buf, sizeof buf)) > 0;)
            serial.append(buf, buf + k);
        return stop;
    }
};

} // namespace vmtest
