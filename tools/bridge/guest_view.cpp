#include "guest_view.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "frame.h"

namespace bridge {

GuestView::~GuestView() {
    if (map_) munmap(const_cast<uint8_t*>(map_), SCREEN_BYTES);
}

const uint8_t* GuestView::frame() {
    if (map_) return map_;
    int fd = open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat st;
    // Touching a mapped page past the end of the file would raise SIGBUS.
    if (fstat(fd, &st) == 0 && uint64_t(st.st_size) >= offset_ + SCREEN_BYTES) {
        void* p = mmap(nullptr, SCREEN_BYTES, PROT_READ, MAP_SHARED, fd, off_t(offset_));
        if (p != MAP_FAILED) map_ = static_cast<const uint8_t*>(p);
    }
    close(fd);
    return map_;
}

} // namespace bridge
