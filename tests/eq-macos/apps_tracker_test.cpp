// Naming the apps behind the audio server's process objects, following what they
// do from scan to scan, and listing them for the daemon.

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>

#include "eq-macos/apps/tracker.h"
#include "platform/audio/simulated_server.h"

namespace korvel::engine::apps {
namespace {
namespace apps_tracker_test {

using namespace std::chrono_literals;
using audio::SimulatedServer;

// Shared by the whole file because the listener gets no client data; a test that reads it sets it
// to zero first.
std::atomic<int> notified{0};
audio::Status count_change(audio::ObjectId, std::uint32_t, const audio::Address*, void*) {
    ++notified;
    return audio::status::ok;
}
const Tracker::Listening kListening{&count_change, nullptr};

// A name that is not given leaves its key out of the record, which is a different case from a key
// whose text is blank.
audio::BundleRecord bundle_record(const std::string& id, std::optional<std::string> display = std::nullopt,
                                  std::optional<std::string> name = std::nullopt) {
    audio::BundleRecord b;
    b.identifier = id;
    if (display) b.info["CFBundleDisplayName"] = audio::InfoValue::of(*display);
    if (name) b.info["CFBundleName"] = audio::InfoValue::of(*name);
    return b;
}

// The server runs in manual mode: simulated time moves when a test calls advance, so the moments
// compared below are exact.
struct Machine {
    SimulatedServer server{SimulatedServer::Mode::manual};

