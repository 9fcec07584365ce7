// korveld's taps on a private PipeWire: only the taps something plays into take part, two
// apps play on through a kill, and no route to a gone tap outlives korveld.
#include "tests/platform/pipewire/korveld_pipewire_fixture.h"

namespace korvel::testing {
namespace {

// The taps something plays into, and the taps whose monitors are linked anywhere, as
// pw-link lists them.
std::pair<std::set<std::string>, std::set<std::string>> fed_and_monitored_taps(const std::string& links) {
    std::set<std::string> fed, monitored;
    const std::regex port("(korvel\\.tap\\.[0-9]+):(monitor|playback)_FL\n  \\|(->|<-) ([^\n]*)");
    for (auto it = std::sregex_iterator(links.begin(), links.end(), port);
         it != std::sregex_iterator(); ++it) {
        if ((*it)[2] == "monitor") monitored.insert((*it)[1]);
        if ((*it)[2] == "playback" && (*it)[3] == "<-") fed.insert((*it)[1]);
    }
    return {fed, monitored};
}

TEST_F(KorveldOnPipeWire, OnlyTheTapsSomethingPlaysIntoTakePartInTheCycle) {
    std::optional<Player> tones;
    tones.emplace(std::vector<Tone>{{kLowHz, kToneDbfs}, {kBellHz, kToneDbfs}});
    start("bell");
    ASSERT_TRUE(comes_true([&] { return tapped("test.tones"); })) << pw.run("pw-link -l");
    // The global tap and the player's own slot are there (a slot kept ready for another
    // app is no sink); only the player's runs, and it hands its sound over inside korveld:
    // no tap's monitor is linked.
    std::string links;
    ASSERT_TRUE(comes_true([&] {
        links = pw.wires();
        const auto [fed, monitored] = fed_and_monitored_taps(links);
        return fed.size() == 1 && monitored.empty();
    })) << links;
    EXPECT_EQ(tap_names().size(), 2u) << pw.run("pw-cli ls Node");
    std::map<std::string, std::string> states;
    EXPECT_TRUE(comes_true([&] {
        states = node_states();
        return std::all_of(states.begin(), states.end(), [&](const auto& s) {
            const bool fed = links.find(s.first + ":playback_FL\n  |<-") != std::string::npos;
            return s.first.rfind("korvel.tap.", 0) != 0 || (s.second == "running") == fed;
        });
    })) << links << pw.run("pw-dump | grep -E '\"(node.name|state)\"'");
    // The player gone, no tap runs; the next one is heard through the bell.
    tones.reset();
    EXPECT_TRUE(comes_true([&] {
        states = node_states();
        return std::none_of(states.begin(), states.end(), [](const auto& s) {
            return s.first.rfind("korvel.tap.", 0) == 0 && s.second == "running";
        });
    })) << pw.run("pw-dump | grep -E '\"(node.name|state)\"'");
    Recorder recorder(kSpeakers);
    tones.emplace(std::vector<Tone>{{kLowHz, kToneDbfs}, {kBellHz, kToneDbfs}});
    EXPECT_TRUE(comes_true([&] { return mostly(recorder, [&](std::size_t w) { return equalised(levels_at(recorder, w)); }); }))
        << last_levels(recorder);
}

TEST_F(KorveldOnPipeWire, TwoAppsPlayIntoTwoTapsAndWhenOneIsKilledTheOtherPlaysOnWithoutAGap) {
    if (auto missing = PlayerProgram::missing()) GTEST_SKIP() << *missing;
    // 100 Hz: one whole period in every 10 ms window, and the 1 kHz of the other app none.
    constexpr std::size_t kShort = 480;
    write_tone(dir_.path() / "low.wav", kLowHz, kToneDbfs, 120);
    write_tone(dir_.path() / "high.wav", kBellHz, kToneDbfs, 120);
    start("flat");
    Recorder recorder(kSpeakers);
    PlayerProgram low = PlayerProgram::pw_play(dir_.path() / "low.wav");
    // Another program, another app: a tap of its own.
    std::optional<PlayerProgram> high(PlayerProgram::paplay(dir_.path() / "high.wav"));
    ASSERT_TRUE(low.started() && high->started());
    ASSERT_TRUE(comes_true([&] { return fed_and_monitored_taps(pw.wires()).first.size() == 2; }))
        << pw.run("pw-link -l");
    const auto heard = [&](double hz) {
        return recorder.frames() > kWindowFrames ? tone_dbfs(recorder, recorder.frames() - kWindowFrames, hz) : -200.0;
    };
    ASSERT_TRUE(comes_true([&] { return std::abs(heard(kLowHz) - kToneDbfs) < 1 && std::abs(heard(kBellHz) - kToneDbfs) < 1; }))
        << heard(kLowHz) << " and " << heard(kBellHz) << " dBFS";
    // Killed, the second app's tap drops out of the cycle with no word to korvel first.
    const std::size_t killed_at = recorder.frames();
    high.reset();
    ASSERT_TRUE(comes_true([&] { return fed_and_monitored_taps(pw.wires()).first.size() == 1; }))
        << pw.run("pw-link -l");
    ASSERT_TRUE(comes_true([&] { return heard(kBellHz) < kToneDbfs - 40; })) << heard(kBellHz) << " dBFS";
    const std::size_t until = recorder.frames() + static_cast<std::size_t>(kGraphRateHz);
    ASSERT_TRUE(comes_true([&] { return recorder.frames() >= until; }));
    // Every 10 ms from just before the kill to a second after the other app was gone.
    const std::size_t from = killed_at > kShort * 10 ? killed_at - kShort * 10 : 0;
    for (std::size_t first = from; first + kShort <= until; first += kShort) {
        const double db = tone_dbfs(recorder, first, kLowHz, kShort);
        ASSERT_NEAR(db, kToneDbfs, 1.0) << "at " << (static_cast<double>(first) - static_cast<double>(killed_at)) / kGraphRateHz
                                        << " s after the kill";
    }
}

TEST_F(KorveldOnPipeWire, NoRouteToAGoneTapOutlivesKorveldAndTheTapNamesStayTheSameAtEveryStart) {
    Player tones({{kLowHz, kToneDbfs}, {kBellHz, kToneDbfs}});
    start("bell");
    ASSERT_TRUE(comes_true([&] { return tapped("test.tones"); })) << pw.run("pw-link -l");
    const std::set<std::string> first = tap_names();
    ASSERT_FALSE(first.empty());
    // At every start the same player plays through the same taps, and each name is one of
    // the lowest numbers, the global tap and eight slots: a name never grows.
    std::set<std::string> lowest;
    for (int k = 0; k <= 8; ++k) lowest.insert("korvel.tap." + std::to_string(k));
    std::set<std::string> seen = first;
    const auto same_names = [&] {
        const std::set<std::string> now = tap_names();
        seen.insert(now.begin(), now.end());
        EXPECT_TRUE(std::includes(now.begin(), now.end(), first.begin(), first.end())) << ::testing::PrintToString(now);
        EXPECT_TRUE(std::includes(lowest.begin(), lowest.end(), now.begin(), now.end())) << ::testing::PrintToString(now);
    };

    // Ended as asked: the routes go with it.
    ASSERT_TRUE(daemon_->stop());
    ASSERT_TRUE(comes_true([&] { return routed_to_taps().empty(); })) << pw.run("pw-metadata -n default");

    // Killed, it cannot take its routes back itself: what it left behind to do so does,
    // for a PulseAudio player too, with no korveld running; the next start makes the same
    // taps.
    std::optional<PlayerProgram> paplay;
    if (!PlayerProgram::missing()) {
        write_tone(dir_.path() / "tone.wav", 300.0, kToneDbfs, 120);
        paplay.emplace(PlayerProgram::paplay(dir_.path() / "tone.wav"));
    }
    start("bell");
    ASSERT_TRUE(comes_true([&] { return tapped("test.tones") && (!paplay || tapped("paplay")); })) << pw.run("pw-link -l");
    same_names();
    ASSERT_FALSE(routed_to_taps().empty());
    daemon_->signal(SIGKILL);
    ASSERT_TRUE(daemon_->wait_ended());
    ASSERT_TRUE(comes_true([&] { return tap_names().empty(); }));
    EXPECT_TRUE(comes_true([&] { return routed_to_taps().empty(); })) << pw.run("pw-metadata -n default");
    start("bell", kSpeakers, false);
    ASSERT_TRUE(comes_true([&] { return routed_to_taps().empty(); })) << pw.run("pw-metadata -n default");
    post("/enabled", R"({"enabled":true})");
    ASSERT_TRUE(comes_true([&] { return tapped("test.tones") && (!paplay || tapped("paplay")); })) << pw.run("pw-link -l");
    same_names();
    // What the session manager saved names no more taps than korvel held.
    ASSERT_TRUE(comes_true([&] { return !remembered_taps().empty(); }));
    for (const std::string& name : remembered_taps()) EXPECT_TRUE(seen.count(name)) << name;
}

// What a killed korveld left in the metadata is gone once the next one runs, also for a
// player that started in between (the session manager gives it the route it saved): every
// route to a tap then names one that is there.
TEST_F(KorveldOnPipeWire, AfterAKillAndTheNextStartNoStreamNamesAMissingTap) {
    auto first = std::make_unique<Player>(std::vector<Tone>{{kLowHz, kToneDbfs}, {kBellHz, kToneDbfs}});
    start("bell");
    ASSERT_TRUE(comes_true([&] { return tapped("test.tones"); })) << pw.run("pw-link -l");
    daemon_->signal(SIGKILL);
    ASSERT_TRUE(daemon_->wait_ended());
    ASSERT_TRUE(comes_true([&] { return tap_names().empty(); }));
    Player second({{kLowHz, kToneDbfs}}, 0, "test.second.tones");
    start("bell");
    ASSERT_TRUE(comes_true([&] { return tapped("test.tones") && tapped("test.second.tones"); })) << pw.run("pw-link -l");
    const auto missing = [&] {
        std::set<std::string> out;
        const std::set<std::string> routed = routed_to_taps(), there = tap_names();
        std::set_difference(routed.begin(), routed.end(), there.begin(), there.end(), std::inserter(out, out.end()));
        return out;
    };
    EXPECT_TRUE(comes_true([&] { return missing().empty(); })) << ::testing::PrintToString(missing()) << "\n"
                                                                 << pw.run("pw-metadata -n default");
    // A player that goes takes its route with it; what is left still names taps that are there.
    first.reset();
    EXPECT_TRUE(comes_true([&] { return !tapped("test.tones") && missing().empty(); }))
        << ::testing::PrintToString(missing());
}

}  // namespace
}  // namespace korvel::testing
