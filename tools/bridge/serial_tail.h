// The guest's serial console as QEMU's chardev logfile= writes it: the
// bridge keeps every byte from the first, so a viewer that connects late
// still gets the whole log, and reads only what was appended since.
#pragma once

#include <stdint.h>
#include <sys/types.h>

#include <string>

namespace bridge {

// A guest that floods its console stops being recorded past this size
// rather than growing the bridge without bound.
constexpr size_t MAX_SERIAL_BYTES = 64u << 20;

class SerialTail {
  public:
    explicit SerialTail(std::string path) : path_(std::move(path)) {}
    ~SerialTail();
    SerialTail(const SerialTail&) = delete;
    SerialTail& operator=(const SerialTail&) = delete;

    // Reads what was appended. A file that shrank or was replaced starts
    // over: bytes() restarts from its first byte and generation() moves.
    // Returns whether bytes() or generation() changed.
    bool refresh();

    // Starts over at the file's current end, as if the log began there (a
    // machine reset: the next boot's log is a log of its own).
    void restart_here();

    const std::string& bytes() const { return bytes_; }
    uint32_t generation() const { return generation_; }
    const std::string& path() const { return path_; }

  private:
    bool reopen_if_replaced();
    void restart();

    std::string path_;
    std::string bytes_;
    off_t base_ = 0; // file offset of bytes_[0]
    uint32_t generation_ = 0;
    int fd_ = -1;
    ino_t inode_ = 0;
};

} // namespace bridge