    audio::ObjectId process(std::int32_t pid, const std::string& path, const std::string& bundle_id = "",
                            std::int32_t responsible = 0, bool playing = false) {
        audio::ProcessSpec p;
        p.pid = pid;
        p.bundle_id = bundle_id;
        p.playing = playing;
        // The path and the responsible pid are keyed by pid and set first, so they are known by
        // the time the process appears in the server.
        server.set_executable(pid, path, responsible);
        return server.add_process(p);
    }
    std::optional<Ident> ident(audio::ObjectId id) { return identify(server, id); }
};

TEST(AppsIdentity, EachProcessIsNamedAfterTheBundleResponsibleForIt) {
    Machine m;
    m.server.add_bundle("/Applications/Browser.app", bundle_record("com.example.browser", "Browser"));
    m.server.add_bundle("/Applications/Browser.app/Contents/Helpers/Web.app", bundle_record("com.example.web", "Web"));
    // LSUIElement marks a bundle as an agent without a Dock icon. Together with its place under
    // /System/Library it makes this one system sounds; Tool.app below lies in the same folder
    // without the key and keeps its own id.
    m.server.add_bundle("/System/Library/Agent.app", [] {
        auto b = bundle_record("com.example.agent", "Agent");
        b.info["LSUIElement"] = audio::InfoValue::of(1.0);
        return b;
    }());
    m.server.add_bundle("/System/Library/Tool.app", bundle_record("com.example.tool", "Tool"));
    // The display name holds only a space, a right-to-left mark and a tab, so nothing is left
    // after trimming. The name then comes from the file, Spaces.app, and not from the bundle name
    // Named.
    m.server.add_bundle("/Applications/Spaces.app", bundle_record("com.example.spaces", " \u200f\t", "Named"));
    m.server.add_bundle("/Applications/Menu.app", bundle_record("com.korvel.menubar", "Korvel"));
    m.server.add_bundle("/Applications/Plain.app", bundle_record("com.example.plain", std::nullopt, "\u2066 Plain Name \u00a0"));
    // Pid 600 has an executable but no process object of its own: it is there only to be named as
    // the one responsible for the web helpers.
    m.server.set_executable(600, "/Applications/Browser.app/Contents/MacOS/browser");

    struct Row {
        const char* what;
        audio::ObjectId process;
        std::optional<Ident> expected;
    };
    // The processes are created while the table is built, after the bundles are in place, and the
    // loop below identifies them. A process without a bundle falls back on its bundle id, which
    // then serves as both id and name; with neither it has no identity.
    const Row rows[] = {
        {"a web helper is its browser", m.process(601, "/Applications/Browser.app/Contents/Helpers/Web.app/Contents/MacOS/web", "", 600),
         Ident{"com.example.browser", "Browser", true}},
        {"a helper inside a bundle belongs to the outermost one",
         m.process(602, "/Applications/Browser.app/Contents/Helpers/Web.app/Contents/MacOS/web"),
         Ident{"com.example.browser", "Browser", true}},
        {"an agent under /System/Library is the system sounds", m.process(603, "/System/Library/Agent.app/Contents/MacOS/agent"),
         Ident{"system", "System sounds", false}},
        {"a regular app under /System/Library keeps its id", m.process(604, "/System/Library/Tool.app/Contents/MacOS/tool"),
         Ident{"com.example.tool", "Tool", true}},
        {"a blank display name gives the file's name", m.process(605, "/Applications/Spaces.app/Contents/MacOS/s"),
         Ident{"com.example.spaces", "Spaces", true}},
        {"the bundle name is trimmed of spaces and marks", m.process(606, "/Applications/Plain.app/Contents/MacOS/p"),
         Ident{"com.example.plain", "Plain Name", true}},
        {"the menu-bar application is never an app", m.process(607, "/Applications/Menu.app/Contents/MacOS/menu"), std::nullopt},
        {"the sound server is the system sounds", m.process(608, "/usr/libexec/systemsoundserverd"),
         Ident{"system", "System sounds", false}},
        {"without a bundle, the bundle id names it", m.process(609, "/usr/bin/player", "org.example.player"),
         Ident{"org.example.player", "org.example.player", false}},
        {"the menu-bar id without a bundle is not an app either", m.process(610, "/usr/bin/korvel", "com.korvel.menubar"),
         std::nullopt},
        {"nothing to name it by", m.process(611, "/usr/bin/anonymous"), std::nullopt},
        {"the daemon itself", m.server.process_id(m.server.own_pid()), std::nullopt},
        // A scripted pid may be the test's own real one (pids are reused): still an app.
        {"a process with this test's real pid",
         m.process(static_cast<std::int32_t>(::getpid()), "/usr/bin/same", "org.example.same"),
         Ident{"org.example.same", "org.example.same", false}},
    };
    for (const Row& r : rows) EXPECT_EQ(m.ident(r.process), r.expected) << r.what;

    // Without the platform's responsibility, a helper is listed under its own bundle.
    m.server.set_knows_responsibility(false);
    EXPECT_EQ(m.ident(m.process(612, "/Applications/Web.app/Contents/MacOS/web", "", 600)), std::nullopt)
        << "no bundle opens there";
    // Now the path leads to a bundle, and a helper that still names pid 600 as responsible is
    // listed as Web instead of Browser.
    m.server.add_bundle("/Applications/Web.app", bundle_record("com.example.web", "Web"));
    EXPECT_EQ(m.ident(m.process(613, "/Applications/Web.app/Contents/MacOS/web", "", 600)),
              (Ident{"com.example.web", "Web", true}));
}

TEST(AppsIdentity, NamesAreTrimmedAndLogTextsKeepNoControlCharacters) {
    EXPECT_EQ(plain("\u200e\u2029 Music \u3000\u202a"), "Music");
    // Only the ends are trimmed: the two spaces between the words stay.
    EXPECT_EQ(plain(" two  words\t"), "two  words");
    EXPECT_EQ(plain("\u2028\u205f"), "");
    EXPECT_EQ(printable("a\nb\x1b"), "a\\u000Ab\\u001B");
    EXPECT_EQ(quoted_ids({"com.a", "we\"ird\\\n"}), "[\"com.a\", \"we\\\"ird\\\\\\u000A\"]");
    EXPECT_EQ(quoted_ids({}), "[]");
}

TEST(AppsTracker, ScansGroupProcessesPerAppAndFollowWhatTheyDo) {
    Machine m;
    m.server.add_bundle("/Applications/Browser.app", bundle_record("com.example.browser", "Browser"));
    const audio::ObjectId main = m.process(701, "/Applications/Browser.app/Contents/MacOS/browser", "", 0, true);
    const audio::ObjectId helper = m.process(702, "/Applications/Browser.app/Contents/MacOS/helper");
    m.process(703, "/usr/bin/quiet", "org.example.quiet");
    Tracker t;
    ASSERT_TRUE(t.scan(m.server, kListening));
    const audio::Instant first = m.server.clock().now();
    Groups g = t.groups();
    ASSERT_EQ(g.size(), 2u);
    const Group& browser = g.at("com.example.browser");
    // The objects are listed in ascending order, whichever of the two the server numbered first.
    EXPECT_EQ(browser.objects, (std::vector<audio::ObjectId>{std::min(main, helper), std::max(main, helper)}));
    EXPECT_TRUE(browser.playing);
    EXPECT_FALSE(g.at("org.example.quiet").playing);

    // Seen moves with a playing process, and stays where a process stopped.
    m.server.advance(2s);
    m.server.stop_playing(701);
    ASSERT_TRUE(t.scan(m.server, kListening));
    // The clock has not moved since the process stopped, so this is both the moment of the stop
    // and that of the scan that noticed it.
    const audio::Instant stopped = m.server.clock().now();
    m.server.advance(3s);
    m.server.play(702, audio::Source::sine(440, -20));
    m.server.set_running_input(702, true);
    ASSERT_TRUE(t.scan(m.server, kListening));
    // Assigning to g replaces the groups that the reference browser was taken from, so the checks
    // from here on look the group up again.
    g = t.groups();
    EXPECT_EQ(t.processes().at(main).seen, stopped);
    // The group takes the latest moment of its processes: main stays at 2 s after the first scan,
    // while the helper is at 2 + 3 = 5 s.
    EXPECT_EQ(*g.at("com.example.browser").seen, m.server.clock().now());
    EXPECT_TRUE(g.at("com.example.browser").call) << "it records while it plays";
    EXPECT_EQ(t.processes().at(helper).seen, m.server.clock().now());
    EXPECT_GT(m.server.clock().now(), first);

    // A process that only records is neither playing nor in a call.
    m.server.stop_playing(702);
    // The helper's input is still running, so only the end of playback can clear the call.
    ASSERT_TRUE(t.scan(m.server, kListening));
    EXPECT_FALSE(t.groups().at("com.example.browser").call);
}

TEST(AppsTracker, ListenersLiveExactlyAsLongAsTheNamedProcessesAndAFailedListKeepsTheTable) {
    Machine m;
    const std::size_t before = m.server.census().listeners;
    m.process(801, "/usr/bin/a", "org.example.a", 0, true);
    m.process(802, "/usr/bin/b", "org.example.b");
    // Without a bundle or a bundle id it gets no identity, so of the three processes two are
    // listened to: 2 * 2 = 4.
    m.process(803, "/usr/bin/unnamed");
    Tracker t;
    ASSERT_TRUE(t.scan(m.server, kListening));
    EXPECT_EQ(m.server.census().listeners, before + 4) << "two per named process";
    m.server.remove_process(802);
    ASSERT_TRUE(t.scan(m.server, kListening));
    EXPECT_EQ(m.server.census().listeners, before + 2);
    EXPECT_EQ(t.groups().count("org.example.b"), 0u);

    // A playing change notifies through the listener.
    notified = 0;
    m.server.stop_playing(801);
    m.server.settle();
    EXPECT_GT(notified.load(), 0);

    audio::Fault f;
    f.selector = audio::Selector::process_object_list;
    m.server.inject(f);
    // The process goes away while the list cannot be read, so a scan that took the failure for an
    // empty list would drop the app.
    m.server.remove_process(801);
    EXPECT_FALSE(t.scan(m.server, kListening));
    EXPECT_EQ(t.groups().count("org.example.a"), 1u) << "unchanged";
    // Process 801 has already left the server, but its entry is still in the table, and forget has
    // to clear that too.
    t.forget(m.server, kListening);
    EXPECT_EQ(m.server.census().listeners, before);
    EXPECT_TRUE(t.processes().empty());
}

TEST(AppsTracker, TheListShowsPlayingAppsFirstByNameAndMarksWhatIsNotApplied) {
    Groups g;
    auto add = [&](const std::string& id, const std::string& name, bool playing) {
        Group x;
        x.name = name;
        x.playing = playing;
        g[id] = x;
    };
    add("b.id", "Zed", true);
    add("a.id", "Same", false);
    add("c.id", "Same", false);
    add("d.id", "Alpha", true);
    const std::vector<App> list = apps::list(g, {"b.id", "a.id"});
    std::vector<std::string> order;
    for (const App& a : list) order.push_back(a.id);
    // Playing apps come first, each half sorted by name, and equal names by id: Alpha before Zed,
    // then the two called Same with a.id ahead of c.id.
    EXPECT_EQ(order, (std::vector<std::string>{"d.id", "b.id", "a.id", "c.id"}));
    EXPECT_FALSE(list[1].applied) << "playing and not applied";
    EXPECT_TRUE(list[2].applied) << "an app that does not play is always applied";
}

}  // namespace apps_tracker_test
}  // namespace
}  // namespace korvel::engine::apps
