#include "send_queue.h"

namespace bridge {

void SendQueue::push(Frame frame) {
    bytes_ += frame.bytes->size();
    // The front frame may be on the wire already and is never replaced.
    if (frame.status)
        for (size_t i = 1; i < frames_.size(); i++)
            if (frames_[i].status) {
                bytes_ -= frames_[i].bytes->size();
                frames_.erase(frames_.begin() + long(i));
                break;
            }
    frames_.push_back(std::move(frame));
}

void SendQueue::pop() {
    bytes_ -= frames_.front().bytes->size();
    frames_.pop_front();
}

} // namespace bridge
