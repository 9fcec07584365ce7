/*
 * Drives the limiter plugin as a host would: JSON requests go in through its function table, and
 * replies, latencies and processed samples are checked. Order matters, because a stage takes the
 * settings in force when it is built and keeps them; the tests therefore configure first, then ask
 * for a stage, then tick it. Two checks go round the table: one uses the plugin class directly to
 * read the bass module's cut cap, the other feeds whole buffers through the in-process frames
 * entry and compares them with table ticks.
 */
#include "plugins/limiter/limiter_plugin.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "tests/plugins/limiter/signals.h"
#include "tests/plugins/limiter/table_host.h"

namespace korvel_limiter {
namespace {
namespace limiter_plugin_test {

// Binds the shared table host to this plugin's table, so declaring one gives a test its own
// instance, disabled until a configure request enables it.
class Host : public korvel_plugin::testing::TableHost {
public:
    Host() : TableHost(table()) {}
};

constexpr const char* kOk = "{}";
// The refusal sentences are compared whole, so rewording one in the plugin fails the rows that
// expect it.
constexpr const char* kLoudness = R"({"error":"extra_loudness_db must be 0 to 3 dB in 0.1 dB steps"})";
constexpr const char* kBass = R"({"error":"dynamic_bass must be true or false"})";
constexpr const char* kBoost = R"({"error":"bass_boost_db must be a number of dB, 0 or more"})";

// Pastes the settings in as raw JSON, neither escaped nor checked, which lets rows pass arrays,
// wrong types and unknown fields.
std::string configure(std::string_view settings) {
    return R"({"type":"configure","settings":)" + std::string(settings) + "}";
}

TEST(LimiterPlugin, TableIdentifiesTheLimiter) {
    EXPECT_EQ(table().abi, 3u);
    EXPECT_STREQ(table().id, "limiter");
}

TEST(LimiterPlugin, SettingsAreAcceptedOrRefusedWithTheirSentence) {
    struct Row {
        std::string request;
        std::string reply;
    };
    // 0.30000000000000004 is what 0.1 + 0.2 gives in doubles, so the 0.1 dB step check has to
    // tolerate rounding. The row with loudness 5 and a numeric dynamic_bass breaks two rules and
    // expects the loudness sentence, which fixes the order of the checks. Bass boost has no upper
    // limit here, even at 18446744073709551615, the largest unsigned 64-bit integer. In the array
    // form the order is enabled, extra loudness, dynamic bass, bass boost, and trailing elements
    // may be left out.
    const std::vector<Row> rows = {
        {configure(R"({"enabled":true})"), kOk},
        {configure(R"({"enabled":true,"extra_loudness_db":3})"), kOk},
        {configure(R"({"enabled":true,"extra_loudness_db":0.30000000000000004})"), kOk},
        {configure(R"({"enabled":true,"extra_loudness_db":-0.0})"), kOk},
        {configure(R"({"enabled":true,"extra_loudness_db":2.9})"), kOk},
        {configure(R"({"enabled":true,"extra_loudness_db":3.05})"), kLoudness},
        {configure(R"({"enabled":true,"extra_loudness_db":2.95})"), kLoudness},
        {configure(R"({"enabled":true,"extra_loudness_db":-0.1})"), kLoudness},
        {configure(R"({"enabled":true,"extra_loudness_db":3.1})"), kLoudness},
        {configure(R"({"enabled":true,"extra_loudness_db":"1"})"), kLoudness},
        {configure(R"({"enabled":true,"extra_loudness_db":null})"), kLoudness},
        {configure(R"({"enabled":true,"extra_loudness_db":5,"dynamic_bass":1})"), kLoudness},
        {configure(R"({"enabled":true,"dynamic_bass":1})"), kBass},
        {configure(R"({"enabled":true,"dynamic_bass":"true"})"), kBass},
        {configure(R"({"enabled":false,"dynamic_bass":true})"), kOk},
        {configure(R"({"enabled":true,"bass_boost_db":-1})"), kBoost},
        {configure(R"({"enabled":true,"bass_boost_db":-0.5})"), kBoost},
        {configure(R"({"enabled":true,"bass_boost_db":"2"})"), kBoost},
        {configure(R"({"enabled":true,"bass_boost_db":1000})"), kOk},
        {configure(R"({"enabled":true,"bass_boost_db":18446744073709551615})"), kOk},
        // The array forms of the settings and of the request.
        {configure(R"([true,1.5,true,4])"), kOk},
        {configure(R"([false])"), kOk},
        {configure(R"([true,3.5])"), kLoudness},
        {R"(["configure",{"enabled":true}])", kOk},
        // A foreign member beside the settings is ignored; other types change nothing.
        {R"({"type":"configure","settings":{"enabled":true},"note":1})", kOk},
        {R"({"type":"bypass"})", kOk},
        {R"({"type": "status"})", kOk},
        {R"({"headroom":1,"type":"host"})", kOk},
        {"  {\"type\":\"status\"}\n", kOk},  // answered by the interface itself
    };
    // A new host for each row keeps settings accepted by one row from influencing the next.
    for (const Row& row : rows) {
        Host host;
        EXPECT_EQ(host.send(row.request), row.reply) << row.request;
    }
}

TEST(LimiterPlugin, UndecodableRequestsNameTheProblem) {
    struct Row {
        std::string request;
        std::string names;  // a part of the error the message must hold
    };
    // The settings array holds at most four elements, so five are refused by length; the request
    // array takes two, so a third is refused as well.
    const std::vector<Row> rows = {
        {configure(R"({"extra_loudness_db":1})"), "missing field `enabled`"},
        {configure(R"({"enabled":true,"loud":1})"), "unknown field `loud`"},
        {configure(R"({"enabled":1})"), "expected a boolean for `enabled`"},
        {configure(R"({"enabled":true,"enabled":false})"), "duplicate field `enabled`"},
        {configure(R"([true,0,false,0,1])"), "invalid length 5"},
        {R"({"type":"configure"})", "missing field `settings`"},
        {R"({"settings":{"enabled":true}})", "missing field `type`"},
        {R"({"type":7})", "expected a string for `type`"},
        {R"("configure")", "invalid type: string"},
        {R"({"type":"configure","settings":{"enabled":true}} x)", "line 1"},
        {R"(["configure",{"enabled":true},1])", "invalid length 3"},
    };
    for (const Row& row : rows) {
        Host host;
        const std::string reply = host.send(row.request);
        // Searching backwards from position 0 can only match at the very start, so this is a
        // starts-with test: 0 on a match, npos otherwise.
        EXPECT_EQ(reply.rfind(R"({"error":")", 0), 0u) << row.request << " -> " << reply;
        EXPECT_NE(reply.find(row.names), std::string::npos) << row.request << " -> " << reply;
    }
}

TEST(LimiterPlugin, StageFollowsTheAcceptedSettingsOnly) {
    Host host;
    EXPECT_EQ(host.stage(2, 48000), nullptr);  // a new instance is disabled

    ASSERT_EQ(host.send(configure(R"({"enabled":true})")), kOk);
    auto plain = host.stage(2, 48000);
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(host.api().stage_latency(plain.get()), 101u);
    EXPECT_EQ(host.api().stage_history(plain.get()), 331878u);

    ASSERT_EQ(host.send(configure(R"({"enabled":true,"dynamic_bass":true,"extra_loudness_db":1.5})")), kOk);
    // Refused requests leave the accepted settings in force.
    ASSERT_EQ(host.send(configure(R"({"enabled":false,"dynamic_bass":2})")), kBass);
    // Both refused requests also ask for enabled false. Had either been applied even in part, the
    // next stage would be null instead of having dynamic bass.
    ASSERT_NE(host.send(configure(R"({"enabled":false,"x":2})")).find("error"), std::string::npos);
    auto with_bass = host.stage(2, 48000);
    ASSERT_NE(with_bass, nullptr);
    // 245 is the limiter's 101 frames plus the bass module's 3 ms, which is 144 frames at 48 kHz.
    EXPECT_EQ(host.api().stage_latency(with_bass.get()), 245u);
    EXPECT_EQ(host.api().stage_latency(plain.get()), 101u);  // built stages never change

    ASSERT_EQ(host.send(configure(R"({"enabled":false,"dynamic_bass":true})")), kOk);
    EXPECT_EQ(host.stage(2, 48000), nullptr);
    // Enabled again first, so that the null below can only come from the zero channel count.
    ASSERT_EQ(host.send(configure(R"({"enabled":true})")), kOk);
    EXPECT_EQ(host.stage(0, 48000), nullptr);  // no stage without a channel
}

TEST(LimiterPlugin, CutCapIsExtraLoudnessPlusBassBoostWhileDynamicBassIsOn) {
    struct Row {
        std::string settings;
        bool bass_on;
        double cap_db;
    };
    // With dynamic bass on, 1.5 + 4 gives a cap of 5.5 dB, exact in binary and so fit for an
    // equality check. The same numbers with it off must give 0.
    const std::vector<Row> rows = {
        {R"({"enabled":true})", false, 0.0},
        {R"({"enabled":true,"dynamic_bass":true,"extra_loudness_db":1.5,"bass_boost_db":4})", true, 5.5},
        {R"({"enabled":true,"dynamic_bass":false,"extra_loudness_db":1.5,"bass_boost_db":4})", false, 0.0},
        {R"({"enabled":true,"dynamic_bass":true})", true, 0.0},
    };
    for (const Row& row : rows) {
        LimiterPlugin plugin;
        ASSERT_EQ(plugin.handle(configure(row.settings)).text, kOk) << row.settings;
        const auto stage = plugin.stage(2, 48000);
        ASSERT_NE(stage, nullptr);
        const bass::Bass* module = stage->limiter().bass();
        ASSERT_NE(module, nullptr) << row.settings;  // every stage carries the module
        EXPECT_EQ(module->on(), row.bass_on) << row.settings;
        EXPECT_EQ(module->max_cut_db(), row.cap_db) << row.settings;
    }
}

TEST(LimiterPlugin, ExtraLoudnessTest) {
    struct Row {
        double db;
        bool ok;
    };
    // 2.9999999 lies 1e-7 from a step and passes, while 0.12 lies 0.02 from one and fails; the
    // tolerance has to stay between those. NaN and infinity must be refused too.
    for (const Row& row : {Row{0.0, true}, Row{-0.0, true}, Row{0.1, true}, Row{1.7, true},
                           Row{3.0, true}, Row{0.30000000000000004, true}, Row{2.9999999, true},
                           Row{3.05, false}, Row{2.95, false}, Row{-0.1, false}, Row{3.1, false},
                           Row{0.12, false}, Row{std::numeric_limits<double>::quiet_NaN(), false},
                           Row{std::numeric_limits<double>::infinity(), false}})
        EXPECT_EQ(extra_loudness_ok(row.db), row.ok) << row.db;
}

TEST(LimiterPlugin, NewSettingsTakeOverTheRunningStageWithoutAGap) {
    // Under the ceiling the limiter is a pure delay (101 frames, 245 with dynamic bass),
    // straight across the swap, whether or not the cut cap changes.
    struct Row {
        std::string before;
        std::string after;
        std::size_t delay;
    };
    // Neither row switches dynamic bass, so the delay is the same before and after. The first
    // leaves the cut cap at 0; the second raises it from 0 to 2 + 3 = 5 dB.
    const std::vector<Row> rows = {
        {R"({"enabled":true})", R"({"enabled":true,"extra_loudness_db":2})", 101},
        {R"({"enabled":true,"dynamic_bass":true})",
         R"({"enabled":true,"dynamic_bass":true,"extra_loudness_db":2,"bass_boost_db":3})", 245},
    };
    for (const Row& row : rows) {
        Host host;
        ASSERT_EQ(host.send(configure(row.before)), kOk);
        auto old_stage = host.stage(2, 48000);
        // The input depends on the frame index alone, so counting on from 1000 after the swap
        // continues the same sine. Its 0.5 peak stays under the ceiling.
        auto tick = [&](korvel_stage* s, std::size_t f) {
            const double x = 0.5 * std::sin(0.02 * static_cast<double>(f));
            double frame[2] = {x, -x};
            host.api().stage_tick(s, frame, 2);
            return frame[0];
        };
        std::vector<double> out;
        for (std::size_t f = 0; f < 1000; ++f) out.push_back(tick(old_stage.get(), f));

        ASSERT_EQ(host.send(configure(row.after)), kOk);
        auto new_stage = host.stage(2, 48000);
        // The hand-over must come before the new stage's first tick and before the old stage is
        // destroyed. With a delay of 101, output frame 1000 is input frame 899, which only the old
        // stage has seen. Resetting the old one straight away also shows that the new stage no
        // longer needs it.
        host.api().stage_inherit(new_stage.get(), old_stage.get());
        old_stage.reset();
        for (std::size_t f = 1000; f < 1500; ++f) out.push_back(tick(new_stage.get(), f));
        // Starts at the delay because earlier outputs have no input frame behind them, and the
        // unsigned subtraction would wrap.
        for (std::size_t f = row.delay; f < out.size(); ++f)
            ASSERT_EQ(out[f], 0.5 * std::sin(0.02 * static_cast<double>(f - row.delay))) << row.after << f;
    }
}

TEST(LimiterPlugin, FramesEntryGivesWhatTheTableGivesFrameByFrame) {
    // Loud music (the limiter working, dynamic bass on and off), through two stages of
    // one instance: one ticked through the table, one given whole buffers in-process.
    for (const char* settings : {R"({"enabled":true})", R"({"enabled":true,"dynamic_bass":true})"}) {
        Host host;
        ASSERT_EQ(host.send(configure(settings)), kOk);
        auto by_frame = host.stage(2, 48000);
        auto by_buffer = host.stage(2, 48000);
        // The loop below hands over full 512-frame buffers, so the number of frames must stay a
        // multiple of 512 or the last call would run past the end.
        const std::vector<double> music = testing::music_like(8 * 512, 1.4, 7);
        std::vector<double> a = music, b = music;
        // Samples are interleaved and processed in place. Here i counts samples, two to a frame;
        // in the next loop f counts frames, hence the index 2 * f.
        for (std::size_t i = 0; i < a.size(); i += 2) host.api().stage_tick(by_frame.get(), &a[i], 2);
        for (std::size_t f = 0; f < b.size() / 2; f += 512) frames_entry()(by_buffer.get(), &b[2 * f], 512, 2);
        EXPECT_EQ(a, b) << settings;
        // Without this, two paths that both left the samples untouched would pass the comparison
        // above.
        EXPECT_NE(a, music) << settings;
    }
}

}  // namespace limiter_plugin_test
}  // namespace
}  // namespace korvel_limiter
