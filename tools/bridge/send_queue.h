// The messages waiting to go out on one WebSocket. Beast writes one message
// at a time; whatever the viewer sends, what waits here stays bounded: a
// picture or a piece of the serial log is only queued while none of its
// kind waits (the session asks holds() first), and a status, a notice or a
// log reset replaces one of its kind that has not started out (only the
// newest counts).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <deque>
#include <memory>
#include <string>

namespace bridge {

enum class Kind : uint8_t { Loaded, Status, Notice, Reset, Picture, Serial };

struct Outgoing {
    std::shared_ptr<const std::string> bytes;
    bool binary = false;
    Kind kind = Kind::Loaded;
};

class SendQueue {
  public:
    // Nothing waits or is being written.
    bool idle() const { return messages_.empty(); }
    // Whether a message of this kind waits or is being written.
    bool holds(Kind kind) const;
    // Queues a message; the caller writes front() when the queue was idle.
    void push(Outgoing message);
    // The message being written (the oldest).
    const Outgoing& front() const { return messages_.front(); }
    // The front message went out.
    void pop();
    size_t messages() const { return messages_.size(); }
    size_t bytes() const { return bytes_; }

  private:
    std::deque<Outgoing> messages_;
    size_t bytes_ = 0;
};

} // namespace bridge
