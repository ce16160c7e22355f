// Reads a built image (the test images, the real kernel) into memory.
#pragma once

#include <string>

#include "support/elf_builder.h"

namespace vmtest {

// The file's bytes; fails the calling test (and returns nothing) when absent.
Bytes read_image(const std::string& path);

// A test image of tests/vm/images by name ("ud2" -> .../ud2.elf).
std::string test_image(const std::string& name);

} // namespace vmtest
