// A bounded queue of the bytes a device sends out (COM1, the debug console).
// The front end drains it between runs, or hands it a drain that takes the
// bytes as soon as the queue fills. Without a drain a full queue drops the
// newest bytes and counts them: guest output never grows host memory.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace qvm {

class ByteOutput {
  public:
    static constexpr size_t CAPACITY = 64 * 1024;
    using Drain = void (*)(void* context, const uint8_t* bytes, size_t count);

    // With a drain set, a full queue is emptied into it instead of dropping.
    void set_drain(Drain drain, void* context) {
        drain_ = drain;
        context_ = context;
    }

    void put(uint8_t byte) {
        if (count_ == CAPACITY) {
            if (drain_ == nullptr) {
                ++dropped_;
                return;
            }
            flush();
        }
        buffer_[(head_ + count_) % CAPACITY] = byte;
        ++count_;
        ++total_;
    }

    // Moves up to cap of the oldest bytes into out; how many it moved.
    size_t take(uint8_t* out, size_t cap) {
        size_t n = 0;
        for (; n < cap && count_ > 0; ++n) {
            out[n] = buffer_[head_];
            head_ = (head_ + 1) % CAPACITY;
            --count_;
        }
        return n;
    }

    // Hands every queued byte to the drain (in at most two runs, oldest first).
    void flush() {
        if (drain_ == nullptr) return;
        while (count_ > 0) {
            const size_t run = head_ + count_ <= CAPACITY ? count_ : CAPACITY - head_;
            drain_(context_, buffer_ + head_, run);
            head_ = (head_ + run) % CAPACITY;
            count_ -= run;
        }
    }

    void clear() { head_ = count_ = 0; }

    size_t pending() const { return count_; }
    uint64_t total() const { return total_; }     // bytes accepted since creation
    uint64_t dropped() const { return dropped_; } // bytes lost to a full queue

  private:
    uint8_t buffer_[CAPACITY] = {};
    size_t head_ = 0, count_ = 0;
    uint64_t total_ = 0, dropped_ = 0;
    Drain drain_ = nullptr;
    void* context_ = nullptr;
};

} // namespace qvm
