// korveld and a session manager that is late: PipeWire restarted while WirePlumber hangs
// (held with SIGSTOP), and korveld started while it does. The server answers all along;
// only the session manager does not. korveld stays up, says what it waits for, and its
// taps are there and a player is heard through them as soon as the session manager goes on.
#include "tests/platform/pipewire/korveld_pipewire_fixture.h"

namespace korvel::testing {
namespace {

// How long the session manager is held: longer than korveld's first few binds of its
// metadata take, as a session manager that stalls for seconds.
constexpr auto kHold = 10s;

class LateSessionManagerOnPipeWire : public KorveldOnPipeWire {
protected:
    // Lets the held session manager go on, and answers how many seconds later the player
    // was heard with the bell through korvel's tap (none: not within 30 s).
    std::optional<double> release_and_hear() {
        if (!pw.pause_session_manager(false)) return std::nullopt;
        const auto released = std::chrono::steady_clock::now();
        Recorder recorder(kSpeakers);
        const bool heard = comes_true(
            [&] { return tapped("test.tones") && recorder.frames() > kWindowFrames && equalised(last_levels(recorder)); }, 30s);
        if (!heard) {
            ADD_FAILURE() << last_levels(recorder) << "\n"
                          << pw.run("pw-link -l; pw-metadata -n default") << session_manager_log() << daemon_->stderr_text();
            return std::nullopt;
        }
        const double after = std::chrono::duration<double>(std::chrono::steady_clock::now() - released).count();
        std::cout << "the tones were heard with the bell through korvel's tap " << after
                  << " s after the session manager went on\n";
        return after;
    }
    std::string session_manager_log() { return pw.run("tail -20 '" + (pw.folder() / "wireplumber.log").string() + "'"); }
};

// The server restarted and the new session manager held as it starts: korveld connects to
// the new server, and once the session manager goes on the player's stream is routed into
// korvel's tap and heard with the bell within seconds.
TEST_F(LateSessionManagerOnPipeWire, AfterARestartWithTheSessionManagerHeldAPlayerIsHeardThroughTheTapsSoonAfterItGoesOn) {
    start("bell");
    const int starts = pw.session_manager_starts();
    ASSERT_TRUE(pw.restart_server());
    // The new session manager held as it starts.
    ASSERT_TRUE(comes_true([&] { return pw.session_manager_starts() > starts; }));
    ASSERT_TRUE(pw.pause_session_manager(true));
    Player tones({{kLowHz, kToneDbfs}, {kBellHz, kToneDbfs}});
    // Held for longer than korveld's first few binds of the metadata take. (Nothing
    // that binds the session manager's objects, as pw-cli and pw-dump do, answers
    // meanwhile: only pw-link looks at the graph.)
    std::this_thread::sleep_until(std::chrono::steady_clock::now() + kHold);
    const std::optional<double> after = release_and_hear();
    ASSERT_TRUE(after);
    // The session manager's own start and linking take about a second on an idle
    // machine; korvel's part is to be ready when it is.
    EXPECT_LT(*after, 6.0) << daemon_->stderr_text();
}

// korveld started while the session manager hangs: the server answers, so korveld plays
// through PipeWire and says what it waits for (it used to take the session manager's
// silence for the server's, and exit); it takes the output as soon as the session manager
// goes on, and the player is heard through its tap.
TEST_F(LateSessionManagerOnPipeWire, StartedWhileTheSessionManagerHangsKorveldStaysUpAndPlaysOnceItGoesOn) {
    ASSERT_TRUE(pw.pause_session_manager(true));
    Player tones({{kLowHz, kToneDbfs}, {kBellHz, kToneDbfs}});
    start("bell", kSpeakers, true, json::Value(), false);
    const std::string waiting = "zov: PipeWire's session manager does not answer yet: korvel plays once it does";
    const bool said = comes_true([&] { return daemon_->stderr_text().find(waiting) != std::string::npos; });
    std::this_thread::sleep_until(std::chrono::steady_clock::now() + kHold);
    const std::string log = daemon_->stderr_text();
    EXPECT_TRUE(said) << log;
    EXPECT_EQ(log.find("does not answer\n"), std::string::npos) << log;
    EXPECT_NE(log.find("zov: playing through PipeWire"), std::string::npos) << log;
    const std::optional<double> after = release_and_hear();
    ASSERT_TRUE(after);
    EXPECT_LT(*after, 4.0) << daemon_->stderr_text();
}

}  // namespace
}  // namespace korvel::testing
