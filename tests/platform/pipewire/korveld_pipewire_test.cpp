// The real korveld on a real, private PipeWire: applications play tones through the
// server, the speakers' monitor is recorded, and the recording must carry the selected
// preset's response (the cookbook peaking filter, evaluated here), once; the tones must
// come back untouched when the equaliser is switched off or korveld is killed, and the
// engine must follow the default output.
#include "tests/platform/pipewire/korveld_pipewire_fixture.h"

namespace korvel::testing {
namespace {

TEST_F(KorveldOnPipeWire, TheSpeakersPlayTheSelectedBellOnceAndTheUntouchedTonesWhenSwitchedOff) {
    Recorder recorder(kSpeakers);
    std::uint64_t direct_phase = 0;
    std::uint32_t quantum = 0;
    {
        // The latency korvel adds: a click every half second, heard directly, then
        // through the bell (whose impulse response peaks at once).
        Player clicks({}, kClickPeriod, "test.clicks");
        std::vector<std::uint64_t> direct;
        ASSERT_TRUE(comes_true([&] {
            direct = recorder.frames() > kGraphRateHz ? click_phases(recorder) : std::vector<std::uint64_t>{};
            return direct.size() == 2 && direct[0] == direct[1];
        }));
        direct_phase = direct[0];
        start("bell");
        ASSERT_TRUE(comes_true([&] { return tapped("test.clicks"); })) << pw.run("pw-link -l");
        // The clicks are read from the recording's last second: one whole second (and a
        // fifth more, for the switch itself) recorded since the tap, however late the
        // recording runs.
        const std::size_t tapped_at = recorder.frames();
        ASSERT_TRUE(comes_true([&] { return static_cast<double>(recorder.frames() - tapped_at) >= kGraphRateHz * 6 / 5; }));
        // Each click heard once, every half second.
        std::vector<std::uint64_t> phases;
        ASSERT_TRUE(comes_true([&] {
            phases = click_phases(recorder);
            return phases.size() == 2 && phases[0] == phases[1];
        })) << phases.size() << " clicks in a second";
        quantum = recorder.quantum();
        const std::uint64_t added = (phases[0] + kClickPeriod - direct_phase) % kClickPeriod;
        std::cout << "korvel adds " << added << " frames: " << static_cast<double>(added) / quantum << " quanta of "
                  << quantum << " frames, " << static_cast<double>(added) * 1000 / kGraphRateHz << " ms\n";
        RecordProperty("added_latency_frames", static_cast<int>(added));
        RecordProperty("quantum_frames", static_cast<int>(quantum));
        // The graph is told what korvel adds.
        std::optional<std::int64_t> told;
        ASSERT_TRUE(comes_true([&] { return (told = look_ahead()).has_value(); })) << pw.run("pw-dump");
        EXPECT_EQ(*told, static_cast<std::int64_t>(added));
    }

    Player tones({{kLowHz, kToneDbfs}, {kBellHz, kToneDbfs}});
    post("/presets/select", R"({"id":"flat"})");
    ASSERT_TRUE(comes_true([&] { return untouched(last_levels(recorder)); })) << last_levels(recorder);

    // The bell's response, at the level the application plays: heard once, not also
    // directly, within a second of the selection, and again of the switch turned on.
    const double moved = cookbook_peak_db(kBellHz) - cookbook_peak_db(kLowHz);
    for (const auto& [target, body] : {std::pair{"/presets/select", R"({"id":"bell"})"}, {"/enabled", R"({"enabled":true})"}}) {
        SCOPED_TRACE(target);
        const std::size_t asked = recorder.frames();
        const Levels before = last_levels(recorder);
        post(target, body);
        ASSERT_TRUE(comes_true([&] { return mostly(recorder, [&](std::size_t w) { return equalised(levels_at(recorder, w)); }); }))
            << last_levels(recorder);
        const std::optional<double> after = heard_after(recorder, asked, equalised);
        ASSERT_TRUE(after) << last_levels(recorder);
        const Levels now = last_levels(recorder);
        std::cout << "the bell was heard " << *after << " s of recording after " << target << "; the 1 kHz/100 Hz difference moved by "
                  << (now.bell - now.low) - (before.bell - before.low) << " dB\n";
        EXPECT_LE(*after, 1.0);
        EXPECT_NEAR((now.bell - now.low) - (before.bell - before.low), moved, 0.1);

        post("/enabled", R"({"enabled":false})");
        ASSERT_TRUE(comes_true([&] { return mostly(recorder, [&](std::size_t w) { return untouched(levels_at(recorder, w)); }); }))
            << last_levels(recorder);
    }
}

TEST_F(KorveldOnPipeWire, KillingKorveldGivesTheTonesBackAtOnceAndLeavesNoNode) {
    Recorder recorder(kSpeakers);
    Player tones({{kLowHz, kToneDbfs}, {kBellHz, kToneDbfs}});
    start("bell");
    ASSERT_TRUE(comes_true([&] { return equalised(last_levels(recorder)); })) << last_levels(recorder);

    const std::size_t killed_at = recorder.frames();
    daemon_->signal(SIGKILL);
    ASSERT_TRUE(daemon_->wait_ended());
    ASSERT_TRUE(comes_true([&] { return untouched(last_levels(recorder)); })) << last_levels(recorder);
    // Measured on the recording: the first window after the kill that holds the tones
    // as the application plays them.
    std::size_t back = killed_at;
    while (back + kWindowFrames < recorder.frames() && !untouched(levels_at(recorder, back))) back += 480;
    const double gap_s = static_cast<double>(back + kWindowFrames - killed_at) / kGraphRateHz;
    std::cout << "the tones were back " << gap_s << " s of recording after the kill\n";
    EXPECT_LT(gap_s, 1.0);
    // No tap, filter, link or client of korveld's is left.
    ASSERT_TRUE(comes_true([&] {
        const std::string objects = pw.run("pw-cli ls");
        return objects.find("korvel.") == std::string::npos && objects.find("\"korveld\"") == std::string::npos;
    })) << pw.run("pw-cli ls");

    // Started again, korveld takes the tones over once more (past what its killed
    // predecessor left in the metadata).
    start("bell");
    ASSERT_TRUE(comes_true([&] { return equalised(last_levels(recorder)); })) << last_levels(recorder);
}

TEST_F(KorveldOnPipeWire, TheEngineFollowsANewDefaultSinkAndComesBackWhenItGoes) {
    Player tones({{kLowHz, kToneDbfs}, {kBellHz, kToneDbfs}});
    start("bell");
    {
        VirtualSink second("test.second", "Second Sink");
        Recorder recorder("test.second");
        ASSERT_TRUE(comes_true([&] { return pw.run("pw-cli ls Node").find("test.second") != std::string::npos; }));
        pw.run("pw-metadata -n default 0 default.configured.audio.sink '{ \"name\": \"test.second\" }' Spa:String:JSON");
        ASSERT_TRUE(runs_on("test.second")) << why_not_on("test.second") << "\n" << daemon_->stderr_text();
        ASSERT_TRUE(comes_true([&] { return recorder.frames() > kWindowFrames && equalised(last_levels(recorder)); }))
            << last_levels(recorder);
        // Within a second of the tones first sounding on the new output.
        const std::size_t sounded = first_sound(recorder, 0);
        const std::optional<double> after = heard_after(recorder, sounded, equalised);
        ASSERT_TRUE(after) << last_levels(recorder);
        std::cout << "the bell was heard " << *after << " s of recording after the tones first sounded on the new output\n";
        EXPECT_LE(*after, 1.0);
    }
    ASSERT_TRUE(runs_on(kSpeakers)) << why_not_on(kSpeakers) << "\n" << daemon_->stderr_text();
    Recorder speakers(kSpeakers);
    ASSERT_TRUE(comes_true([&] { return speakers.frames() > kWindowFrames && equalised(last_levels(speakers)); }))
        << last_levels(speakers) << "\n" << pw.run("pw-link -l; pw-metadata -n default; pw-cli ls Node | grep -E \"node.name| id \"; pw-cli ls Port | grep -c port") << daemon_->stderr_text();
}

TEST_F(KorveldOnPipeWire, AfterPipeWireRestartsTheEngineTakesTheApplicationsOverAgain) {
    start("bell");
    ASSERT_TRUE(pw.restart_server());
    ASSERT_TRUE(comes_true([&] {
        return pw.run("pw-metadata -n default 0 default.audio.sink 2>/dev/null").find(kSpeakers) != std::string::npos;
    }));
    // The applications' connections went with the server; they come back as new streams.
    Recorder recorder(kSpeakers);
    Player tones({{kLowHz, kToneDbfs}, {kBellHz, kToneDbfs}});
    ASSERT_TRUE(runs_on(kSpeakers)) << daemon_->stderr_text();
    ASSERT_TRUE(comes_true([&] { return mostly(recorder, [&](std::size_t w) { return equalised(levels_at(recorder, w)); }); }))
        << last_levels(recorder) << "\n" << daemon_->stderr_text();
    // Within a second of the tones first sounding again.
    const std::optional<double> after = heard_after(recorder, first_sound(recorder, 0), equalised);
    ASSERT_TRUE(after) << last_levels(recorder);
    std::cout << "the bell was heard " << *after << " s of recording after the tones first sounded again\n";
    EXPECT_LE(*after, 1.0);
}

// The session manager restarted by the user (a new "default" metadata, the old one gone
// with the routes it held): korvel gives the new one the routes of the streams it holds,
// and korveld follows the default output the new one names, as before. (This session
// manager takes up no stream that was playing as it started, and links no new one while
// such a stream lives, korvel's or any player's: that is the server's to mend.)
TEST_F(KorveldOnPipeWire, AfterTheSessionManagerRestartsANewDefaultOutputIsFollowed) {
    start("bell");
    {
        Player tones({{kLowHz, kToneDbfs}, {kBellHz, kToneDbfs}});
        ASSERT_TRUE(comes_true([&] { return tapped("test.tones"); })) << pw.run("pw-link -l");
        ASSERT_TRUE(pw.restart_session_manager());
        ASSERT_TRUE(comes_true([&] {
            return pw.session_manager_starts() == 2 &&
                   pw.run("pw-metadata -n default 0 default.audio.sink 2>/dev/null").find(kSpeakers) != std::string::npos;
        })) << pw.run("tail -20 " + (pw.folder() / "wireplumber.log").string());
        EXPECT_TRUE(comes_true([&] { return !routed_to_taps().empty(); })) << pw.run("pw-metadata -n default");
    }
    // Named by the new metadata before the sink is there: followed once it comes.
    pw.run("pw-metadata -n default 0 default.configured.audio.sink '{ \"name\": \"test.second\" }' Spa:String:JSON");
    {
        VirtualSink second("test.second", "Second Sink");
        ASSERT_TRUE(runs_on("test.second")) << why_not_on("test.second") << "\n" << daemon_->stderr_text();
    }
    EXPECT_TRUE(runs_on(kSpeakers)) << why_not_on(kSpeakers) << "\n" << daemon_->stderr_text();
    // Each change korveld saw is in its log, the way there and back (by way of no default
    // output at all, should the sink go before the session manager names another).
    const std::string log = daemon_->stderr_text();
    const auto there = log.find("korvel audio: the default output is now test.second (it was test.speakers): ");
    ASSERT_NE(there, std::string::npos) << log;
    EXPECT_NE(log.find("korvel audio: the default output is now test.speakers (it was ", there), std::string::npos) << log;
}

// A program that reads the default output and ends while the session manager hangs (a
// status bar's, on a busy machine): this server then sends no later change of the "default"
// metadata to any client that bound it before, however long it runs. korvel still follows
// an output that appears and goes afterwards, and says so in its log.
TEST_F(KorveldOnPipeWire, AnOutputComingAfterAReaderLeftWhileTheSessionManagerHungIsFollowed) {
    start("bell");
    ASSERT_TRUE(pw.pause_session_manager(true));
    pw.run("timeout 5 pw-metadata -n default 0 default.audio.sink");
    ASSERT_TRUE(pw.pause_session_manager(false));
    const std::size_t said = daemon_->stderr_text().size();
    pw.run("pw-metadata -n default 0 default.configured.audio.sink '{ \"name\": \"test.second\" }' Spa:String:JSON");
    {
        VirtualSink second("test.second", "Second Sink");
        ASSERT_TRUE(runs_on("test.second")) << why_not_on("test.second") << "\n"
                                            << pw.run("pw-metadata -n default 0 default.audio.sink") << daemon_->stderr_text();
    }
    EXPECT_TRUE(runs_on(kSpeakers)) << why_not_on(kSpeakers) << "\n" << daemon_->stderr_text();
    // Each change is in the log, written as the pass that follows it ends.
    const auto there = daemon_->stderr_text().find("korvel audio: the default output is now test.second (it was test.speakers): ", said);
    ASSERT_NE(there, std::string::npos) << daemon_->stderr_text();
    EXPECT_TRUE(comes_true([&] {
        return daemon_->stderr_text().find("korvel audio: the default output is now test.speakers (it was ", there) != std::string::npos;
    }, 5s)) << daemon_->stderr_text();
}

// A player started while the session manager hangs: its node's ports are the session
// manager's to set up, so it has none, let alone links, and is silent (as new players are
// after some of WirePlumber 0.4's restarts). korveld names it as unheard and says what to
// do, in its status (the panel's header) and its log; once the session manager goes on and
// connects the player, into korvel's tap, the note goes.
TEST_F(KorveldOnPipeWire, APlayerTheSessionManagerNeverSetsUpIsNamedAsUnheardUntilItIsConnected) {
    if (auto missing = PlayerProgram::missing()) GTEST_SKIP() << *missing;
    const auto tone = dir_.path() / "tone.wav";
    write_tone(tone, kBellHz, kToneDbfs, 30);
    start("bell");
    const auto error = [&] {
        auto reply = http_->exchange("GET", "/state");
        if (!reply || reply->status != 200) return json::Value();
        return json::parse(reply->body)["status"]["error"];
    };
    const std::string note =
        "pw-play can't be heard: PipeWire's session manager connects it to no output. "
        "Restart PipeWire to hear it (systemctl --user restart pipewire).";
    ASSERT_TRUE(pw.pause_session_manager(true));
    PlayerProgram player = PlayerProgram::pw_play(tone);
    const bool named = player.started() && comes_true([&] { return error() == note; });
    const std::string status = status_now(), links = pw.run("pw-link -l");
    ASSERT_TRUE(pw.pause_session_manager(false));
    ASSERT_TRUE(named) << "korveld's status: " << status << "\n" << links << daemon_->stderr_text();
    EXPECT_NE(daemon_->stderr_text().find("korvel audio: " + note), std::string::npos) << daemon_->stderr_text();

    EXPECT_TRUE(comes_true([&] { return tapped("pw-play") && error() != note; }))
        << status_now() << "\n" << pw.run("pw-link -l");
    EXPECT_NE(daemon_->stderr_text().find("korvel audio: every player is connected to an output again"), std::string::npos)
        << daemon_->stderr_text();
}

// Where no PipeWire answers: the simulated world unless PipeWire is asked for by name.
TEST(KorveldWorld, WithoutAServerKorveldPlaysInTheSimulatedWorldUnlessToldOtherwise) {
    struct Case {
        std::optional<std::string> audio;
        bool starts;
        std::string line;
    };
    const Case cases[] = {
        {std::nullopt, true, "zov: playing through the simulated world"},
        {"simulated", true, "zov: playing through the simulated world"},
        {"pipewire", false, "zov: cannot play through PipeWire: no PipeWire server answers"},
        {"alsa", false, "zov: KORVEL_AUDIO must be \"simulated\" or \"pipewire\", not \"alsa\""},
    };
    for (const Case& c : cases) {
        TempFolder dir;
        std::filesystem::create_directories(dir.path() / "run");
        auto daemon = DaemonProcess::start({"--port", "0", "--data", (dir.path() / "data").string()},
                                           {{"KORVEL_AUDIO", c.audio},
                                            {"KORVEL_AUDIO_WORLD", std::nullopt},
                                            {"PIPEWIRE_REMOTE", std::nullopt},
                                            {"XDG_RUNTIME_DIR", (dir.path() / "run").string()}});
        ASSERT_TRUE(daemon);
        if (c.starts) {
            EXPECT_TRUE(daemon->wait_listening()) << daemon->not_listening();
            daemon->signal(SIGTERM);
        }
        auto ended = daemon->wait_ended();
        ASSERT_TRUE(ended && ended->exited);
        EXPECT_EQ(ended->status, c.starts ? 0 : 1) << c.audio.value_or("(unset)");
        EXPECT_NE(daemon->stderr_text().find(c.line), std::string::npos) << daemon->stderr_text();
    }
}

// The latency that the graph tells the output ports of the node `name`, downstream ("Input"
// as pw-dump names it), in frames; none while the ports disagree or tell none.
std::optional<std::int64_t> told_downstream(const nlohmann::json& graph, const std::string& name) {
    std::set<std::int64_t> ids, seen;
    for (const auto& o : graph)
        if (o.value("type", "").find("Interface:Node") != std::string::npos && o["info"]["props"].value("node.name", "") == name)
            ids.insert(o.value("id", -1));
    std::size_t ports = 0;
    for (const auto& o : graph) {
        if (o.value("type", "").find("Interface:Port") == std::string::npos) continue;
        const auto& props = o["info"]["props"];
        if (!ids.count(props.value("node.id", -1)) || props.value("port.direction", "") != "out") continue;
        ++ports;
        for (const auto& l : o["info"]["params"].value("Latency", nlohmann::json::array()))
            if (l.value("direction", "") == "Input") seen.insert(l.value("minRate", -1));
    }
    if (ports == 0 || seen.size() != 1) return std::nullopt;
    return *seen.begin();
}

TEST_F(KorveldOnPipeWire, APlayersPortsCarryTheLatencyKorvelAndTheOutputAddBeforeItIsHeard) {
    if (auto missing = PlayerProgram::missing()) GTEST_SKIP() << *missing;
    write_tone(dir_.path() / "tone.wav", kLowHz, kToneDbfs, 120);
    start("bell");
    PlayerProgram player = PlayerProgram::pw_play(dir_.path() / "tone.wav");
    ASSERT_TRUE(player.started());
    ASSERT_TRUE(comes_true([&] {
        return pw.wires().find("\npw-play:output_FL\n  |-> korvel.tap.") != std::string::npos;
    })) << pw.run("pw-link -l");
    // What korvel delays the sound by (the bell test hears it).
    std::optional<std::int64_t> added;
    ASSERT_TRUE(comes_true([&] { return (added = look_ahead()).has_value(); })) << pw.run("pw-dump");
    // The test speakers have no latency of their own: the player is heard after korvel's.
    ASSERT_TRUE(comes_true([&] { return told_downstream(graph(), "pw-play") == *added; }))
        << told_downstream(graph(), "pw-play").value_or(-1) << " frames, korvel adds " << *added;
    {
        // An output heard 480 frames after its inputs: the player is heard after both.
        constexpr std::int64_t kOutputFrames = 480;
        LateSink late("test.late", kOutputFrames);
        ASSERT_TRUE(comes_true([&] { return pw.run("pw-cli ls Node").find("test.late") != std::string::npos; }));
        pw.run("pw-metadata -n default 0 default.configured.audio.sink '{ \"name\": \"test.late\" }' Spa:String:JSON");
        ASSERT_TRUE(runs_on("test.late")) << daemon_->stderr_text();
        ASSERT_TRUE(comes_true([&] { return told_downstream(graph(), "pw-play") == *added + kOutputFrames; }))
            << told_downstream(graph(), "pw-play").value_or(-1) << " frames, korvel adds " << *added << "\n"
            << pw.run("pw-link -l");
    }
    // Back on the speakers, the output's part goes.
    ASSERT_TRUE(runs_on(kSpeakers)) << daemon_->stderr_text();
    EXPECT_TRUE(comes_true([&] { return told_downstream(graph(), "pw-play") == *added; }))
        << told_downstream(graph(), "pw-play").value_or(-1) << " frames, korvel adds " << *added;
}

}  // namespace
}  // namespace korvel::testing
