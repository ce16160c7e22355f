// A read-only window on the guest's visible surface in QEMU's shared
// memory-backend file. Mapped PROT_READ: the bridge can never write guest
// memory. The mapping outlives QEMU (and the file's removal), so the last
// picture stays.
#pragma once

#include <stdint.h>

#include <string>

namespace bridge {

class GuestView {
  public:
    GuestView(std::string path, uint64_t offset) : path_(std::move(path)), offset_(offset) {}
    ~GuestView();
    GuestView(const GuestView&) = delete;
    GuestView& operator=(const GuestView&) = delete;

    // SCREEN_BYTES of the surface, or nullptr while the file is missing or
    // too short (QEMU not started yet); retries on every call until mapped.
    const uint8_t* frame();

  private:
    std::string path_;
    uint64_t offset_;
    const uint8_t* map_ = nullptr;
};

} // namespace bridge
