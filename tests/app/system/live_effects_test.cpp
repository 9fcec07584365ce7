// The effects boundary: one gate before every call, neutral answers when refused and in
// the inert table, violations named after the call.
#include <functional>
#include <string>
#include <vector>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <system_error>
#include <thread>

#include <gtest/gtest.h>

#include "app/system/child_process.h"
#include "app/system/live_effects.h"
#include "app/support/log.h"
#include "app/system/test_process.h"
#include "tests/app/run_task.h"
#include "tests/app/violations.h"

using namespace korvel::app;
using korvel::app::testing::run;

namespace {

// A table whose every call counts itself and answers something no neutral value equals.
LiveEffects::Calls recording(int& calls, bool onlyFirst21 = false) {
    // The callables below copy this pointer, so they stay usable after this function returns and
    // the table is copied or moved. The caller's counter has to outlive every table built on it.
    int* n = &calls;
    LiveEffects::Calls c;
    c.musicAccess = [n] { ++*n; return MusicAccess::authorized; };
    c.askMusicAccess = [n] { ++*n; return LiveEffects::ready(MusicAccess::authorized); };
    c.canPlayCatalog = [n] { ++*n; return LiveEffects::ready(std::optional<bool>(true)); };
    // A coroutine lambda reads n out of its closure, so the table must stay alive until the task
    // has ended. The handler is called before the task completes, which lets the probe decide from
    // its own flag as soon as run returns.
    c.subscriptionUpdates = [n](std::function<void(bool)> handler) -> Task<void> {
        ++*n;
        handler(true);
        co_return;
    };
    c.storefront = [n] { ++*n; return LiveEffects::ready(std::string("de")); };
    c.launchMusic = [n] { ++*n; };
    c.runHelper = [n](std::vector<std::string>) { ++*n; return LiveEffects::ready(HelperRun{0, "ok"}); };
    c.musicState = [n] { ++*n; return LiveEffects::ready(std::optional<MusicState>(MusicState::playing)); };
    c.pauseMusic = [n] { ++*n; return LiveEffects::ready(true); };
    c.openTidal = [n](std::string) { ++*n; return true; };
    c.tidalPage = [n](LiveEffects::TidalPageAction, QueueEntry) { ++*n; return LiveEffects::ready(true); };
    c.appleBrowse = [n](PlayerBrowse) { ++*n; return LiveEffects::ready(BrowsePage{"t"}); };
    c.appleIdentity = [n](std::string) { ++*n; return LiveEffects::ready(PlayerIdentityResult{"a"}); };
    c.appleItem = [n](MusicLinkKind, std::string) {
        ++*n;
        return LiveEffects::ready(std::optional<BrowseItem>(BrowseItem{BrowseItem::Kind::song}));
    };
    c.appleItemIn = [n](MusicLinkKind, std::string, std::string) {
        ++*n;
        return LiveEffects::ready(std::optional<BrowseItem>(BrowseItem{BrowseItem::Kind::song}));
    };
    c.appleSongs = [n](std::vector<std::string>) { ++*n; return LiveEffects::ready(CatalogSongs{"us", {"1"}, {}}); };
    c.appleSearch = [n](std::string) { ++*n; return LiveEffects::ready(StreamingSearch{{StreamingSong{"1", "Song", "Band"}}}); };
    c.developerToken = [n] { ++*n; return LiveEffects::ready(std::string("token")); };
    c.accessibilityTrusted = [n] { ++*n; return true; };
    // Nothing comes back from a call like this or launchMusic, so the raised counter is its only
    // trace; silent() reads it.
    c.askAccessibility = [n] { ++*n; };
    c.keyTap = [n](void*, EventTapCallback) { ++*n; return std::optional<EventTapPort>(EventTapPort()); };
    // Stopping here leaves the callables below empty, as in a table that fills just the first 21
    // fields. The number is tied to the order of the assignments above and of probes(): keyTap is
    // the 21st in both, so a call inserted before it shifts the boundary.
    if (onlyFirst21) return c;
    // The status 0 is a live answer here, since the neutral one is an empty optional and not a
    // zero.
    c.runProgram = [n](std::filesystem::path, std::vector<std::string>, std::chrono::milliseconds) {
        ++*n;
        return LiveEffects::ready(std::optional<std::int32_t>(0));
    };
    c.programOutput = [n](std::string, std::vector<std::string>) {
        ++*n;
        return LiveEffects::ready(std::optional<std::string>("out"));
    };
    c.zipFolder = [n](std::filesystem::path, std::filesystem::path) { ++*n; };
    // The child carries a number but no process object. That is enough for its probe, which looks
    // only at whether the call threw.
    c.startZov = [n](std::filesystem::path, std::vector<std::string>) { ++*n; return StartedChild{42}; };
    c.startRelauncher = [n] { ++*n; };
    c.agentStatus = [n](std::string) { ++*n; return LiveEffects::ready(ServiceStatus::enabled); };
    c.registerAgent = [n](std::string, std::optional<std::string>) -> Task<void> {
        ++*n;
        co_return;
    };
    c.unregisterAgent = [n](std::string) -> Task<void> { ++*n; co_return; };
    c.loginItemStatus = [n] { ++*n; return ServiceStatus::enabled; };
    c.registerLoginItem = [n] { ++*n; };
    c.unregisterLoginItem = [n] { ++*n; };
    c.tidalRunning = [n] { ++*n; return true; };
    c.process = [n](std::int32_t) { ++*n; return ProcessLook::running("/usr/bin/korveld"); };
    c.send = [n](HttpRequest) { ++*n; return LiveEffects::ready(HttpExchange{"body"}); };
    c.fetchPage = [n](std::string) { ++*n; return LiveEffects::ready(FetchedPage{200}); };
    c.iCloud = [n](std::string) { ++*n; return std::optional<LiveEffects::ICloud>(LiveEffects::ICloud{}); };
    // Its probe tests the pointer for null, so any owned object serves; the value inside is not
    // looked at.
    c.followMusic = [n](std::function<void()>) -> std::shared_ptr<void> { ++*n; return std::make_shared<int>(0); };
    return c;
}

// The three ways a call can end: with the value given when it is refused, with the table's own
// answer, or with LiveEffects::NotAvailable.
enum class Answer { neutral, live, failed };

// One probe per call: the description the gate must see, and how the call answered.
struct Probe {
    // Also the key that refusedAnswer looks up and, after "live ", the text of the expected
    // violation. All three have to agree to the letter.
    std::string description;
    // The executor is there for calls that return a task; probes of plain calls ignore it.
    std::function<Answer(const LiveEffects&, VirtualExecutor&)> answer;
};

// An answer counts as live only by differing from the neutral value, which is why recording()
// answers true where neutral is false and "ok" with 0 where neutral is "" with -1. T has to be
// written out at each use, because it can't be deduced from a lambda passed as a std::function.
// Exceptions other than NotAvailable pass through and fail the test.
template <class T>
Answer judge(const std::function<T()>& call, const T& neutral) {
    try {
        return call() == neutral ? Answer::neutral : Answer::live;
    } catch (const LiveEffects::NotAvailable&) {
        return Answer::failed;
    }
}
// A call whose refusal is a failure: any answer is the live one.
Answer failing(const std::function<void()>& call) {
    // The answer itself is dropped: returning at all counts as live, so this suits only calls
    // whose refusal throws. Used on a call with a neutral value, it would report a refusal as
    // live.
    try {
        call();
        return Answer::live;
    } catch (const LiveEffects::NotAvailable&) {
        return Answer::failed;
    }
}
// A call that answers nothing: it went live when the table counted it.
Answer silent(const std::function<void()>& call, const int& counter) {
    // The counter is shared by all probes, so only its change during this call tells anything.
    // With the allowed table, launchMusic is the sixth probe and moves it from 5 to 6; with a
    // refusing table it stays at 0 and the answer is neutral.
    int before = counter;
    call();
    return counter > before ? Answer::live : Answer::neutral;
}

// The probes stand in the same order as the assignments in recording(), and two tests rely on it:
// one starts at index 21, the other compares the violations as a sequence. The probes for calls
// without an answer keep a reference to the counter, so it must outlive the returned vector.
std::vector<Probe> probes(const int& counter) {
    using L = const LiveEffects&;
    using V = VirtualExecutor&;
    using Opt32 = std::optional<std::int32_t>;
    // Copied into the probe that sends it, since the probes outlive this function. The host is
    // what its description has to show: "network example.invalid".
    HttpRequest request{QUrl("http://example.invalid/x"), "GET"};
    return {
        {"Apple Music access status",
         [](L e, V) { return judge<MusicAccess>([&] { return e.musicAccess(); }, MusicAccess::notDetermined); }},
        {"Apple Music access request",
         [](L e, V m) {
             return judge<MusicAccess>([&] { return run(m, e.askMusicAccess()); }, MusicAccess::notDetermined);
         }},
        {"Apple Music subscription",
         [](L e, V m) {
             return judge<std::optional<bool>>([&] { return run(m, e.canPlayCatalog()); }, std::nullopt);
         }},
        {"Apple Music subscription updates",
         [](L e, V m) {
             // The call answers nothing, so the handler's flag stands for the answer: the
             // recording table calls the handler once, a refused or inert call leaves it alone.
             // The flag is a local, so it is read only after run has returned.
             bool called = false;
             run(m, e.followSubscription([&](bool) { called = true; }));
             return called ? Answer::live : Answer::neutral;
         }},
        {"Apple Music storefront", [](L e, V m) { return failing([&] { run(m, e.storefront()); }); }},
        {"launch of Music", [&counter](L e, V) { return silent([&] { e.launchMusic(); }, counter); }},
        {"MusicHelper run",
         [](L e, V m) { return judge<HelperRun>([&] { return run(m, e.runHelper({"1"})); }, HelperRun{-1, ""}); }},
        {"Apple events to Music (state)",
         [](L e, V m) {
             return judge<std::optional<MusicState>>([&] { return run(m, e.musicState()); }, std::nullopt);
         }},
        {"Apple events to Music (pause)",
         [](L e, V m) { return judge<bool>([&] { return run(m, e.pauseMusic()); }, false); }},
        {"TIDAL link opening", [](L e, V) { return judge<bool>([&] { return e.openTidal("tidal://x"); }, false); }},
        {"TIDAL Accessibility (playNext)",
         [](L e, V m) {
             // The description depends on the argument: the name in its brackets is that of the
             // action passed, so another action here would need another description.
             return judge<bool>(
                 [&] { return run(m, e.tidalPage(LiveEffects::TidalPageAction::playNext, QueueEntry{})); }, false);
         }},
        {"Apple Music browse (library)",
         [](L e, V m) { return failing([&] { run(m, e.appleBrowse(PlayerBrowse{1, "apple", "library"})); }); }},
        {"Apple Music identity", [](L e, V m) { return failing([&] { run(m, e.appleIdentity("1")); }); }},
        {"Apple Music link item",
         [](L e, V m) { return failing([&] { run(m, e.appleItem(MusicLinkKind::song, "1")); }); }},
        {"Apple Music link item elsewhere",
         [](L e, V m) { return failing([&] { run(m, e.appleItemIn(MusicLinkKind::album, "1", "us")); }); }},
        {"Apple Music Mac catalog", [](L e, V m) { return failing([&] { run(m, e.appleSongs({"1"})); }); }},
        {"Apple Music search", [](L e, V m) { return failing([&] { run(m, e.appleSearch("q")); }); }},
        {"Apple Music developer token", [](L e, V m) { return failing([&] { run(m, e.developerToken()); }); }},
        {"Accessibility status", [](L e, V) { return judge<bool>([&] { return e.accessibilityTrusted(); }, false); }},
        {"Accessibility prompt", [&counter](L e, V) { return silent([&] { e.askAccessibility(); }, counter); }},
        {"volume keys' event tap",
         [](L e, V) {
             // Null arguments will do, because the recording callable ignores both and the other
             // tables don't get as far as using them.
             return judge<std::optional<EventTapPort>>([&] { return e.keyTap(nullptr, nullptr); }, std::nullopt);
         }},
        {"program true",
         [](L e, V m) {
             // Only the last part of the path appears in the description, "true" for
             // /usr/bin/true. None of the tables given to these probes starts the program.
             return judge<Opt32>(
                 [&] { return run(m, e.runProgram("/usr/bin/true", {}, std::chrono::seconds(1))); }, std::nullopt);
         }},
        {"program output ls",
         [](L e, V m) {
             // Neutral here is an optional that holds an empty string, unlike runProgram's empty
             // optional. Comparing with std::nullopt instead would make a refusal look live.
             return judge<std::optional<std::string>>([&] { return run(m, e.programOutput("/bin/ls", {})); },
                                                      std::string());
         }},
        {"program ditto (zip)", [](L e, V) { return failing([&] { e.zipFolder("/a", "/b.zip"); }); }},
        {"program zov (the app's child)", [](L e, V) { return failing([&] { e.startZov("/zov", {}); }); }},
        {"program sh (the relaunch helper)", [](L e, V) { return failing([&] { e.startRelauncher(); }); }},
        {"launch agent status",
         [](L e, V m) {
             // A refused status reads as notRegistered, the same as for the login item below,
             // while the recording table answers enabled to keep the two apart.
             return judge<ServiceStatus>([&] { return run(m, e.agentStatus("korveld.service")); },
                                         ServiceStatus::notRegistered);
         }},
        {"launch agent registration",
         [](L e, V m) { return failing([&] { run(m, e.registerAgent("korveld.service", std::nullopt)); }); }},
        {"launch agent unregistration",
         [](L e, V m) { return failing([&] { run(m, e.unregisterAgent("korveld.service")); }); }},
        {"login item status",
         [](L e, V) {
             return judge<ServiceStatus>([&] { return e.loginItemStatus(); }, ServiceStatus::notRegistered);
         }},
        {"login item registration", [](L e, V) { return failing([&] { e.registerLoginItem(); }); }},
        {"login item unregistration", [](L e, V) { return failing([&] { e.unregisterLoginItem(); }); }},
        {"whether TIDAL runs", [](L e, V) { return judge<bool>([&] { return e.tidalRunning(); }, false); }},
        {"process look",
         [](L e, V) { return judge<ProcessLook>([&] { return e.process(1); }, ProcessLook::unknown()); }},
        {"network example.invalid", [request](L e, V m) { return failing([&] { run(m, e.send(request)); }); }},
        {"network links.example (a link's page)",
         [](L e, V m) { return failing([&] { run(m, e.fetchPage("https://links.example/p")); }); }},
        {"folder sync",
         [](L e, V) { return e.iCloud("iCloud.com.korvel") ? Answer::live : Answer::neutral; }},
        {"MPRIS announcements (music state)",
         [](L e, V) { return e.followMusic([] {}) ? Answer::live : Answer::neutral; }},
    };
}

// The answer of a refused or inert call: failing calls fail, the others are neutral.
Answer refusedAnswer(const Probe& p) {
    // These 17 are the calls probed with failing(); the other 21 have a neutral answer. A
    // description missing here, or spelled differently, is expected to be neutral, so a new call
    // that throws on refusal needs its entry.
    static const std::set<std::string> failingCalls = {
        "Apple Music storefront", "Apple Music browse (library)", "Apple Music identity",
        "Apple Music link item", "Apple Music link item elsewhere", "Apple Music Mac catalog",
        "Apple Music search", "Apple Music developer token", "program ditto (zip)",
        "program zov (the app's child)", "program sh (the relaunch helper)", "launch agent registration",
        "launch agent unregistration", "login item registration", "login item unregistration",
        "network example.invalid", "network links.example (a link's page)"};
    return failingCalls.count(p.description) ? Answer::failed : Answer::neutral;
}

}  // namespace

