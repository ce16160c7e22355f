/*
 * Compares a surface in memory with a stored PNG, or overwrites that PNG when an update is
 * requested. The surface is first copied into an image, so both modes work on the same bytes. A
 * mismatch is reported as a pixel count and the first differing pixel. Single pixel lookups read
 * the stored image once and keep it for the rest of the process.
 */
#include "support/golden.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>

namespace golden {
namespace {

// Where the images differ: their count and the first one, readably.
std::string describe_difference(const png::Image& got, const png::Image& want) {
    uint32_t count = 0, first = 0;
    // The && order matters: count rises only for differing pixels, and first is set only at the
    // first of them. Both images must have the same size.
    for (uint32_t i = 0; i < got.width * got.height; ++i)
        if (std::memcmp(&got.rgba[i * 4], &want.rgba[i * 4], 4) != 0 && count++ == 0) first = i;
    std::ostringstream os;
    os << count << " pixels differ; first at (" << first % got.width << ", " << first / got.width
       << "): got";
    // The int conversion prints channels as numbers, not characters.
    for (int k = 0; k < 4; ++k) os << " " << int{got.rgba[first * 4 + k]};
    os << ", golden";
    for (int k = 0; k < 4; ++k) os << " " << int{want.rgba[first * 4 + k]};
    return os.str();
}

} // namespace

std::string path(const std::string& name) {
    return std::string(QUORVEL_SOURCE_DIR) + "/tests/golden/" + name;
}

bool update_requested() {
    // Only the exact value "1" counts; unset or "true" means compare.
    const char* v = std::getenv("QUORVEL_UPDATE_GOLDEN");
    return v && std::strcmp(v, "1") == 0;
}

png::Image surface_image(uintptr_t base) {
    png::Image image{SCREEN_WIDTH, SCREEN_HEIGHT, {}};
    const auto* bytes = reinterpret_cast<const uint8_t*>(base);
    image.rgba.assign(bytes, bytes + SCREEN_BYTES);
    return image;
}

::testing::AssertionResult matches(const std::string& name, uintptr_t base) {
    const png::Image got = surface_image(base);
    std::string error;
    if (update_requested()) {
        std::filesystem::create_directories(std::filesystem::path(path(name)).parent_path());
        if (!png::write_file(path(name), got, &error))
            return ::testing::AssertionFailure() << error;
        return ::testing::AssertionSuccess() << "wrote " << path(name);
    }
    png::Image want;
    if (!png::read_file(path(name), &want, &error))
        return ::testing::AssertionFailure() << error << " (make golden writes it)";
    // Must precede describe_difference, which indexes both images by got's size.
    if (want.width != got.width || want.height != got.height)
        return ::testing::AssertionFailure() << "golden is " << want.width << " x " << want.height;
    if (want.rgba == got.rgba) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << name << ": " << describe_difference(got, want);
}

uint32_t pixel(const std::string& name, uint32_t x, uint32_t y) {
    static std::map<std::string, png::Image> read;
    auto it = read.find(name);
    // A failed read is not cached, so each later call tries again and fails again.
    if (it == read.end()) {
        png::Image image;
        std::string error;
        if (!png::read_file(path(name), &image, &error)) {
            ADD_FAILURE() << error << " (make golden writes it)";
            return 0;
        }
        it = read.emplace(name, std::move(image)).first;
    }
    const png::Image& image = it->second;
    // Without the x check, (640, 0) in a 640-wide image would silently read (0, 1).
    if (x >= image.width || y >= image.height) {
        ADD_FAILURE() << name << " has no pixel (" << x << ", " << y << ")";
        return 0;
    }
    uint32_t v;
    std::memcpy(&v, &image.rgba[(size_t{y} * image.width + x) * 4], sizeof v);
    return v;
}

} // namespace golden
