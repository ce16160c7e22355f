#include "send_queue.h"

#include <gtest/gtest.h>

namespace bridge {
namespace {

Outgoing message(Kind kind, std::string bytes) {
    return {std::make_shared<const std::string>(std::move(bytes)),
            kind == Kind::Picture || kind == Kind::Serial, kind};
}

// A page that asks for frames for ever and never reads its socket: nothing
// is ever popped. The session queues a picture or a piece of the log only
// while none of its kind waits, as it does; what waits must not grow.
TEST(SendQueue, APageThatAsksWithoutReadingHoldsOnePictureAndOnePiece) {
    constexpr size_t PICTURE = 1 << 20, PIECE = 256 << 10;
    SendQueue q;
    for (int request = 0; request < 600; request++) {
        if (!q.holds(Kind::Picture)) q.push(message(Kind::Picture, std::string(PICTURE, 'p')));
        if (!q.holds(Kind::Serial)) q.push(message(Kind::Serial, std::string(PIECE, 's')));
        q.push(message(Kind::Status, "{\"a\":1}"));
        q.push(message(Kind::Notice, "{\"b\":1}"));
        q.push(message(Kind::Reset, "{\"c\":1}"));
        ASSERT_LE(q.messages(), 5u) << "at request " << request;
        ASSERT_LE(q.bytes(), PICTURE + PIECE + 3 * 7) << "at request " << request;
    }
}

TEST(SendQueue, ANewerStatusReplacesOnlyOneNotYetWritten) {
    SendQueue q;
    q.push(message(Kind::Status, "{\"a\":1}")); // being written
    q.push(message(Kind::Picture, std::string(100, 'p')));
    q.push(message(Kind::Status, "{\"a\":2}"));
    q.push(message(Kind::Notice, "{\"n\":1}"));
    q.push(message(Kind::Status, "{\"a\":3}"));
    ASSERT_EQ(q.messages(), 4u);
    EXPECT_EQ(q.bytes(), 7u + 100 + 7 + 7);
    EXPECT_TRUE(q.holds(Kind::Picture));
    EXPECT_FALSE(q.holds(Kind::Serial));
    std::vector<std::string> order;
    while (!q.idle()) {
        order.push_back(q.front().binary ? "picture" : *q.front().bytes);
        q.pop();
    }
    EXPECT_EQ(order, (std::vector<std::string>{"{\"a\":1}", "picture", "{\"n\":1}", "{\"a\":3}"}));
    EXPECT_EQ(q.bytes(), 0u);
}

} // namespace
} // namespace bridge