TEST(LiveEffects, TheInertTableAnswersNeutrallyAndReportsNothing) {
    // Collects into seen what is reported while the probes run, so it has to exist before the
    // first call.
    korvel::app::testing::CollectedViolations collected;
    VirtualExecutor main;
    // The inert table has no link to this counter, so the silent probes find 0 before and after
    // and answer neutral.
    int unused = 0;
    auto all = probes(unused);
    // Ties the probes to the size of the table. A new call needs an assignment in recording(), a
    // probe at the same place, this number, and the count in the test of allowed calls. The
    // assertion stops the test, since the loop would otherwise pass with a probe left out.
    ASSERT_EQ(all.size(), 38u);
    for (const auto& p : all) EXPECT_EQ(p.answer(LiveEffects::inert(), main), refusedAnswer(p)) << p.description;
    EXPECT_TRUE(collected.seen.empty());
}

TEST(LiveEffects, ARefusedCallTouchesNothingAndReportsItsDescription) {
    korvel::app::testing::CollectedViolations collected;
    VirtualExecutor main;
    int calls = 0;
    // Refused as under test, even though each call would answer live.
    LiveEffects refusing(recording(calls), true);
    // Filled in probe order while the calls are made, so the comparison at the end checks the
    // texts, their order, and that each call reports exactly once.
    std::vector<std::string> expected;
    for (const auto& p : probes(calls)) {
        // No recording callable gives a neutral answer or throws NotAvailable, so what is seen
        // here can only have come from the gate.
        EXPECT_EQ(p.answer(refusing, main), refusedAnswer(p)) << p.description;
        expected.push_back("live " + p.description);
    }
    // The answers alone would not show a callable that ran and had its result thrown away; the
    // untouched counter does.
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(collected.seen, expected);
}

