// The generated system images (tests/vm/system): each checks in itself
// every value the architecture defines after its page-table edits and
// flushes, and says "ok" or which check failed.
#include <gtest/gtest.h>

#include <dirent.h>

#include <stdlib.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/image_boot.h"
#include "support/image_file.h"
#include "vm/loader/elf_symbols.h"

namespace {

using namespace qvm;

constexpr uint64_t kRamBytes = 64ull << 20;
constexpr uint64_t kBudget = 10'000'000;

// The images' folder: the build's, or make soak's further seeds
// (QVM_SYSTEM_IMAGES).
std::string image_dir() {
    const char* dir = getenv("QVM_SYSTEM_IMAGES");
    return dir && *dir ? dir : QUORVEL_SYSTEM_IMAGE_DIR;
}

std::vector<std::string> images(const char* prefix) {
    std::vector<std::string> out;
    if (DIR* d = opendir(image_dir().c_str())) {
        while (const dirent* e = readdir(d)) {
            const std::string name = e->d_name;
            if (name.rfind(prefix, 0) == 0 && name.size() > 4 &&
                name.compare(name.size() - 4, 4, ".elf") == 0)
                out.push_back(image_dir() + "/" + name);
        }
        closedir(d);
    }
    std::sort(out.begin(), out.end());
    return out;
}

TEST(SystemImages, PagingEditsAndFlushesReadWhatTheTablesSay) {
    const std::vector<std::string> files = images("paging_");
    ASSERT_FALSE(files.empty()) << "no paging images in " << image_dir();
    for (const std::string& file : files) {
        const vmtest::Bytes image = vmtest::read_image(file);
        vmtest::ImageBoot boot(image, kRamBytes);
        const StopReport r = boot.run(kBudget);
        char why[256];
        format_stop(r, why, sizeof why);
        EXPECT_EQ(r.kind, StopKind::Halted) << file << ": " << why;
        SymbolCell failed{};
        ASSERT_EQ(find_symbol(image.data(), image.size(), "failed", failed), nullptr);
        uint32_t check = 0;
        memcpy(&check, boot.ram.data() + failed.paddr, 4);
        EXPECT_EQ(boot.serial, "paging: ok\n")
            << file << ": check " << check << " read another value (its .S names it)";
    }
}

} // namespace
