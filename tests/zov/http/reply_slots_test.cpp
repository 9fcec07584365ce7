// The per-thread reply slots and the reply of handlers that answer with no body.

#include <gtest/gtest.h>

#include <thread>

#include "base/json.h"
#include "zov/http/reply_slots.h"

namespace zov {
namespace {
namespace reply_slots_test {

namespace json = korvel::json;

// The two slots resolve repeats in opposite ways: of revisions 7 and 8 the first stays, of the two
// bodies the second. Taking a slot empties it, so a second take finds nothing.
TEST(ReplySlots, FirstRevisionAndLastBodyWinPerThread) {
    clear_reply_slots();
    reply_revision(7);
    reply_revision(8);
    put_reply_body(json::parse(R"({"error": "first"})"));
    put_reply_body(json::parse(R"({"error": "second"})"));
    std::thread other([] {
        EXPECT_FALSE(take_reply_revision()) << "another thread's slots are its own";
        reply_revision(9);
    });
    // Joining first makes sure the other thread has already recorded its 9, so reading 7 below
    // proves that it did not land here.
    other.join();
    EXPECT_EQ(take_reply_revision(), 7u);
    EXPECT_EQ(json::write(*take_reply_body()), R"({"error":"second"})");
    EXPECT_FALSE(take_reply_revision());
    EXPECT_FALSE(take_reply_body());

    reply_revision(11);
    EmptyReply ok = respond_empty(std::nullopt);
    EXPECT_EQ(ok.status, 204);
    EXPECT_TRUE(ok.body.empty());
    EmptyReply refused = respond_empty(StatusText{409, "x"});
    EXPECT_EQ(refused.status, 409);
    EXPECT_EQ(refused.body, R"({"error":"x"})");
    EXPECT_TRUE(refused.json);
    // The slots outlive the test on its thread, so leftovers would reach the next test run there.
    clear_reply_slots();
}

}  // namespace reply_slots_test
}  // namespace
}  // namespace zov