TEST(LiveEffects, AnAllowedCallReachesItsCallableUnchanged) {
    korvel::app::testing::CollectedViolations collected;
    VirtualExecutor main;
    int calls = 0;
    // With false as the second argument the gate lets calls through, so the same table that was
    // refused above now has to answer live.
    LiveEffects live(recording(calls), false);
    for (const auto& p : probes(calls)) EXPECT_EQ(p.answer(live, main), Answer::live) << p.description;
    // One count for each probe. A callable run twice, or a call wired to another field and back,
    // would show up in the sum or in an answer.
    EXPECT_EQ(calls, 38);
    EXPECT_TRUE(collected.seen.empty());
}

TEST(LiveEffects, ATableOfTheFirstTwentyOneCallsAnswersNeutrallyForTheRest) {
    VirtualExecutor main;
    int calls = 0;
    // The gate is open here, so a neutral answer or a failure comes from the empty callable and
    // not from a refusal.
    LiveEffects partial(recording(calls, true), false);
    auto all = probes(calls);
    // Index 21 is the 22nd probe, "program true", the first whose callable recording() left empty.
    // The loop covers the remaining 17, and which of them throw is still decided by refusedAnswer.
    for (std::size_t i = 21; i < all.size(); ++i)
        EXPECT_EQ(all[i].answer(partial, main), refusedAnswer(all[i])) << all[i].description;
    EXPECT_EQ(calls, 0);
}

