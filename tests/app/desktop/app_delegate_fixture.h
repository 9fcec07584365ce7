#pragma once
// The application delegate in this process, on Qt's offscreen platform, with a status
// item whose icon is placed where the test says and a daemon that refuses at once.
#include <algorithm>

#include <QApplication>
#include <QImage>
#include <QKeyEvent>
#include <QMenu>
#include <QTest>

#include <gtest/gtest.h>

#include "app/desktop/app_delegate.h"
#include "app/desktop/onboarding_flow.h"
#include "app/ui/kit/controls/control.h"
#include "app/ui/kit/controls/toggles.h"
#include "app/ui/settings/settings_window.h"
#include "app/ui/auto_presets/auto_presets_window.h"
#include "app/ui/measure_room/measure_room_window.h"
#include "app/ui/windowing/app_windows.h"
#include "app/runtime/virtual_executor.h"
#include "app/system/open_at_login.h"
#include "app/support/log.h"
#include "app/updates/updates.h"
#include "tests/app/daemon_fakes.h"
#include "tests/app/daemon_says.h"
#include "tests/app/run_task.h"
#include "app/store/domains/editing_domain.h"
#include "app/store/domains/headphones_domain.h"
#include "app/store/domains/health_domain.h"
#include "app/store/domains/measurements_domain.h"
#include "app/store/domains/notices_domain.h"
#include "app/store/domains/quit_domain.h"
#include "app/store/domains/volume_domain.h"
#include "app/store/domains/windows_domain.h"
#include "app/store/drag_hold.h"
#include "app/store/sources/settings_source.h"
#include "app/store/state_merge.h"

namespace korvel::app {
namespace {
namespace app_delegate_test {

struct FakeItem final : StatusItem {
    std::optional<QRect> place;
    int icons = 0;
    void setIcon(const QImage&) override { ++icons; }
    std::optional<QRect> iconFrame() const override { return place; }
    bool inTray() const override { return true; }
};

struct Delegate : ::testing::Test {
    VirtualExecutor main;
    std::vector<std::string> lines;
    LogSink previous = setLogSink([this](std::string_view line) { lines.emplace_back(line); });
    std::unique_ptr<AppDelegate> delegate;
    AppDelegate::Setup setup;
    int items = 0;
    FakeItem* item = nullptr;
    std::optional<QRect> placeItems;  // where new items' icons are
    int opened = 0;
    std::vector<std::function<void()>> later;
    std::map<std::string, std::string> environment;

    Delegate() {
        setup.base = QUrl("http://127.0.0.1:9");  // nothing answers there
        // Refused at once on this thread: no reply from a network thread can reach the
        // store after the test has ended.
        setup.transport = [](HttpRequest) {
            return Async<HttpExchange>([](Completion<HttpExchange> done, Executor&) -> Async<HttpExchange>::Abort {
                done.fail(std::make_exception_ptr(ConnectionRefused("Connection refused")));
                return nullptr;
            });
        };
        setup.defaults = std::make_shared<MemoryDefaults>();
        setup.live = LiveEffects(LiveEffects::inertCalls(), false);
        setup.folders = std::nullopt;
        setup.environment = [this](const char* name) -> std::optional<std::string> {
            auto found = environment.find(name);
            return found == environment.end() ? std::nullopt : std::optional<std::string>(found->second);
        };
        make(setup);
    }
    void make(const AppDelegate::Setup& with) {
        delegate = std::make_unique<AppDelegate>(main, with);
        delegate->makeItem = [this] {
            ++items;
            auto made = std::make_unique<FakeItem>();
            made->place = placeItems;
            item = made.get();
            return made;
        };
        delegate->iconLater = [this](std::function<void()> action) { later.push_back(std::move(action)); };
        delegate->openPanel = [this](MenuBarPanel&) { ++opened; };
    }
    ~Delegate() override {
        delegate.reset();
        setLogSink(previous);
    }
    // Launched, with the panel made unless the first run shows (its fonts are warmed on a
    // thread of their own first).
    void launch() {
        delegate->didFinishLaunching();
        main.runUntil([&] { return delegate->panel || delegate->onboardingPresence.showing(); });
        main.runUntilIdle();
    }
    // Runs the looks waiting for "later", as the main queue would.
    void runLater() {
        auto due = std::move(later);
        later.clear();
        for (auto& action : due) action();
    }
};

}  // namespace app_delegate_test
}  // namespace
}  // namespace korvel::app
