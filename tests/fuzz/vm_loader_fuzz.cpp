// The machine's loader over arbitrary files: no read outside the file, and
// an image it accepts is one that fits: its segments inside RAM, apart from
// each other and from the start-info page, its entry in RAM, the machine
// left at that entry. The symbol lookup of the runner's --set runs too.
#include <stdint.h>
#include <stdlib.h>

#include <vector>

#include "vm/loader/elf_symbols.h"
#include "vm/loader/pvh.h"
#include "vm/machine.h"

namespace {

constexpr uint64_t RAM_BYTES = 4u << 20;

void require(bool ok) {
    if (!ok) abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The file in a heap block of exactly its size: a read one byte past
    // the end is an ASan report.
    std::vector<uint8_t> file(data, data + size);
    file.shrink_to_fit();
    static std::vector<uint8_t> ram(RAM_BYTES);

    qvm::PvhImage image;
    const char* why = qvm::check_pvh(file.data(), file.size(), RAM_BYTES, image);
    if (why == nullptr) {
        require(image.segment_count > 0 && image.entry < RAM_BYTES);
        for (size_t i = 0; i < image.segment_count; ++i) {
            const qvm::LoadSegment& s = image.segments[i];
            require(s.memory_bytes > 0 && s.file_bytes <= s.memory_bytes);
            require(s.paddr < RAM_BYTES && s.memory_bytes <= RAM_BYTES - s.paddr);
            require(s.offset <= file.size() && s.file_bytes <= file.size() - s.offset);
            require(s.paddr + s.memory_bytes <= qvm::START_INFO_PAGE ||
                    s.paddr >= qvm::START_INFO_PAGE + qvm::START_INFO_PAGE_BYTES);
            for (size_t j = 0; j < i; ++j) {
                const qvm::LoadSegment& t = image.segments[j];
                require(s.paddr + s.memory_bytes <= t.paddr || t.paddr + t.memory_bytes <= s.paddr);
            }
        }
        qvm::Machine m(ram.data(), RAM_BYTES);
        qvm::install_pvh(m, image, file.data());
        require(m.cpu().rip == image.entry);
    }
    qvm::SymbolCell cell{};
    if (qvm::find_symbol(file.data(), file.size(), "capture_stop_frame", cell) == nullptr &&
        why == nullptr) {
        // What the runner's --set writes to lies in RAM.
        require(cell.paddr <= RAM_BYTES && cell.bytes <= RAM_BYTES - cell.paddr);
    }
    return 0;
}