TEST(LiveEffects, TheLiveTableIsRefusedInAProcessHostedByTests) {
    korvel::app::testing::CollectedViolations collected;
    VirtualExecutor main;
    const LiveEffects& system = LiveEffects::system();
    // The test's own process is certainly running, so unknown can only be the refused answer.
    EXPECT_EQ(system.process(::getpid()), ProcessLook::unknown());
    EXPECT_EQ(run(main, system.runHelper({"--append", "1"})), (HelperRun{-1, ""}));
    // A relative URL has no host to name, so the report falls back to "?" and the call still
    // throws as any refused send does.
    HttpRequest hostless{QUrl("/relative"), "GET"};
    EXPECT_THROW(run(main, system.send(hostless)), LiveEffects::NotAvailable);
    EXPECT_EQ(collected.seen,
              (std::vector<std::string>{"live process look", "live MusicHelper run", "live network ?"}));
}

TEST(LiveEffects, PageActionsReadOnlyTheirThreeNames) {
    using A = LiveEffects::TidalPageAction;
    // Names are matched with their case: "playNext" is read, "Play" is not, although play is an
    // action. An unknown name gives an empty optional and no exception.
    EXPECT_EQ(tidalPageAction("playNext"), A::playNext);
    EXPECT_EQ(tidalPageAction("remove"), A::remove);
    EXPECT_EQ(tidalPageAction("Play"), std::nullopt);
    EXPECT_EQ(rawValue(A::play), "play");
}

