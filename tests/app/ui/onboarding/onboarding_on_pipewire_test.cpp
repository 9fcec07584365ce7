// The first-run window on a real, private PipeWire: the real korveld takes the
// applications' sound on its way to the speakers (a null sink), and the capture page,
// with nothing playing, offers its test sound, which the application plays through the
// sound server. Heard by korveld, the check passes and the walk goes on to the panel with
// the engine playing; muted on its way out, it is not heard and the page says so.
#include <gtest/gtest.h>

#include "app/ui/onboarding/capture_page.h"
#include "app/ui/onboarding/kind_page.h"
#include "app/ui/onboarding/notifications_page.h"
#include "app/ui/onboarding/account_pages.h"
#include "app/ui/onboarding/sound_page.h"
#include "app/ui/onboarding/welcome_page.h"
#include "tests/app/ui/onboarding/first_launch.h"
#include "tests/platform/pipewire/private_pipewire.h"
#include "tests/platform/pipewire/test_streams.h"
#include "app/store/eq_store.h"
#include "app/store/domains/health_domain.h"
#include "app/store/domains/levels_domain.h"
#include "app/store/domains/presets_domain.h"
#include "app/store/domains/sound_domain.h"

using namespace korvel::app;
using namespace korvel::app::ui;

namespace {
namespace onboarding_on_pipewire_test {

struct FirstLaunchOnPipeWire : ui::testing::FirstLaunch {
    korvel::testing::PrivatePipeWire pw;

