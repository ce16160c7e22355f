// Flow control: at most two unacknowledged updates, acks in order, and a
// tick schedule that never bursts after a stall.
#include <gtest/gtest.h>

#include "flow.h"

namespace bridge {
namespace {

TEST(BridgeFlow, NothingCapturedNothingWanted) {
    Flow f;
    EXPECT_FALSE(wants_update(f, 0));
    EXPECT_TRUE(wants_update(f, 1));
}

TEST(BridgeFlow, TwoInFlightThenWaitsForAck) {
    Flow f;
    note_sent(f, 1);
    EXPECT_TRUE(wants_update(f, 2));
    EXPECT_FALSE(wants_update(f, 1)); // already showing seq 1
    note_sent(f, 2);
    EXPECT_FALSE(wants_update(f, 3)); // two unacknowledged
    EXPECT_TRUE(note_ack(f, 1));
    EXPECT_TRUE(wants_update(f, 3));
    note_sent(f, 3);
    EXPECT_TRUE(note_ack(f, 2));
    EXPECT_TRUE(note_ack(f, 3));
    EXPECT_EQ(f.in_flight, 0);
    EXPECT_FALSE(wants_update(f, 3));
}

TEST(BridgeFlow, BogusAcksChangeNothing) {
    Flow f;
    EXPECT_FALSE(note_ack(f, 0)); // nothing pending
    note_sent(f, 5);
    note_sent(f, 9);
    for (uint32_t wrong : {0u, 4u, 9u, 10u}) EXPECT_FALSE(note_ack(f, wrong)) << wrong;
    EXPECT_EQ(f.in_flight, 2);
    EXPECT_TRUE(note_ack(f, 5));
    EXPECT_FALSE(note_ack(f, 5)); // twice
    EXPECT_TRUE(note_ack(f, 9));
}

// A viewer that never acks gets two updates and then nothing, while one
// that acks at once gets every capture: the stalled one costs the other
// nothing.
TEST(BridgeFlow, StalledViewerDoesNotHoldBackOthers) {
    Flow fast, stalled;
    int fast_sent = 0, stalled_sent = 0;
    for (uint32_t seq = 1; seq <= 100; seq++) {
        if (wants_update(fast, seq)) {
            note_sent(fast, seq);
            fast_sent++;
            note_ack(fast, seq);
        }
        if (wants_update(stalled, seq)) {
            note_sent(stalled, seq);
            stalled_sent++;
        }
    }
    EXPECT_EQ(fast_sent, 100);
    EXPECT_EQ(stalled_sent, MAX_IN_FLIGHT);
}

TEST(BridgeFlow, NextTickKeepsTheGridAndSkipsMissedTicks) {
    const int64_t P = UPDATE_PERIOD_US;
    struct Case {
        int64_t deadline, now, expect;
    } cases[] = {
        {0, 0, P},                              // on time
        {0, P - 1, P},                          // just before the next one
        {0, P, 2 * P},                          // exactly at it: that one is gone
        {1000, 1000 + 3 * P + 5, 1000 + 4 * P}, // stalled 3 periods: one tick, not four
    };
    for (const Case& c : cases) {
        int64_t next = next_tick(c.deadline, c.now);
        EXPECT_EQ(next, c.expect) << c.deadline << " " << c.now;
        EXPECT_GT(next, c.now);
    }
}

} // namespace
} // namespace bridge
