/*
 * Follows a growing log file by its path. A refresh first looks for a new inode behind the path,
 * then for a file shorter than what was already read, and last appends what lies past base_ +
 * bytes_.size(). That sum is the read position, so no separate offset has to be kept in step when
 * bytes_ is cleared.
 */
#include "serial_tail.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

namespace bridge {

namespace {
constexpr size_t READ_CHUNK = 64 * 1024;
}

SerialTail::~SerialTail() {
    if (fd_ >= 0) close(fd_);
}

void SerialTail::restart() {
    bytes_.clear();
    generation_++;
}

// True when the file now open is not the one read so far.
bool SerialTail::reopen_if_replaced() {
    struct stat by_path;
    if (stat(path_.c_str(), &by_path) != 0) return false;
    if (fd_ >= 0 && by_path.st_ino == inode_) return false;
    int fd = open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    bool had_file = fd_ >= 0;
    if (had_file) close(fd_);
    fd_ = fd;
    base_ = 0;
    inode_ = by_path.st_ino;
    return had_file;
}

bool SerialTail::refresh() {
    bool changed = false;
    if (reopen_if_replaced() && !bytes_.empty()) {
        restart();
        changed = true;
    }
    if (fd_ < 0) return changed;
    struct stat st;
    if (fstat(fd_, &st) != 0) return changed;
    // With base_ 1000 and 500 bytes held, a size below 1500 means the file was cut, and the loop
    // below reads it again from offset 0.
    if (st.st_size < base_ + off_t(bytes_.size())) {
        base_ = 0;
        restart();
        changed = true;
    }
    char chunk[READ_CHUNK];
    while (bytes_.size() < MAX_SERIAL_BYTES) {
        size_t want = std::min(READ_CHUNK, MAX_SERIAL_BYTES - bytes_.size());
        ssize_t got = pread(fd_, chunk, want, base_ + off_t(bytes_.size()));
        if (got <= 0) break;
        bytes_.append(chunk, size_t(got));
        changed = true;
    }
    return changed;
}

} // namespace bridge

namespace bridge {

void SerialTail::restart_here() {
    refresh();
    base_ += off_t(bytes_.size());
    restart();
}

} // namespace bridge
