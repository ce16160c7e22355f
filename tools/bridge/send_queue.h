// The frames waiting to go out on one WebSocket. Beast writes one frame at
// a time; whatever the viewer sends, what waits here stays bounded: a screen
// update is only queued behind nothing (so a viewer whose socket does not
// drain holds one update, however it acknowledges), and a status replaces
// one that has not started out (only the newest counts).
#pragma once

#include <stddef.h>

#include <deque>
#include <memory>
#include <string>

namespace bridge {

struct Frame {
    std::shared_ptr<const std::string> bytes;
    bool binary = false;
    bool status = false; // superseded by a newer status
};

class SendQueue {
  public:
    // Whether an update may be queued now: nothing waits or is being written.
    bool idle() const { return frames_.empty(); }
    // Queues a frame; the caller writes front() when the queue was idle.
    void push(Frame frame);
    // The frame being written (the oldest).
    const Frame& front() const { return frames_.front(); }
    // The front frame went out.
    void pop();
    size_t frames() const { return frames_.size(); }
    size_t bytes() const { return bytes_; }

  private:
    std::deque<Frame> frames_;
    size_t bytes_ = 0;
};

} // namespace bridge
