/*
 * Locates test images under QUORVEL_VM_IMAGE_DIR and reads whole files in binary mode.
 */
#include "support/image_file.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace vmtest {

Bytes read_image(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // EXPECT does not return, so a failed open goes on to give empty Bytes.
    EXPECT_TRUE(in.good()) << "cannot read " << path << " (built with the tests)";
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string test_image(const std::string& name) {
    return std::string(QUORVEL_VM_IMAGE_DIR) + "/" + name + ".elf";
}

} // namespace vmtest
