// The pairing code, its window and its lock; pending links; new phones' names.

#include <gtest/gtest.h>

#include <deque>

#include "base/json.h"
#include "zov/remote/pairing.h"

namespace {
namespace pairing_test {
using namespace zov::remote;

TEST(RemotePairing, CodesFromDrawsAreUnbiased) {
    EXPECT_EQ(code_from_draw(42), "0042");
    // 2^32 is 4,294,967,296, no multiple of 10,000. Draws below 4,294,960,000 give each code
    // 429,496 times. The last 7,296 draws would give 0000 to 7295 one chance more than the rest,
    // so they yield no code.
    EXPECT_EQ(code_from_draw(4'294'959'999u), "9999");
    EXPECT_EQ(code_from_draw(4'294'960'000u), std::nullopt);
    EXPECT_EQ(code_from_draw(UINT32_MAX), std::nullopt);
    std::string code = random_code();
    ASSERT_EQ(code.size(), 4u);
    for (char c : code) EXPECT_TRUE(c >= '0' && c <= '9');
}

// A code whose digits come from a list, so that every rotation is known.
Code scripted() {
    // The lambda shares ownership of the list, which keeps it alive after this function returns.
    // Calling front() on an empty deque is undefined, so a test must not cause more than eight
    // draws.
    auto digits = std::make_shared<std::deque<std::string>>(
        std::deque<std::string>{"1111", "1111", "2222", "3333", "4444", "5555", "6666", "7777"});
    Code code;
    code.digits = "0000";
    code.draw = [digits] {
        std::string next = digits->front();
        digits->pop_front();
        return next;
    };
    return code;
}

TEST(RemotePairing, WindowOpensRotatesAndLocksAfterFiveWrongCodes) {
    Code code = scripted();
    EXPECT_EQ(code.attempt("0000", 100).kind, CodeOutcome::Closed);
    code.open_window(100);
    EXPECT_EQ(code.digits, "1111");  // the repeated draw was skipped
    // The window lasts 600 seconds: 100 + 600 = 700.
    EXPECT_EQ(code.open_until, 700u);

    EXPECT_EQ(code.attempt("1111", 101).kind, CodeOutcome::Right);
    // A right code is replaced at once. The second 1111 in the list equals the code being
    // replaced, so 2222 is the next one.
    EXPECT_EQ(code.digits, "2222");
    EXPECT_EQ(code.attempt("1111", 102).kind, CodeOutcome::Wrong);  // used up

    // The reused code above was the first failure and left four tries, so three more wrong codes
    // count down 3, 2, 1.
    for (std::uint32_t left : {3u, 2u, 1u}) {
        CodeOutcome outcome = code.attempt("9999", 103);
        EXPECT_EQ(outcome.kind, CodeOutcome::Wrong);
        EXPECT_EQ(outcome.tries_left, left);
    }
    CodeOutcome fifth = code.attempt("2222", 104 + 0 * 1);
    EXPECT_EQ(fifth.kind, CodeOutcome::Right);  // the right code still pairs before the limit
    // The right code in between did not reset the count, so this is the fifth failure and it
    // locks. Locking also closes the window and replaces 3333 with 4444.
    CodeOutcome wrong = code.attempt("0000", 105);
    ASSERT_EQ(wrong.kind, CodeOutcome::Locked);
    EXPECT_TRUE(wrong.caused);
    EXPECT_FALSE(code.open_until);
    EXPECT_EQ(code.digits, "4444");
    // caused marks the attempt that brings the lock on. Later ones are refused even with the
    // current code, and the count stays at 5.
    CodeOutcome again = code.attempt("4444", 106);
    EXPECT_EQ(again.kind, CodeOutcome::Locked);
    EXPECT_FALSE(again.caused);
    EXPECT_EQ(korvel::json::write(code.public_record(106)), R"({"code":"4444","failures":5,"open_until":null})");

    // A new window lifts the lock and sets the count back to 0, so the next wrong code leaves 4
    // tries.
    code.open_window(200);
    EXPECT_EQ(code.failures, 0u);
    EXPECT_EQ(code.attempt("0000", 201).tries_left, 4u);
    EXPECT_EQ(wrong_code_sentence(4), "That code isn't right: 4 tries left.");
    EXPECT_EQ(wrong_code_sentence(1), "That code isn't right: 1 try left.");
}

TEST(RemotePairing, AnAttemptAtTheDeadlineFindsTheWindowClosed) {
    Code code = scripted();
    code.open_window(100);
    EXPECT_EQ(korvel::json::write(code.public_record(699)), R"({"code":"1111","failures":0,"open_until":700})");
    // The deadline is exclusive: at 699 the record still shows the window, at 700 the right code
    // finds it closed, and after that attempt open_until is empty.
    EXPECT_EQ(code.attempt("1111", 700).kind, CodeOutcome::Closed);
    EXPECT_FALSE(code.open_until);
}

TEST(RemotePairing, PendingLinksAreCappedAndExpire) {
    using namespace std::chrono_literals;
    Pairings links;
    auto t0 = Pairings::Clock::time_point{} + 1h;
    links.add("a1", "A", false, t0);
    links.add("a2", "A", false, t0);
    links.add("a3", "A", false, t0);  // pushes out a1
    EXPECT_FALSE(links.find("a1", false, t0));
    EXPECT_EQ(links.find("a2", false, t0), "A");
    EXPECT_FALSE(links.find("a2", true, t0));  // made for a plain connection
    // a2 and a3 with seven more make nine, one over the total cap of eight. The second argument
    // differs each time, so the cap of two for the same one, seen with A, plays no part.
    for (int i = 0; i < 7; ++i) links.add("b" + std::to_string(i), "B" + std::to_string(i), false, t0);
    EXPECT_EQ(links.size(), 8u);
    EXPECT_FALSE(links.find("a2", false, t0));  // the ninth pushed out the oldest
    // find leaves a link in place while take removes it, so a second take gets nothing.
    EXPECT_EQ(links.take("a3", false, t0), "A");
    EXPECT_FALSE(links.take("a3", false, t0));
    EXPECT_EQ(links.find("b0", false, t0 + 599s), "B0");
    EXPECT_FALSE(links.find("b0", false, t0 + 600s));
}

TEST(RemotePairing, Names) {
    EXPECT_EQ(device_name("Mozilla/5.0 (iPhone; CPU iPhone OS 17_0)"), "iPhone");
    EXPECT_EQ(device_name("Mozilla/5.0 (iPad; CPU OS 17_0)"), "iPad");
    EXPECT_EQ(device_name("Mozilla/5.0 (Linux; Android 14) Mobile Safari"), "Android phone");
    EXPECT_EQ(device_name("Mozilla/5.0 (Linux; Android 14) Safari"), "Android tablet");
    EXPECT_EQ(device_name(""), "Phone");
    std::vector<Phone> phones(3);
    phones[0].name = "iPhone";
    phones[1].name = "iPhone 2";
    phones[2].name = "iPhone";
    phones[2].role = Role::Guest;
    // Only phones of the same role count as taken. Members hold "iPhone" and "iPhone 2", which
    // leads to 3, while among guests only "iPhone" is taken, which leads to 2.
    EXPECT_EQ(unique_name("iPhone", phones, Role::Member), "iPhone 3");
    EXPECT_EQ(unique_name("iPhone", phones, Role::Guest), "iPhone 2");
    EXPECT_EQ(unique_name("iPad", phones, Role::Member), "iPad");
}

}  // namespace pairing_test
}  // namespace
