/*
 * Takes tickets from a `ReplyGate`, lets something happen, and then asks what to do with the
 * answer to each ticket's request. The table starts every row on a new gate and asks about an
 * arrived reply as well as a failed request. The second test keeps several tickets on one gate, to
 * show which of them a newer ticket or a seen value overtakes, and then checks how targets
 * compare.
 */
#include "app/client/reply_gate.h"

#include <gtest/gtest.h>

using namespace korvel::app;
using Topic = ReplyGate::Topic;
using Target = ReplyGate::Target;
using Verdict = ReplyGate::Verdict;

TEST(ReplyGate, VerdictTable) {
    // Each row: what happens between taking the ticket and asking, and the two verdicts
    // (reply arrived, request failed).
    struct Row {
        const char* what;
        std::optional<Topic> topic;
        std::optional<Target> target;
        // Matters at a reconnection: a read's ticket is dropped, while a write's gives `failed`
        // even if the reply arrived.
        bool write;
        // Runs after the ticket is taken and may change the gate's fields directly, as the rows
        // with `connection` and `current` do.
        std::function<void(ReplyGate&)> meanwhile;
        Verdict onReply, onFailure;
    } rows[] = {
        {"nothing happened", Topic::select, std::nullopt, false, [](ReplyGate&) {}, Verdict::apply, Verdict::failed},
        {"no topic, no target", std::nullopt, std::nullopt, false, [](ReplyGate&) {}, Verdict::apply, Verdict::failed},
        {"a newer ticket of the topic", Topic::select, std::nullopt, false,
         [](ReplyGate& g) { (void)g.take(Topic::select); }, Verdict::dropped, Verdict::dropped},
        {"a newer ticket of another topic", Topic::select, std::nullopt, false,
         [](ReplyGate& g) { (void)g.take(Topic::volume); }, Verdict::apply, Verdict::failed},
        {"a ticket without topic", Topic::select, std::nullopt, false,
         [](ReplyGate& g) { (void)g.take(std::nullopt); }, Verdict::apply, Verdict::failed},
        {"a newer value seen for the topic", Topic::apps, std::nullopt, false,
         [](ReplyGate& g) { g.saw(Topic::apps); }, Verdict::dropped, Verdict::dropped},
        {"a reconnection, read", Topic::read, std::nullopt, false, [](ReplyGate& g) { ++g.connection; },
         Verdict::dropped, Verdict::dropped},
        {"a reconnection, no topic", std::nullopt, std::nullopt, false, [](ReplyGate& g) { ++g.connection; },
         Verdict::dropped, Verdict::dropped},
        {"a reconnection, write, stale and off-target too", Topic::remote, Target::output("old"), true,
         [](ReplyGate& g) {
             // Three changes at once, two of which would drop a read by themselves: a newer value
             // and a target no longer current. The reconnection of a write has to win over both,
             // hence `failed` and not `dropped`.
             ++g.connection;
             g.saw(Topic::remote);
             g.current = [](const Target&) { return false; };
         },
         Verdict::failed, Verdict::failed},
        {"the target is no longer current", Topic::select, Target::output("speakers"), false,
         [](ReplyGate& g) { g.current = [](const Target& t) { return t == Target::output("headphones"); }; },
         Verdict::dropped, Verdict::dropped},
        {"the target is still current", std::nullopt, Target::account(std::nullopt), false,
         [](ReplyGate& g) { g.current = [](const Target& t) { return t == Target::account(std::nullopt); }; },
         Verdict::apply, Verdict::failed},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        ReplyGate gate;
        // The ticket has to come before `meanwhile`, since a verdict compares what the ticket
        // recorded with the gate as it is now.
        auto ticket = gate.take(row.topic, row.target, row.write);
        row.meanwhile(gate);
        EXPECT_EQ(gate.verdict(ticket, false), row.onReply);
        EXPECT_EQ(gate.verdict(ticket, true), row.onFailure);
        EXPECT_EQ(gate.verdict(ticket, false), row.onReply);  // asking changes nothing
    }
}

TEST(ReplyGate, OnlyTheNewestTicketOfATopicAndSeenCountsOnlyForEarlierTickets) {
    ReplyGate gate;
    auto older = gate.take(Topic::select);
    auto newer = gate.take(Topic::select);
    EXPECT_EQ(gate.verdict(older, true), Verdict::dropped);  // even when the newer one later fails
    EXPECT_EQ(gate.verdict(newer, true), Verdict::failed);

    auto before = gate.take(Topic::nowPlaying);
    gate.saw(Topic::unread);  // a topic never asked gets its count all the same
    gate.saw(Topic::nowPlaying);
    // Taken after `saw`, so that value is already in its count and only `before` is out of date.
    auto after = gate.take(Topic::nowPlaying);
    EXPECT_EQ(gate.verdict(before, false), Verdict::dropped);
    EXPECT_EQ(gate.verdict(after, false), Verdict::apply);
    auto unreadAfter = gate.take(Topic::unread);
    // The one `saw` above came before any ticket of this topic was taken, and still counts: 1, not
    // 0.
    EXPECT_EQ(unreadAfter.seen, 1);

    // Targets compare by case and payload; picks by identity.
    int loadA = 0, loadB = 0;
    // Both ints hold 0, so only their addresses can tell the two picks apart.
    EXPECT_EQ(Target::pick(&loadA), Target::pick(&loadA));
    EXPECT_FALSE(Target::pick(&loadA) == Target::pick(&loadB));
    EXPECT_FALSE(Target::account(std::nullopt) == Target::account(std::string("t")));
    // The payload is 1 on both sides, so the case alone makes them differ.
    EXPECT_FALSE(Target::signIn(1) == Target::picker(1));
}