    void SetUp() override {
        if (pw.unavailable()) GTEST_SKIP() << pw.why();
        ASSERT_TRUE(pw.ready()) << pw.why();
    }
    // korveld on the private server, nothing playing; the application may run programs (its
    // test sound's player), and nothing else of the system.
    void launch() {
        LiveEffects::Calls calls = LiveEffects::inertCalls();
        LiveEffects system = LiveEffects::system();
        system.fakeIsUnderTest = false;  // the player it runs plays on this test's own server
        calls.runProgram = [system](LiveEffects::Path program, std::vector<std::string> arguments,
                                    std::chrono::milliseconds timeout) {
            return system.runProgram(std::move(program), std::move(arguments), timeout);
        };
        ASSERT_NO_FATAL_FAILURE(FirstLaunch::launch({}, {{"KORVEL_AUDIO", "pipewire"}}, LiveEffects(calls, false)));
    }
    // From the welcome page to the capture page listening, then quiet (nothing plays), then
    // the test sound played until the status line reads `status`.
    CaptureStep* playTestSound(const QString& status) {
        QTest::keyClick(window(), Qt::Key_Return);
        auto* capture = waitFor<CaptureStep>();
        if (!capture) return nullptr;
        model().capture->quietSooner(std::chrono::seconds(2));  // silence is waited out: two seconds of it, not five
        click(capture, "Allow audio capture");
        EXPECT_TRUE(until([&] { return control(capture, "Play a test sound") != nullptr; })) << state();
        EXPECT_TRUE(says("Still quiet."));
        click(capture, "Play a test sound");
        EXPECT_TRUE(until([&] { return says(status); })) << state() << "\n" << why();
        return capture;
    }
    std::string state() const {
        return "state " + std::to_string(static_cast<int>(model().capture->state.peek())) + ", level " +
               std::to_string(model().capture->level.peek().value_or(-999));
    }
    std::string why() const { return daemon ? daemon->stderr_text() : std::string(); }
};

TEST_F(FirstLaunchOnPipeWire, TheTestSoundIsHeardAndTheWalkEndsWithTheEnginePlayingAndThePanel) {
    ASSERT_NO_FATAL_FAILURE(launch());
    // The tone, played at -12 dBFS, comes back as the output's peak level.
    CaptureStep* capture = playTestSound("Sound is coming through");
    ASSERT_TRUE(capture);
    ASSERT_EQ(model().capture->state.peek(), CaptureCheck::State::heard);
    EXPECT_TRUE(says("korvel hears your computer"));
    click(capture, "Continue");

    auto* kind = waitFor<KindStep>();
    ASSERT_TRUE(kind);
    ASSERT_TRUE(until([&] { return kind->hasFocus(); }));
    QTest::keyClick(kind, Qt::Key_Right);
    ASSERT_TRUE(until([&] { return kind->tile(OutputKind::speakers)->selected(); }));
    QTest::keyClick(kind, Qt::Key_Return);
    auto* shortlist = waitFor<ShortlistStep>();
    ASSERT_TRUE(shortlist);
    QTest::mouseClick(shortlist->row(StarterSound::warm), Qt::LeftButton);
    ASSERT_TRUE(until([&] { return shortlist->row(StarterSound::warm)->on(); }));
    QTest::keyClick(window(), Qt::Key_Return);
    auto* notifications = waitFor<NotificationsStep>();
    ASSERT_TRUE(notifications);
    click(notifications, "Not now");
    auto* account = waitFor<AccountStep>();
    ASSERT_TRUE(account);
    click(account, "Not now");

    ASSERT_TRUE(until([&] { return !delegate->onboardingPresence.window && delegate->panel; }));
    EXPECT_TRUE(delegate->daemon->supervising());
    // The engine plays what the computer plays: a player's tone comes through the meter
    // the panel shows, live while the panel watches. (A status report's level is the
    // level when the engine's status last changed: with the hand-off done before the
    // tone was metered, none comes after it.)
    korvel::testing::Player player({{1000, -20}});
    std::shared_ptr<void> watch = store().levels.watchSpectrum();
    EXPECT_TRUE(until([&] {
        const std::optional<OutputLevel> level = store().levels.level();
        return store().health.status().peek().running && level && level->peakDb && *level->peakDb > -40;
    })) << why();
    // The speakers are kept as speakers, the warm sound playing on them.
    EXPECT_TRUE(until([&] {
        const auto& output = store().sound.output().peek();
        return output && output->kind == OutputKind::speakers;
    }));
    // The warm sound is put in place as the walk ends, not before the test may look.
    EXPECT_TRUE(until([&] {
        const auto& draft = store().presets.draft().peek();
        return draft && draft->id == "parametric-warm";
    })) << (store().presets.draft().peek() ? store().presets.draft().peek()->id : "no draft");
}

// Resumed at the kind page while korveld, on the sound server, has not reported its output
// yet (held stopped until the pick is made): the headphones picked are saved with the
// server's output once korveld reports it.
TEST_F(FirstLaunchOnPipeWire, AKindPickedBeforeKorveldReportsTheOutputIsSavedWithTheServersOutput) {
    defaults->set("onboardingStep", 3);
    holdDaemonAtLaunch();
    ASSERT_NO_FATAL_FAILURE(launch());
    ASSERT_NO_FATAL_FAILURE(pickKindBeforeTheOutput(OutputKind::headphones));
    EXPECT_TRUE(waitFor<SearchStep>());
    EXPECT_TRUE(until([&] {
        const auto& out = store().sound.output().peek();
        return out && out->kind == OutputKind::headphones;
    })) << why();
}

// The session's mixer keeps the music streams muted, as a volume control leaves them: the
// test sound plays silent, and nothing reaches korveld. (A muted speaker does not do it:
// korveld takes the sound on its way to the device, so it still hears it.)
TEST_F(FirstLaunchOnPipeWire, WithTheComputersSoundMutedTheTestSoundIsNotHeardAndThePageSaysSo) {
    pw.run("pw-metadata -n route-settings 0 'restore.stream.Output/Audio.media.role:Music' '{\"mute\":true}' "
           "Spa:String:JSON");
    testSound = 1;  // an unheard test sound is waited out: a second of it (twice what is heard), not two
    ASSERT_NO_FATAL_FAILURE(launch());
    CaptureStep* capture = playTestSound("The test sound was not heard");
    ASSERT_TRUE(capture);
    ASSERT_EQ(model().capture->state.peek(), CaptureCheck::State::refused);
    EXPECT_FALSE(model().capture->tapError.peek());
    EXPECT_TRUE(says("korvel can't hear your computer"));
    EXPECT_FALSE(control(capture, "Continue"));
    EXPECT_TRUE(control(capture, "Check again"));
    EXPECT_EQ(defaults->integer("onboardingStep"), 2);
}

}  // namespace onboarding_on_pipewire_test
}  // namespace
