#pragma once
// The application's first launch for the onboarding window's tests: the application's
// delegate over a running korveld, its onboarding window shown with its motion on a clock
// of the test's own, and ways to find the window's pages, texts and controls and to click
// them as a user does.
#include <csignal>

#include <QApplication>
#include <QTest>

#include <gtest/gtest.h>

#include "app/desktop/app_delegate.h"
#include "app/desktop/onboarding_flow.h"
#include "app/runtime/qt_executor.h"
#include "app/store/onboarding/onboarding.h"
#include "app/system/live_effects.h"
#include "app/ui/kit/controls/buttons.h"
#include "app/ui/kit/controls/rows.h"
#include "app/ui/kit/motion/frame_source.h"
#include "app/ui/kit/theme/appearance.h"
#include "app/ui/onboarding/kind_page.h"
#include "app/ui/onboarding/onboarding_view.h"
#include "app/ui/onboarding/page_text.h"
#include "app/ui/onboarding/tag.h"
#include "base/json.h"
#include "tests/app/ui/kit/reference_image.h"
#include "tests/zov/korveld/daemon_process.h"
#include "app/store/connection_loop.h"
#include "app/store/eq_store.h"
#include "app/store/domains/sound_domain.h"
#include "tests/app/posted_events.h"

namespace korvel::app::ui::testing {

namespace kt = korvel::testing;
namespace fs = std::filesystem;

struct PlacedItem final : StatusItem {
    void setIcon(const QImage&) override {}
    std::optional<QRect> iconFrame() const override { return QRect(1000, 0, 24, 24); }
    bool inTray() const override { return true; }
};

struct FirstLaunch : ::testing::Test {
    kt::TempFolder dir;
    fs::path data = dir.path() / "data";
    std::unique_ptr<kt::DaemonProcess> daemon;
    MainThread main;
    std::shared_ptr<MemoryDefaults> defaults = std::make_shared<MemoryDefaults>();
    ManualFrameSource frames;
    std::unique_ptr<AppDelegate> delegate;
    // Runs once korveld listens, before the application launches over it.
    std::function<void()> daemonListening = [] {};
    // How long the capture page's test sound lasts, in seconds.
    double testSound = TestSound::seconds;
    // The application's icon (a placed stand-in unless a test gives the real one).
    std::function<std::unique_ptr<StatusItem>()> makeItem = [] { return std::make_unique<PlacedItem>(); };
    // korveld held stopped (by `holdDaemonAtLaunch`), none otherwise.
    pid_t heldDaemon = -1;

    // The korveld of a simulated world with one output, "Speakers", and a player at `dbfs`
    // (none: silence); then the application's first launch over it.
    void start(std::optional<double> dbfs) {
        korvel::json::Value processes = korvel::json::Value::array();
        if (dbfs)
            processes = korvel::json::Value::array(
                {{{"pid", 700}, {"bundle_id", "com.example.player"}, {"play", {{"sine", 440.0}, {"dbfs", *dbfs}}}}});
        korvel::json::Value world{
            {"devices", korvel::json::Value::array({{{"uid", "speakers"}, {"name", "Speakers"}, {"rate", 48000.0}, {"default", true}}})},
            {"processes", processes}};
        kt::write_file(dir.path() / "world.json", korvel::json::write(world));
        ASSERT_NO_FATAL_FAILURE(launch({}, {{"KORVEL_AUDIO_WORLD", (dir.path() / "world.json").string()}}));
    }
    // korveld started with `arguments` and `environment` beside its port and data, then the
    // application launched for the first time over it, its window showing. `live` is what
    // the application may do to the system (nothing by default).
    void launch(std::vector<std::string> arguments, kt::EnvChanges environment,
                LiveEffects live = LiveEffects(LiveEffects::inertCalls(), false)) {
        arguments.insert(arguments.begin(), {"--port", "0", "--data", data.string()});
        daemon = kt::DaemonProcess::start(arguments, environment);
        ASSERT_TRUE(daemon && daemon->wait_listening()) << (daemon ? daemon->not_listening() : "");
        daemonListening();
        AppDelegate::Setup setup;
        setup.base = QUrl(QString("http://127.0.0.1:%1").arg(daemon->port()));
        setup.defaults = defaults;
        setup.live = std::move(live);
        setup.folders = UserFolders{dir.path() / "support", dir.path() / "logs"};
        setup.keychain = KeychainCalls::system();
        setup.keychain.fakeUnderTest = true;  // the session lives in memory
        setup.analyticsKey = std::nullopt;
        setup.environment = [](const char*) -> std::optional<std::string> { return std::nullopt; };
        // The window's motion runs on a clock of the test's own.
        setup.makeOnboarding = [this](AppDelegate& of) {
            auto shell = onboardingFlow(testSound)(of);
            shell->makeOnboardingWindow = [this, make = shell->makeOnboardingWindow] {
                auto made = make();
                FrameSource::install(made.get(), &frames);
                return made;
            };
            return shell;
        };
        delegate = std::make_unique<AppDelegate>(main, setup);
        delegate->makeItem = makeItem;
        delegate->openPanel = [](MenuBarPanel&) {};
        delegate->didFinishLaunching();
        ASSERT_TRUE(until([&] { return window() && window()->isVisible() && window()->page(); }));
        Appearances::force(window(), Appearance::light);
    }
    // korveld stopped from the moment it listens until `resumeDaemon` (or the test's end):
    // the application launches before korveld can tell it anything.
    void holdDaemonAtLaunch() {
        daemonListening = [this] { ::kill(heldDaemon = daemon->pid(), SIGSTOP); };
    }
    void resumeDaemon() {
        if (heldDaemon > 0) ::kill(heldDaemon, SIGCONT);
        heldDaemon = -1;
    }
    // With korveld held: on the kind page, no output known yet, a click on the tile of
    // `kind`, which moves the flow on; then korveld goes on.
    void pickKindBeforeTheOutput(OutputKind kind) {
        auto* page = waitFor<KindStep>();
        ASSERT_TRUE(page);
        ASSERT_FALSE(delegate->store().sound.output().peek());
        QTest::mouseClick(page->tile(kind), Qt::LeftButton);
        ASSERT_TRUE(until([&] { return model().step.peek() == OnboardingStep::sound; }));
        ASSERT_FALSE(delegate->store().sound.output().peek()) << "the output came before the pick";
        resumeDaemon();
    }
    void TearDown() override {
        resumeDaemon();
        // The daemon goes first: the store's event streams end before the store does (a
        // batch of events already on its way would reach a store that is gone).
        daemon.reset();
        if (delegate)
            until([&] { return delegate->store().connectionLoop.connection().peek().state != EQStore::Connection::State::connected; }, 10000);
        delegate.reset();
        korvel::app::testing::settlePosted();
    }

