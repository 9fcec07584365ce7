// The rules that guard a drafted correction and the small helpers around tones.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "korvel-host/load.h"
#include "korvel-host/plugin.h"
#include "plugins/limiter/limiter_plugin.h"
#include "plugins/per-device/per_device.h"
#include "zov/sweep_tune/draft.h"
#include "zov/sweep_tune/rules.h"
#include "zov/sweep_tune/session.h"

namespace zov::sweep_tune {
namespace {
namespace rules_test {

// The defaults lie inside every limit, so a case spells out only the value it is about.
Bell bell(std::uint32_t id, double hz = 1000, double gain = -3, double q = 1) {
    return Bell{id, BellKind::dip, std::nullopt, hz, gain, q};
}

// `check` takes the draft, the number of bands already under it and the highest frequency allowed.
// It gives nothing for a good draft and otherwise one sentence, so the cases also settle which
// fault is told first.
TEST(DraftCheck, HoldsEveryBellToTheSystemsLimits) {
    const double max_hz = 20000;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Ids run from 1, distinct and positive, so that only the number of bells can be at fault.
    auto bells = [](std::size_t n) {
        Draft d;
        for (std::uint32_t i = 1; i <= n; ++i) d.bells.push_back(bell(i));
        return d;
    };
    auto with_marks = [](Marks m) {
        Bell b = bell(1);
        b.marks = m;
        return Draft{std::nullopt, {b}};
    };
    struct Case {
        Draft draft;
        std::uint64_t base;
        std::optional<std::string> sentence;
    };
    // Eight bells over 92 bands make 100 and pass; over 93 they make 101 and don't, and nine bells
    // fail even over none. The limits themselves are allowed: 20 Hz and `max_hz`, 12 dB either
    // way, q from 0.3 to 10. Ids are judged before ranges, so the pair with id 3 is refused for
    // its ids although one bell sits at 5 Hz. Among bells out of range the first in the list is
    // named, here 5 before 4.
    const Case cases[] = {
        {Draft{}, 0, std::nullopt},
        {bells(8), 92, std::nullopt},
        {bells(8), 93, "too many bells"},
        {bells(9), 0, "too many bells"},
        {Draft{std::nullopt, {bell(3, 5), bell(3)}}, 0, "bell ids must be distinct and positive"},
        {Draft{std::nullopt, {bell(0)}}, 0, "bell ids must be distinct and positive"},
        {Draft{std::nullopt, {bell(1, 20, -12, 0.3), bell(2, max_hz, 12, 10)}}, 0, std::nullopt},
        {Draft{std::nullopt, {bell(7, 19.999)}}, 0, "bell 7 is out of range"},
        {Draft{std::nullopt, {bell(7, 1000, 12.01)}}, 0, "bell 7 is out of range"},
        {Draft{std::nullopt, {bell(7, 1000, -3, 10.01)}}, 0, "bell 7 is out of range"},
        {Draft{std::nullopt, {bell(7, 1000, nan)}}, 0, "bell 7 is out of range"},
        {Draft{std::nullopt, {bell(2), bell(5, 10), bell(4, 10)}}, 0, "bell 5 is out of range"},
        {with_marks({500, std::nullopt, 500}), 0, "bell 1 is out of range"},
        {with_marks({500, 500, 900}), 0, "bell 1 is out of range"},
        {with_marks({500, std::nullopt, 900}), 0, std::nullopt},
        {Draft{Pending{BellKind::peak, 15, std::nullopt, std::nullopt}, {}}, 0, "a mark is out of range"},
        {Draft{Pending{BellKind::peak, 5000, std::nullopt, 1000}, {}}, 0, std::nullopt},
    };
    // The index is printed because a failing draft would otherwise be hard to find in the table.
    for (std::size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(check(cases[i].draft, cases[i].base, max_hz), cases[i].sentence) << "case " << i;
}

// `accept_reply` holds either the accepted draft or a refusal. The range rules of `check` apply to
// a reply as well, so a plugin can't bring in a bell that they forbid.
TEST(DraftReply, OnlyOneSoundDraftActionIsAccepted) {
    const json::Value good_bell{{"id", 1}, {"kind", "dip"}, {"frequency", 1000}, {"gain", -3}, {"q", 1}};
    // Members of `extra` replace those already there, so a case can change even the `type` of an
    // otherwise good action.
    auto action = [&](json::Value extra = json::Value::object()) {
        json::Value a{{"type", "sweep_tune_draft"}, {"bells", json::Value::array({good_bell})}};
        for (auto& [k, v] : extra.items()) a[k] = v;
        return a;
    };
    // An empty string stands for an accepted reply, so a case that expects a sentence fails if the
    // reply gets through.
    auto sentence = [](const json::Value& answer) {
        auto accepted = accept_reply(answer, 0, 20000);
        return std::holds_alternative<StatusText>(accepted) ? std::get<StatusText>(accepted).text : std::string();
    };
    EXPECT_EQ(sentence(json::Value{{"actions", json::Value::array()}}),
              "Sweep Tune's reply: invalid length 0, expected an array of length 1");
    EXPECT_EQ(sentence(json::Value{{"actions", json::Value::array({action(), action()})}}),
              "Sweep Tune's reply: invalid length 2, expected fewer elements in array");
    EXPECT_EQ(sentence(json::Value{{"actions", json::Value::array({action({{"type", "sweep_tune"}})})}}),
              "Sweep Tune replied with sweep_tune");
    EXPECT_EQ(sentence(json::Value{{"actions", json::Value::array({action()})}, {"note", 1}}),
              "Sweep Tune's reply: unknown field `note`, expected `actions`");
    // The bell that a merge would make is held to the same rules as the draft's own bells, hence
    // the refusal of id 0.
    json::Value zero_merge{{"bells", {1, 9}}, {"into", good_bell}};
    zero_merge["into"]["id"] = 0;
    EXPECT_EQ(sentence(json::Value{{"actions", json::Value::array({action({{"merge", zero_merge}})})}}),
              "bell ids must be distinct and positive");

    // The offer names bells 40 and 41 while the draft holds only bell 1, and it is still accepted:
    // the ids to be merged aren't looked up here.
    json::Value far_merge{{"bells", {40, 41}}, {"into", good_bell}};
    auto accepted = accept_reply(json::Value{{"actions", json::Value::array({action({{"merge", far_merge}, {"pending", nullptr}})})}}, 0, 20000);
    // It must stop the test on failure, since the next lines take the `Drafted` out. The message
    // is built only on failure, when a `StatusText` is what is held.
    ASSERT_TRUE(std::holds_alternative<Drafted>(accepted)) << std::get<StatusText>(accepted).text;
    EXPECT_FALSE(std::get<Drafted>(accepted).draft.pending);
    EXPECT_EQ(std::get<Drafted>(accepted).merge->bells[0], 40u);
}

// `refused` turns a description of what couldn't be done into a status and a sentence for the
// user. `hz_text` drops a fraction of zero and keeps any other: 0.45 of 48000 is 21600, capped to
// "20000", and 0.45 of 22050 gives "9922.5".
TEST(SweepHelpers, RefusalsAndRanges) {
    EXPECT_EQ(refused("play a tone on one side of an output with one channel"),
              (StatusText{422, "this output has one channel: only both sides play"}));
    EXPECT_EQ(refused("play the tone with no engine"), (StatusText{503, "the EQ isn't playing on that output"}));
    EXPECT_EQ(hz_text(std::min(0.45 * 48000, 20000.0)), "20000");
    EXPECT_EQ(hz_text(0.45 * 44100), "19845");
    EXPECT_EQ(hz_text(0.45 * 22050), "9922.5");
}

// A warning needs a cut that is deep enough and reaches the sensitive range: 4 dB at 3000 Hz
// warns, 2.5 dB there doesn't, and neither does a narrow 4 dB cut at 1000 Hz. A cut on a single
// channel is enough.
TEST(SweepHelpers, EarGainWarnsOfCutsWhereEarsAreMostSensitive) {
    auto with = [](double hz, double gain, double bandwidth, std::optional<std::vector<std::size_t>> channels = std::nullopt) {
        korvel::eq::Band b;
        b.frequency = hz;
        b.gain = gain;
        b.bandwidth = bandwidth;
        b.channels = std::move(channels);
        return korvel::eq::Preset{0.0, {b}};
    };
    EXPECT_FALSE(ear_gain(korvel::eq::Preset{}, false, 48000));
    EXPECT_TRUE(ear_gain(with(3000, -4, 1), false, 48000));
    EXPECT_FALSE(ear_gain(with(1000, -4, 0.1), false, 48000));
    EXPECT_FALSE(ear_gain(with(3000, -2.5, 1), false, 48000));
    EXPECT_TRUE(ear_gain(with(3000, -4, 1, std::vector<std::size_t>{1}), false, 48000));
}

// `run_text` depends on its two arguments alone, so the same number and key repeat the id, and
// another number under the same key changes it.
TEST(SweepHelpers, RunIdsAreSixteenHexDigitsAndDifferPerStart) {
    const unsigned char key[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    const std::string a = run_text(1, key);
    EXPECT_EQ(a.size(), 16u);
    EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(run_text(1, key), a);
    EXPECT_NE(run_text(2, key), a);
    EXPECT_NE(new_run(), new_run());
}

// The id is worked out when first asked for, from what its making took: every thread
// that asks, at once or later, reads the same text.
TEST(SweepHelpers, ARunIdReadsTheSameFromEveryThread) {
    const RunId id;
    std::vector<std::string> seen(8);
    {
        // The threads are joined at the end of the block, before `seen` is read. Each writes its
        // own string, and the vector has its full size beforehand, so the references stay good.
        std::vector<std::jthread> askers;
        for (std::string& text : seen) askers.emplace_back([&id, &text] { text = id.text(); });
    }
    for (const std::string& text : seen) EXPECT_EQ(text, seen.front());
    EXPECT_EQ(id.text(), seen.front());
    EXPECT_EQ(seen.front().size(), 16u);
    EXPECT_NE(RunId().text(), id.text());
}

// Bass steps go down in frequency as their number goes up. A zone begins at its lower edge, so 250
// is already middle and 4000 already high.
TEST(SweepHelpers, BassStepsAndSweepZones) {
    EXPECT_EQ(bass_step_hz(0), 200.0);
    EXPECT_EQ(bass_step_hz(8), 31.5);
    EXPECT_EQ(bass_step_hz(12), 20.0);
    EXPECT_EQ(zone(249), Zone::low);
    EXPECT_EQ(zone(250), Zone::middle);
    EXPECT_EQ(zone(3999), Zone::middle);
    EXPECT_EQ(zone(4000), Zone::high);
    EXPECT_DOUBLE_EQ(sweep_hz(20000, 0), 20.0);
    // Equal times multiply the frequency by equal factors, so half way up is the geometric mean of
    // the ends: the root of 20 times 20000, about 632 Hz. At 45 the sweep is still at the top and
    // has not begun again.
    EXPECT_NEAR(sweep_hz(20000, 15), std::sqrt(20.0 * 20000.0), 1e-9);
    EXPECT_DOUBLE_EQ(sweep_hz(20000, 45), 20000.0);

    // The computer counts as present for less than 1500 ms after it was last seen; at exactly 1500
    // ms it no longer does.
    Session s;
    const Instant t0{};
    s.mac_seen_at = t0;
    EXPECT_TRUE(s.mac_present(t0 + std::chrono::microseconds(1'499'000)));
    EXPECT_FALSE(s.mac_present(t0 + std::chrono::milliseconds(1500)));
}

// The user's limiter stands between two other stages, so the test shows both that it is taken out
// and that the rest keep their order. `first` and `second` come from the same table, and only
// comparing pointers tells them apart.
TEST(WithLimiter, APreviewIsHeardThroughOnePlainLimiterAfterTheOtherStages) {
    const auto first = korvel_host::builtin(korvel_per_device::table());
    const auto second = korvel_host::builtin(korvel_per_device::table());
    const auto users = korvel_host::builtin(korvel_limiter::table());
    // Were this id another, the list below would hold no limiter of the user's to take out.
    ASSERT_EQ(users->id(), "limiter");
    const auto planned = with_limiter({first, users, second});
    ASSERT_EQ(planned.size(), 3u);
    EXPECT_EQ(planned[0], first);
    EXPECT_EQ(planned[1], second);
    EXPECT_NE(planned[2], users) << "the user's limiter leaves";
    EXPECT_EQ(planned[2]->id(), "limiter");
    // Even an empty plan gets the limiter, and it is the very same object as before.
    const auto alone = with_limiter({});
    ASSERT_EQ(alone.size(), 1u);
    EXPECT_EQ(alone[0], planned[2]) << "one instance for every preview";
}

}  // namespace rules_test
}  // namespace
}  // namespace zov::sweep_tune
