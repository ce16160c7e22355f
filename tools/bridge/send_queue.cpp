/*
 * Keeps outgoing messages in order, with bytes_ equal to the sum of their sizes, the front one
 * included.
 */
#include "send_queue.h"

namespace bridge {

namespace {

bool newest_only(Kind kind) {
    return kind == Kind::Status || kind == Kind::Notice || kind == Kind::Reset;
}

} // namespace

bool SendQueue::holds(Kind kind) const {
    for (const Outgoing& m : messages_)
        if (m.kind == kind) return true;
    return false;
}

void SendQueue::push(Outgoing message) {
    bytes_ += message.bytes->size();
    // The front message may be on the wire already and is never replaced.
    if (newest_only(message.kind))
        for (size_t i = 1; i < messages_.size(); i++)
            if (messages_[i].kind == message.kind) {
                bytes_ -= messages_[i].bytes->size();
                messages_.erase(messages_.begin() + long(i));
                break;
            }
    // A replacement joins the back: Picture, Status, Serial plus a new Status becomes Picture,
    // Serial, Status.
    messages_.push_back(std::move(message));
}

// The queue must not be empty, since front() on an empty deque is undefined.
void SendQueue::pop() {
    bytes_ -= messages_.front().bytes->size();
    messages_.pop_front();
}

} // namespace bridge