    static bool until(const std::function<bool()>& done, int ms = 20000) { return QTest::qWaitFor(done, ms); }
    OnboardingView* window() const { return dynamic_cast<OnboardingView*>(delegate->onboardingPresence.window.get()); }
    Onboarding& model() const { return window()->model(); }
    template <class Page>
    Page* page() const {
        return window() ? dynamic_cast<Page*>(window()->page()) : nullptr;
    }
    template <class Page>
    Page* waitFor() {
        Page* found = nullptr;
        EXPECT_TRUE(until([&] { return (found = page<Page>()) != nullptr && found->isVisible(); }))
            << "page not shown; step " << (model().step.peek() ? rawValue(*model().step.peek()) : "none");
        return found;
    }
    // The visible kit control whose label reads `text`.
    // (The kit's widgets have no meta-objects of their own: found by their C++ type.)
    template <class W>
    static std::vector<W*> all(QWidget* in) {
        std::vector<W*> found;
        for (QWidget* child : in->findChildren<QWidget*>())
            if (auto* typed = dynamic_cast<W*>(child)) found.push_back(typed);
        return found;
    }
    static Control* control(QWidget* in, const QString& text) {
        for (auto* button : all<ActionButton>(in))
            if (button->text() == text && button->isVisible()) return button;
        for (auto* link : all<TextLink>(in))
            if (link->accessibleText() == text && link->isVisible()) return link;
        return nullptr;
    }
    // Some visible text of the page reads `text`.
    bool says(const QString& text) const {
        for (auto* shown : all<PageText>(window()))
            if (shown->isVisible() && shown->text() == text) return true;
        return false;
    }
    // The texts of the small chips the shown page holds, in their order.
    QStringList chips() const {
        QStringList texts;
        for (auto* tag : all<Tag>(window()))
            if (tag->isVisible()) texts << tag->accessibleName();
        return texts;
    }
    static void click(QWidget* in, const QString& text) {
        Control* found = control(in, text);
        ASSERT_TRUE(found) << "no visible " << text.toStdString();
        ASSERT_TRUE(found->isEnabled()) << text.toStdString() << " is disabled";
        QTest::mouseClick(found, Qt::LeftButton, {}, found->frame().center().toPoint());
    }
    EQStore& store() const { return delegate->store(); }
    // The window once laid out and its marks at rest, as its reviewed picture.
    void expectMatchesReferenceAfterLayout(const std::string& name) {
        QCoreApplication::processEvents();
        frames.advance(1);  // the marks' glide ends; the pages' own motion keeps still that long
        ui::testing::expectMatchesReference(window()->grab().toImage(), "onboarding-" + name, "onboarding");
    }
};

}  // namespace korvel::app::ui::testing
