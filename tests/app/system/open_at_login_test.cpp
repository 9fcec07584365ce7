// Open at login: the shared model over a login item, and the application's own login
// item as an XDG autostart entry in a scratch configuration folder.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/system/desktop_entry.h"
#include "app/system/open_at_login.h"
#include "app/support/log.h"
#include "tests/app/daemon_fakes.h"
#include "tests/app/run_task.h"

namespace korvel::app {
namespace {
namespace open_at_login_test {

// Its status is set once and switching it does nothing, so a change seen in the model can only
// come from use() or from a finished read.
struct FixedItem final : LoginItemControl {
    ServiceStatus now;
    explicit FixedItem(ServiceStatus s) : now(s) {}
    ServiceStatus status() override { return now; }
    void set(bool) override {}
};

TEST(OpenAtLogin, AReadThatEndsAfterTheModelMovedOnChangesNothing) {
    OpenAtLogin model;
    // pending holds the latest read's completion, and reads keeps them in order of their start:
    // index 0 belongs to the first refresh, 1 and 2 to the two that overlap.
    std::optional<Completion<ServiceStatus>> pending;
    std::vector<Completion<ServiceStatus>> reads;
    // Replaces the model's read with one that answers only when the test resolves its completion,
    // so the test chooses the moment and order of the answers. The null abort means there is
    // nothing to stop when a read is dropped.
    model.read = [&](std::shared_ptr<LoginItemControl>) {
        return Async<ServiceStatus>([&](Completion<ServiceStatus> done, Executor&) -> Async<ServiceStatus>::Abort {
            pending = done;
            reads.push_back(done);
            return nullptr;
        });
    };
    model.use(std::make_shared<FixedItem>(ServiceStatus::notRegistered));
    VirtualExecutor main;
    Job refresh = spawn(main, model.refresh());
    // Lets the refresh get as far as its read; before this no completion has been stored to
    // resolve.
    main.runUntilIdle();
    ASSERT_TRUE(pending);
    model.use(std::make_shared<FixedItem>(ServiceStatus::requiresApproval));
    EXPECT_EQ(model.status.peek(), ServiceStatus::requiresApproval);  // at once
    pending->resolve(ServiceStatus::enabled);                         // the older item's answer
    main.runUntilIdle();
    // The outdated answer is ignored, but the refresh that waited for it still has to finish and
    // not stay suspended.
    EXPECT_TRUE(refresh.done());
    EXPECT_EQ(model.status.peek(), ServiceStatus::requiresApproval);

    // Two reads whose answers come back the other way round: the later read's stays.
    Job older = spawn(main, model.refresh());
    Job newer = spawn(main, model.refresh());
    main.runUntilIdle();
    ASSERT_EQ(reads.size(), 3u);
    // The later read answers first and the earlier one last. If the last arrival simply won, the
    // model would end at notRegistered.
    reads[2].resolve(ServiceStatus::enabled);
    reads[1].resolve(ServiceStatus::notRegistered);
    main.runUntilIdle();
    EXPECT_TRUE(older.done() && newer.done());
    EXPECT_EQ(model.status.peek(), ServiceStatus::enabled);
}

// A login item that records its switches and may refuse them.
struct SwitchedItem final : LoginItemControl {
    ServiceStatus now = ServiceStatus::notRegistered;
    bool refuses = false;
    std::vector<bool> switches;
    ServiceStatus status() override { return now; }
    void set(bool on) override {
        // Recorded before the refusal is thrown, so a failed attempt still counts as a switch,
        // while now keeps its old value.
        switches.push_back(on);
        if (refuses) throw std::runtime_error("no autostart folder");
        now = on ? ServiceStatus::enabled : ServiceStatus::notRegistered;
    }
};

TEST(OpenAtLogin, TheFirstLaunchSwitchesItOnOnceEvenWhenThatFails) {
    std::vector<std::string> lines;
    LogSink previous = setLogSink([&](std::string_view line) { lines.emplace_back(line); });
    struct Case {
        // Empty stands for a first launch with nothing stored. Only the exact text "done" holds
        // the switch back: "yes" is treated like nothing stored.
        std::optional<std::string> stored;
        bool refuses;
        std::vector<bool> switches;
        ServiceStatus status;
    };
    const Case cases[] = {
        {std::nullopt, false, {true}, ServiceStatus::enabled},
        {"done", false, {}, ServiceStatus::notRegistered},
        {"yes", false, {true}, ServiceStatus::enabled},
        {std::nullopt, true, {true}, ServiceStatus::notRegistered},
    };
    for (const Case& c : cases) {
        OpenAtLogin model;
        model.defaults = std::make_shared<MemoryDefaults>();
        if (c.stored) model.defaults->set("OpenAtLoginDefault", *c.stored);
        auto item = std::make_shared<SwitchedItem>();
        item->refuses = c.refuses;
        model.use(item);
        model.applyDefault();
        // The first call has left "done" in the defaults, so this one must not add a second entry
        // to the item's switches.
        model.applyDefault();  // a second launch
        EXPECT_EQ(item->switches, c.switches) << c.stored.value_or("(none)");
        EXPECT_EQ(model.status.peek(), c.status);
        // Holds for the refusing item too: the mark is set even though switching failed, so a
        // later launch does not try again.
        EXPECT_EQ(model.defaults->text("OpenAtLoginDefault"), "done");
    }
    // Four cases with two launches each give a single line, because only the last case's first
    // launch tries and fails.
    EXPECT_EQ(lines, std::vector<std::string>{"korvel: turning Open at Login on: no autostart folder"});
    setLogSink(previous);
}

TEST(OpenAtLogin, TheAutostartEntryQuotesThePathAsOneArgument) {
    // The escapes follow the desktop entry format: string escapes first, then Exec's
    // quoting inside double quotes, and "%%" for a literal percent sign.
    struct Case {
        const char* path;
        const char* exec;
    };
    // In the third path each of the quote, dollar and backtick gets a backslash from Exec's
    // quoting, and the string escape doubles that backslash, so two stand before each in the file.
    // A backslash in the path is doubled by both steps: one becomes four.
    for (Case c : {Case{"/usr/bin/korvel", R"(Exec="/usr/bin/korvel")"},
                   Case{"/opt/my apps/korvel", R"(Exec="/opt/my apps/korvel")"},
                   Case{"/a\"b$c`d/k", R"(Exec="/a\\"b\\$c\\`d/k")"},
                   Case{"/a\\b/k", R"(Exec="/a\\\\b/k")"},
                   Case{"/100%/k", R"(Exec="/100%%/k")"}}) {
        SCOPED_TRACE(c.path);
        std::string entry = autostartEntry(c.path);
        // The line breaks on both sides make the match cover the whole line, so extra text after
        // the closing quote would be noticed.
        EXPECT_NE(entry.find(std::string("\n") + c.exec + "\n"), std::string::npos) << entry;
        EXPECT_TRUE(entry.starts_with("[Desktop Entry]\nType=Application\n"));
    }
    // A line break in the path would end the Exec line and begin a second one, so such a path is
    // refused with an exception and not escaped.
    EXPECT_THROW(autostartEntry("/a\nExec=/bin/evil"), std::runtime_error);
}

TEST(OpenAtLogin, TheLoginItemIsAnAutostartEntry) {
    testing::Scratch config("autostart");
    const char* before = std::getenv("XDG_CONFIG_HOME");
    // A copy, since setenv may invalidate the pointer from getenv. The optional keeps "not set"
    // apart from "set to nothing", so the end of the test can restore either.
    std::optional<std::string> saved = before ? std::optional<std::string>(before) : std::nullopt;
    ::setenv("XDG_CONFIG_HOME", config.path.c_str(), 1);
    LiveEffects live = LiveEffects::system();
    // With the gate closed, status() would read notRegistered whatever the folder holds, and
    // switching would throw.
    live.fakeIsUnderTest = false;
    MainAppLoginItem item(live);
    EXPECT_EQ(item.status(), ServiceStatus::notRegistered);
    item.set(true);
    EXPECT_EQ(item.status(), ServiceStatus::enabled);
    std::ifstream in(config.path / "autostart" / "korvel.desktop");
    std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE(text.find("\nExec=\""), std::string::npos);
    // Written whole: nothing but the entry is left in the folder.
    std::vector<std::string> names;
    for (const auto& file : std::filesystem::directory_iterator(config.path / "autostart"))
        names.push_back(file.path().filename().string());
    // A temporary file left behind by the write would appear here as a second name.
    EXPECT_EQ(names, std::vector<std::string>{"korvel.desktop"});
    item.set(false);
    EXPECT_EQ(item.status(), ServiceStatus::notRegistered);
    if (saved)
        ::setenv("XDG_CONFIG_HOME", saved->c_str(), 1);
    else
        ::unsetenv("XDG_CONFIG_HOME");
}

}  // namespace open_at_login_test
}  // namespace
}  // namespace korvel::app
