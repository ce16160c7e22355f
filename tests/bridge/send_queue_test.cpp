#include "send_queue.h"

#include <gtest/gtest.h>

#include "flow.h"

namespace bridge {
namespace {

Frame update(size_t bytes) {
    return {std::make_shared<const std::string>(bytes, 'u'), true};
}

Frame status(const char* json) {
    return {std::make_shared<const std::string>(json), false, true};
}

// A viewer that acks every update the moment it goes out and never reads
// its socket: nothing is ever popped. What waits must not grow.
TEST(SendQueue, AViewerThatAcksWithoutReadingHoldsOneUpdate) {
    constexpr size_t UPDATE = 1 << 20;
    SendQueue q;
    Flow flow;
    for (uint32_t seq = 1; seq <= 600; seq++) {
        for (int i = 0; i < flow.in_flight; i++) note_ack(flow, flow.pending[0]);
        if (q.idle() && wants_update(flow, seq)) {
            q.push(update(UPDATE));
            note_sent(flow, seq);
        }
        q.push(status("{\"seq\":1}"));
        ASSERT_LE(q.frames(), 2u) << "at seq " << seq;
        ASSERT_LE(q.bytes(), UPDATE + 9) << "at seq " << seq;
    }
}

TEST(SendQueue, ANewerStatusReplacesOnlyOneNotYetWritten) {
    SendQueue q;
    q.push(status("{\"a\":1}")); // being written
    q.push(update(100));
    q.push(status("{\"a\":2}"));
    q.push(status("{\"a\":3}"));
    ASSERT_EQ(q.frames(), 3u);
    EXPECT_EQ(q.bytes(), 7u + 100 + 7);
    std::vector<std::string> order;
    while (!q.idle()) {
        order.push_back(q.front().binary ? "update" : *q.front().bytes);
        q.pop();
    }
    EXPECT_EQ(order, (std::vector<std::string>{"{\"a\":1}", "update", "{\"a\":3}"}));
    EXPECT_EQ(q.bytes(), 0u);
}

} // namespace
} // namespace bridge
