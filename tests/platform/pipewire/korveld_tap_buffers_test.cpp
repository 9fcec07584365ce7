// A tap whose links the server left without buffers, on a real, private PipeWire, and a
// player whose sound is silent on a side, which is no such tap. The
// tap is suspended again and again from another client while it takes its format, as a
// second suspension at a wake once did, until the server fails to hand a link's buffers
// over and one side of the tap falls silent, the links active and the player playing on.
// korveld notices the side that holds no sound and connects the tap anew: the player is
// heard through the bell on both sides again, never around it, within the bound of the
// engine's own stall watch.
#include <pipewire/pipewire.h>

#include "tests/platform/pipewire/korveld_pipewire_fixture.h"
#include "tests/platform/pipewire/wav_player.h"

namespace korvel::testing {
namespace {

// A client of its own that sends a node the server's Suspend command.
class Suspender : public Connection {
public:
    explicit Suspender(std::uint32_t node) : node_(node) {
        pw_thread_loop_lock(loop_);
        registry_ = pw_core_get_registry(core_, PW_VERSION_REGISTRY, 0);
        events_.version = PW_VERSION_REGISTRY_EVENTS;
        events_.global = [](void* data, std::uint32_t id, std::uint32_t, const char* type, std::uint32_t, const spa_dict*) {
            auto* self = static_cast<Suspender*>(data);
            if (id == self->node_ && std::string(type) == PW_TYPE_INTERFACE_Node && !self->proxy_)
                self->proxy_ = static_cast<pw_node*>(pw_registry_bind(self->registry_, id, type, PW_VERSION_NODE, 0));
        };
        pw_registry_add_listener(registry_, &listener_, &events_, this);
        pw_thread_loop_unlock(loop_);
    }
    ~Suspender() {
        pw_thread_loop_lock(loop_);
        if (proxy_) pw_proxy_destroy(reinterpret_cast<pw_proxy*>(proxy_));
        spa_hook_remove(&listener_);
        pw_proxy_destroy(reinterpret_cast<pw_proxy*>(registry_));
        pw_thread_loop_unlock(loop_);
    }
    Suspender(const Suspender&) = delete;
    Suspender& operator=(const Suspender&) = delete;
    bool bound() {
        pw_thread_loop_lock(loop_);
        const bool b = proxy_ != nullptr;
        pw_thread_loop_unlock(loop_);
        return b;
    }
    void suspend() {
        pw_thread_loop_lock(loop_);
        const spa_command command = SPA_NODE_COMMAND_INIT(SPA_NODE_COMMAND_Suspend);
        pw_node_send_command(proxy_, &command);
        pw_thread_loop_unlock(loop_);
    }
    // Suspended every 300 µs for a while, the tap is now and then suspended while the
    // server hands its links their buffers.
    void burst() {
        for (int i = 0; i < 200; ++i) {
            suspend();
            std::this_thread::sleep_for(std::chrono::microseconds(300));
        }
    }

private:
    std::uint32_t node_;
    pw_registry* registry_ = nullptr;
    pw_node* proxy_ = nullptr;
    spa_hook listener_{};
    pw_registry_events events_{};
};

// 10 ms: a whole cycle of the 100 Hz tone and ten of the 1 kHz one.
constexpr std::size_t kStretchFrames = 480;

// The level of the `freq_hz` component of the right side over `count` frames: `tone_dbfs`'s.
double right_tone_dbfs(const Recorder& r, std::size_t first, double freq_hz, std::size_t count) {
    std::complex<double> sum = 0;
    for (std::size_t i = 0; i < count; ++i)
        sum += static_cast<double>(r.right_sample(first + i)) *
               std::polar(1.0, -2 * std::numbers::pi * freq_hz * static_cast<double>(i) / kGraphRateHz);
    return 20 * std::log10(std::max(1e-12, 2 * std::abs(sum) / static_cast<double>(count)));
}
// Each side's levels over the `count` frames at `first`.
std::array<Levels, 2> sides_at(const Recorder& r, std::size_t first, std::size_t count = kWindowFrames) {
    return {Levels{tone_dbfs(r, first, kLowHz, count), tone_dbfs(r, first, kBellHz, count)},
            Levels{right_tone_dbfs(r, first, kLowHz, count), right_tone_dbfs(r, first, kBellHz, count)}};
}
bool a_side_silent(const std::array<Levels, 2>& s) {
    return std::any_of(s.begin(), s.end(), [](const Levels& l) { return l.low < -100 && l.bell < -100; });
}
bool both_equalised(const std::array<Levels, 2>& s) { return equalised(s[0]) && equalised(s[1]); }

// The first window from `from` on, in steps of 10 ms, in which a side holds no sound.
std::optional<std::size_t> first_silent_side(const Recorder& r, std::size_t from) {
    for (std::size_t w = from; w + kWindowFrames <= r.frames(); w += 480)
        if (a_side_silent(sides_at(r, w))) return w;
    return std::nullopt;
}

TEST_F(KorveldOnPipeWire, ATapWhoseLinksLostTheirBuffersIsConnectedAnewAndHeardOnBothSidesAgain) {
    Recorder recorder(kSpeakers);
    Player tones({{kLowHz, kToneDbfs}, {kBellHz, kToneDbfs}});
    const std::uint32_t tap =
        bell_on_tap(recorder, "test.tones", [&](std::size_t w) { return both_equalised(sides_at(recorder, w)); });
    ASSERT_NE(tap, 0u);

    // Bursts of suspensions until a side falls silent.
    std::optional<std::size_t> silent;
    int bursts = 0;
    {
        Suspender suspender(tap);
        ASSERT_TRUE(comes_true([&] { return suspender.bound(); }));
        for (; bursts < 10 && !silent; ++bursts) {
            const std::size_t from = recorder.frames();
            suspender.burst();
            // Long enough for the silence to show, short of what it takes to mend it.
            std::this_thread::sleep_for(500ms);
            silent = first_silent_side(recorder, from);
        }
    }
    ASSERT_TRUE(silent) << "no side fell silent after " << bursts << " bursts of suspensions";
    std::cout << "a side fell silent after " << bursts << " burst(s)\n";

    // Heard through the bell on both sides again, and so for two seconds of recording.
    const auto back_for_good = [&] {
        if (recorder.frames() < *silent + 2 * static_cast<std::size_t>(kGraphRateHz)) return false;
        std::optional<std::size_t> back;
        for (std::size_t w = *silent; w + kWindowFrames <= recorder.frames(); w += 480)
            if (!back && both_equalised(sides_at(recorder, w))) back = w;
        return back && recorder.frames() >= *back + 2 * static_cast<std::size_t>(kGraphRateHz) &&
               mostly(recorder, [&](std::size_t w) { return both_equalised(sides_at(recorder, w)); }, 20);
    };
    ASSERT_TRUE(comes_true(back_for_good)) << "left: " << sides_at(recorder, recorder.frames() - kWindowFrames)[0]
                                           << "; right: " << sides_at(recorder, recorder.frames() - kWindowFrames)[1] << "\n"
                                           << daemon_->stderr_text();
    std::size_t back = *silent;
    while (back + kWindowFrames < recorder.frames() && !both_equalised(sides_at(recorder, back))) back += 480;
    const double gap_s = static_cast<double>(back - *silent) / kGraphRateHz;
    // Never heard around the engine meanwhile: 10 ms holding the player's two tones at
    // the levels it plays them at is its sound without the bell, whether the player is on
    // the speakers directly or the engine plays it unequalised. Read over whole cycles of
    // both tones, such a stretch reads so exactly, and anything shorter or mixed with the
    // bell's sound reads otherwise. A longer window is no measure of it: one that takes
    // in stretches of the bell's sound on both sides of a gap holds each tone at a level
    // the gap and the phases at its two ends make, and the 1 kHz tone, whose phase turns
    // ten times as fast, can come out as low as the 100 Hz one.
    std::size_t around = 0;
    std::string around_levels;
    bool within = false;
    for (std::size_t w = *silent; w + kStretchFrames <= back + kWindowFrames; w += kStretchFrames / 20) {
        const auto sides = sides_at(recorder, w, kStretchFrames);
        const bool unequalised = std::any_of(sides.begin(), sides.end(), untouched);
        if (unequalised && !within) {
            ++around;
            std::ostringstream told;
            told << "  from " << static_cast<double>(w - *silent) / kGraphRateHz << " s: left " << sides[0] << "; right "
                 << sides[1] << "\n";
            around_levels += told.str();
        }
        within = unequalised;
    }
    std::cout << "both sides were heard through the bell again " << gap_s << " s of recording after one fell silent; "
              << around << " stretch(es) of the player around the engine meanwhile\n";
    EXPECT_LE(gap_s, 3.0);
    EXPECT_EQ(around, 0u) << around_levels;
    EXPECT_NE(daemon_->stderr_text().find(" has held no sound for "), std::string::npos) << daemon_->stderr_text();
}

// A tap connected anew whose new node never stands with its ports: the session manager,
// held where it is (SIGSTOP), never sets the new node's ports up, while the tap, suspended
// from another client again and again, is left with a link without buffers. The old
// stream feeds the engine all along; the wait is given up within its bound, said in one
// sentence, and once the session manager runs again the tap is connected anew a second
// time, and stands.
TEST_F(KorveldOnPipeWire, ATapWhoseNewNodeNeverStandsGoesOnWithItsOldStreamAndIsConnectedAnewLater) {
    Recorder recorder(kSpeakers);
    Player tones({{kLowHz, kToneDbfs}, {kBellHz, kToneDbfs}});
    const std::uint32_t tap =
        bell_on_tap(recorder, "test.tones", [&](std::size_t w) { return both_equalised(sides_at(recorder, w)); });
    ASSERT_NE(tap, 0u);

    const std::string anew = "connected it anew\n", given_up = " was connected anew, but ";
    ASSERT_EQ(said(anew), 0u) << daemon_->stderr_text();
    ASSERT_TRUE(pw.pause_session_manager(true));
    // Let go again however the case ends.
    struct Held {
        explicit Held(PrivatePipeWire& p) : pw(p) {}
        Held(const Held&) = delete;
        Held& operator=(const Held&) = delete;
        ~Held() { pw.pause_session_manager(false); }
        PrivatePipeWire& pw;
    };
    std::optional<Held> held(std::in_place, pw);
    // Bursts of suspensions until the server leaves a link without buffers and the tap is
    // connected anew for it.
    bool waited = false;
    {
        Suspender suspender(tap);
        ASSERT_TRUE(comes_true([&] { return suspender.bound(); }));
        for (int tries = 0; tries < 5 && !waited; ++tries) {
            suspender.burst();
            waited = comes_true([&] { return said(anew) == 1; }, std::chrono::seconds(4));
        }
    }
    const std::size_t held_from = recorder.frames();
    // The side that still sounds.
    const std::size_t kept = sides_at(recorder, held_from - kWindowFrames)[0].low < -100 ? 1 : 0;
    const auto connected = std::chrono::steady_clock::now();
    const bool ended = waited && comes_true([&] { return said(given_up) == 1; });
    const auto told = std::chrono::steady_clock::now();
    const std::size_t held_to = recorder.frames();
    held.reset();
    ASSERT_TRUE(waited) << daemon_->stderr_text();
    ASSERT_TRUE(ended) << daemon_->stderr_text();
    std::cout << "the wait was given up "
              << std::chrono::duration_cast<std::chrono::milliseconds>(told - connected).count()
              << " ms after the tap was connected anew\n";

    // Heard through the bell on the side that sounds all along: the old stream fed the engine.
    std::size_t windows = 0, through = 0;
    for (std::size_t w = held_from; w + kWindowFrames <= held_to; w += 480, ++windows)
        through += equalised(sides_at(recorder, w)[kept]) ? 1 : 0;
    std::cout << through << " of " << windows << " windows through the bell while the tap waited\n";
    EXPECT_GT(windows, 0u);
    EXPECT_GE(through * 10, windows * 9);

    // Its sides counted afresh, the tap is connected anew again, and the new node stands
    // this time: the player plays into another node of the tap's name, through the bell.
    ASSERT_TRUE(comes_true([&] { return said(anew) == 2; })) << daemon_->stderr_text();
    ASSERT_TRUE(comes_true([&] { const std::uint32_t now = tap_played_into("test.tones"); return now != 0 && now != tap; }))
        << pw.wires();
    ASSERT_TRUE(comes_true([&] { return mostly(recorder, [&](std::size_t w) { return both_equalised(sides_at(recorder, w)); }); }));
    EXPECT_EQ(said(given_up), 1u) << daemon_->stderr_text();
}

// A player whose sound is on the left only (a track panned hard left, a mono one played
// on the left) holds its right side silent for good: its tap's ports hold their format,
// and the tap is left as it is, its player never moved.
TEST_F(KorveldOnPipeWire, APlayerSoundingOnOneSideOnlyKeepsItsTap) {
    const std::filesystem::path wav = dir_.path() / "left.wav";
    write_wav(wav, 48000, 16, 60, true);
    Recorder recorder(kSpeakers);
    start("bell");
    const auto player = WavPlayer::start(wav);
    ASSERT_TRUE(player);
    ASSERT_TRUE(comes_true([&] { return tapped("pw-play"); })) << pw.run("pw-link -l");
    // Heard on the left in the tap it is routed to, and so for three seconds of recording:
    // three times what a side silent at a port holding no format is given before its tap
    // is connected anew.
    const auto left_heard = [&] {
        return recorder.frames() >= kWindowFrames && tone_dbfs(recorder, recorder.frames() - kWindowFrames, kBellHz) > -60;
    };
    ASSERT_TRUE(comes_true(left_heard)) << last_levels(recorder);
    const std::uint32_t tap = tap_played_into("pw-play");
    ASSERT_NE(tap, 0u) << pw.run("pw-link -l");
    const std::size_t from = recorder.frames();
    ASSERT_TRUE(comes_true([&] {
        return recorder.frames() >= from + 3 * static_cast<std::size_t>(kGraphRateHz) && left_heard();
    })) << last_levels(recorder);
    EXPECT_EQ(tap_played_into("pw-play"), tap) << pw.run("pw-link -l");
    EXPECT_EQ(daemon_->stderr_text().find(" has held no sound for "), std::string::npos) << daemon_->stderr_text();
}

}  // namespace
}  // namespace korvel::testing