TEST(LiveEffects, TheLinuxTableRunsProgramsAndLooksAtProcesses) {
    VirtualExecutor main;
    // The programs that run out of time get a second, not the usual five.
    LiveEffects live = LiveEffects::system(std::chrono::seconds(1));
    live.fakeIsUnderTest = false;  // allowed on purpose: these calls only touch this test's children
    // Thirty seconds is a ceiling and not a wait: a program that ends sooner answers at once with
    // its exit status, here 0, which is distinct from no status at all.
    EXPECT_EQ(run(main, live.runProgram("/bin/true", {}, std::chrono::seconds(30))), 0);
    EXPECT_EQ(run(main, live.runProgram("/bin/sh", {"-c", "exit 3"}, std::chrono::seconds(30))), 3);
    // A program that can't be started gives no status, the same answer as a time-out. startZov
    // differs: at the end of this test it throws for a missing file.
    EXPECT_EQ(run(main, live.runProgram("/no/such/program", {}, std::chrono::seconds(30))), std::nullopt);
    // A program still running at its time-out is killed and reports no status.
    EXPECT_EQ(run(main, live.runProgram("/bin/sleep", {"60"}, std::chrono::milliseconds(50))), std::nullopt);
    // Arguments reach the program as they are, never through a shell.
    EXPECT_EQ(run(main, live.programOutput("/bin/echo", {"a;b", "$HOME"})), "a;b $HOME\n");
    // A program that writes on and on is cut at its output limit and at its time limit,
    // and answers nothing: it did not answer in time.
    EXPECT_EQ(run(main, live.programOutput("/usr/bin/yes", {})), std::nullopt);
    // One that holds its output open past the limit is killed; its status is not waited for.
    EXPECT_EQ(run(main, live.programOutput("/bin/sleep", {"60"})), std::nullopt);

    auto self = live.process(::getpid());
    EXPECT_EQ(self.kind, ProcessLook::Kind::running);
    // Compared with the link the kernel keeps for this process, so the look has to report the
    // resolved path of the executable and not the name it was started by.
    EXPECT_EQ(self.executable, std::filesystem::read_symlink("/proc/self/exe").string());
    // The daemon's child is reaped by its own watcher; its end is logged once.
    std::vector<std::string> lines;
    // The sink writes into the local vector, so the previous one has to be put back before lines
    // goes out of scope.
    auto previous = setLogSink([&](std::string_view line) { lines.emplace_back(line); });
    StartedChild child = live.startZov("/bin/sh", {"-c", "exit 3"});
    ASSERT_TRUE(child.process);
    EXPECT_EQ(child.pid, child.process->pid());
    // One deadline serves both waits: the second child gets what the first has left of the 20
    // seconds. On expiry the loop ends and an expectation fails, where an open wait would hang the
    // whole run.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (child.process->running() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(child.process->running());
    // Expected to be gone and not unknown: the look was allowed and found no such process, whereas
    // unknown is also what a refused look answers.
    EXPECT_EQ(live.process(child.pid), ProcessLook::gone());
    StartedChild killed = live.startZov("/bin/sleep", {"60"});
    // SIGKILL can't be caught or ignored, so the child is sure to end by a signal, and its log
    // line names signal 9 where the first child's names exit status 3.
    killed.process->signal(SIGKILL);
    while (killed.process->running() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    killed.process->signal(SIGTERM);  // after the end: reaches nothing, fails nothing
    setLogSink(previous);
    // The second child is started only after the first has ended, which fixes the order of the
    // lines. The late SIGTERM must not add a third.
    EXPECT_EQ(lines, (std::vector<std::string>{"korvel: zov exited (exit status: 3)", "korvel: zov exited (signal: 9 (SIGKILL))"}));
    EXPECT_THROW(live.startZov("/no/such/korveld", {}), std::system_error);
}

// The user manager's word on the daemon's unit is read on a thread of its own: while
// systemctl takes its time the caller's thread runs on, and one that never answers is
// given up at the program limit and counts as no unit.
TEST(LiveEffects, TheUnitStatusIsReadOffTheCallersThread) {
    namespace fs = std::filesystem;
    // The process number keeps two runs of this test at the same time from sharing a script or its
    // signal files.
    const fs::path bin = fs::path(::testing::TempDir()) / ("korvel-systemctl-" + std::to_string(::getpid()));
    fs::create_directories(bin);
    {
        // The block closes the stream before the script is run: Linux refuses to execute a file
        // that is still open for writing.
        std::ofstream script(bin / "systemctl");
        // The script accepts only the expected arguments and leaves with 9 otherwise. It then
        // polls for two files beside itself: .go lets it print enabled, .mute makes it silent for
        // 60 seconds. The exec replaces the shell with sleep, so killing the started process ends
        // the sleep too and leaves no child behind.
        script << "#!/bin/sh\n"
                  "[ \"$1 $2 $3\" = \"--user is-enabled com.korvel.korveld.service\" ] || exit 9\n"
                  "while [ ! -e \"$0.go\" ]; do [ -e \"$0.mute\" ] && exec sleep 60; sleep 0.05; done\n"
                  "echo enabled\n";
    }
    // A freshly written file has no execute permission, and the search along PATH would pass over
    // it and go on to a real systemctl.
    fs::permissions(bin / "systemctl", fs::perms::owner_all);
    // Copied into a string because the pointer from getenv may no longer be valid after the setenv
    // below. The script's folder goes in front, so its systemctl is found first.
    const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", (bin.string() + ":" + path).c_str(), 1);

    VirtualExecutor main;
    LiveEffects live = LiveEffects::system(std::chrono::seconds(1));
    live.fakeIsUnderTest = false;  // allowed on purpose: systemctl here is this test's script
    // Written to by the spawned task, so it has to live until that task is done.
    korvel::app::testing::Outcome<ServiceStatus> outcome;
    spawn(main, korvel::app::testing::keep(live.agentStatus("com.korvel.korveld.service"), outcome));
    // Returns although the script is still waiting for its .go file. A read on this thread would
    // block here until the limit, and the outcome would then already be done.
    main.runUntilIdle();
    EXPECT_FALSE(outcome.done) << "the caller's thread is free while systemctl answers";
    // Creating the file is the whole signal; it stays empty, and the temporary stream closes it at
    // the end of the statement.
    std::ofstream(bin / "systemctl.go").flush();
    // The answer comes from another thread, so the executor is run until it arrives; 20 seconds
    // only bounds a failing run.
    EXPECT_TRUE(main.runUntil([&] { return outcome.done; }, std::chrono::seconds(20)));
    EXPECT_EQ(outcome.value, ServiceStatus::enabled);

    // The script looks for .go before .mute, so with the old file in place it would answer enabled
    // again.
    fs::remove(bin / "systemctl.go");
    std::ofstream(bin / "systemctl.mute").flush();
    // Silence until the limit gives notFound, which differs from notRegistered, the neutral answer
    // of a refused call.
    EXPECT_EQ(run(main, live.agentStatus("com.korvel.korveld.service")), ServiceStatus::notFound);
    ::setenv("PATH", path.c_str(), 1);
    fs::remove_all(bin);
}
