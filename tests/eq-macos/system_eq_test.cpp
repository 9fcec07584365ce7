/*
 * Drives the handle that SystemEq::create returns, and the supervised state behind it, against a
 * simulated audio server and a fake engine. Most tests call publish, notify, report or ask_replan
 * from the test's own thread, then compare what the status and app callbacks recorded with what
 * the handle answers. Their manual clock is not moved, so the supervisor stays in its first settle
 * and the counted reports are the test's own. The last test runs in real time instead, with
 * several threads on one handle, and checks that a stop still leaves nothing behind.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>

#include "eq-macos/supervisor/system_eq.h"
#include "platform/audio/simulated_server.h"
#include "platform/audio/world.h"
#include "tests/eq-macos/fake_work.h"

namespace korvel::engine {
namespace {
namespace system_eq_test {

using namespace std::chrono_literals;
using audio::SimulatedServer;
using testing::FakeWork;

// Collects what the engine reports. The callbacks hold this object's address and may run on the
// supervisor's thread as well as the test's, hence the mutex around both lists.
struct Handle {
    std::shared_ptr<SimulatedServer> server;
    FakeWork* work = nullptr;
    std::shared_ptr<SystemEq> eq;
    std::mutex mutex;
    std::vector<Status> statuses;       // guarded by mutex
    std::vector<std::vector<apps::App>> app_lists;  // guarded by mutex

    explicit Handle(SimulatedServer::Mode mode = SimulatedServer::Mode::manual)
        : server(std::make_shared<SimulatedServer>(mode)) {
        server->add_device(audio::default_speakers());
        auto made = SystemEq::create(config());
        eq = std::get<std::shared_ptr<SystemEq>>(made);
    }
    // Kept apart from the constructor so that a test can create a second engine on the same
    // server. The fake belongs to the engine that asked for it; work merely points at the one
    // built last.
    SystemEq::Config config() {
        SystemEq::Config c;
        c.server = server;
        c.work = [this](Supervised& s) {
            auto w = std::make_unique<FakeWork>(s);
            work = w.get();
            return w;
        };
        c.on_status = [this](const Status& s) {
            std::lock_guard lock(mutex);
            statuses.push_back(s);
        };
        c.on_apps = [this](const std::vector<apps::App>& list) {
            std::lock_guard lock(mutex);
            app_lists.push_back(list);
        };
        return c;
    }
    // Tests take this count before they act and compare the difference, so a status published
    // during creation doesn't matter.
    std::size_t published() {
        std::lock_guard lock(mutex);
        return statuses.size();
    }
};

Status reading(const char* uid, std::uint64_t seq, double db) {
    Status s;
    s.reading_uid = uid;
    s.reading_seq = seq;
    s.volume = Volume{db, -64, 0, false, true, true};
    return s;
}

TEST(SystemEq, PublishKeepsTheNewestReadingButAlwaysTellsTheDaemon) {
    Handle h;
    auto& sup = h.eq->supervised();
    auto base = h.published();
    sup.publish(reading("speakers", 5, -10));
    sup.publish(reading("speakers", 4, -30));  // older: not kept
    {
        // The block gives the lock back before the next publish, which has to store into the same
        // value from this thread.
        std::lock_guard lock(sup.published.mutex);
        EXPECT_EQ(sup.published.value.volume->db, -10);
    }
    sup.publish(reading("usb", 1, -40));  // another output: kept whatever its number
    {
        std::lock_guard lock(sup.published.mutex);
        EXPECT_EQ(*sup.published.value.reading_uid, "usb");
    }
    // Three calls give three reports: the reading numbered 4 was dropped from the stored status,
    // yet the daemon still heard of it. Numbers are compared within one output, which is why usb's
    // 1 replaces speakers' 5.
    EXPECT_EQ(h.published() - base, 3u);
}

TEST(SystemEq, ANoticeIsPublishedOnlyWhenItChanges) {
    Handle h;
    auto& sup = h.eq->supervised();
    auto knobs = h.work->get_knobs();
    knobs.faults = 7;
    h.work->set(knobs);
    auto base = h.published();
    sup.notify(42, std::string("USB didn't take 96 kHz cleanly; if the sound is wrong, re-plug it"));
    sup.notify(42, std::string("USB didn't take 96 kHz cleanly; if the sound is wrong, re-plug it"));
    EXPECT_EQ(h.published() - base, 1u);
    {
        std::lock_guard lock(h.mutex);
        EXPECT_EQ(h.statuses.back().clipped, 7u) << "a notice carries the live fault count";
    }
    sup.notify(42, std::nullopt);
    // Of three calls two publish: the first sets the notice, the repeat changes nothing, and
    // clearing it is a change again.
    EXPECT_EQ(h.published() - base, 2u);
    EXPECT_FALSE(h.eq->status().switch_notice.has_value());
    EXPECT_EQ(h.eq->status().clipped, 7u);
}

TEST(SystemEq, AnUnchangedAppListIsNotReportedAgain) {
    Handle h;
    auto& sup = h.eq->supervised();
    std::vector<apps::App> list{{"com.example.player", "Player", true, false, true, true}};
    sup.report(list);
    sup.report(list);
    list[0].applied = false;
    sup.report(list);
    std::lock_guard lock(h.mutex);
    // The first list and the one with applied turned off are reported; the repeat between them is
    // not.
    EXPECT_EQ(h.app_lists.size(), 2u);
    EXPECT_EQ(h.eq->apps(), list);
}

TEST(SystemEq, CreationFailsWhenASystemListenerCannotBeAdded) {
    struct Case {
        audio::Selector selector;
        bool fails;
    };
    const Case cases[] = {
        {audio::Selector::default_output, true},
        {audio::Selector::process_object_list, true},
        {audio::Selector::service_restarted, false},  // its outcome is ignored
    };
    for (const auto& c : cases) {
        Handle h;
        h.eq->stop();
        // Injected after the handle's own engine was created and stopped, so the fault meets the
        // second creation and not the first.
        h.server->inject({audio::Call::add_listener, audio::system_object, c.selector, audio::status::illegal_operation});
        auto made = SystemEq::create(h.config());
        if (c.fails) {
            ASSERT_TRUE(std::holds_alternative<Error>(made));
            EXPECT_EQ(std::get<Error>(made).text(), "watch audio property failed: the audio server doesn't allow it ('nope')");
        } else {
            ASSERT_TRUE(std::holds_alternative<std::shared_ptr<SystemEq>>(made));
            std::get<std::shared_ptr<SystemEq>>(made)->stop();
        }
    }
}

TEST(SystemEq, TheReplanCallbackIsReplacedAndCalledWhenAsked) {
    Handle h;
    int first = 0, second = 0;
    h.eq->supervised().ask_replan();  // none set: nothing happens
    h.eq->on_replan([&] { first++; });
    h.eq->supervised().ask_replan();
    h.eq->on_replan([&] { second++; });
    h.eq->supervised().ask_replan();
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 1);
}

// The engine's threads show in the system's thread list by the daemon's short names for
// them, never cut at 15 bytes.
TEST(SystemEq, ItsThreadsShowTheDaemonsShortNames) {
    Handle h;
    const auto names = [] {
        std::set<std::string> found;
        for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
            // A thread may end between the listing and this read; its name then can't be read and
            // is left out.
            std::ifstream comm(task.path() / "comm");
            std::string name;
            if (std::getline(comm, name)) found.insert(name);
        }
        return found;
    };
    std::set<std::string> seen;
    // Threads may not carry their names yet when creation returns, so this looks again every 10
    // ms, for about 5 s at most.
    for (int look = 0; look < 500; ++look) {
        seen = names();
        if (seen.count("korvel-supervsr") && seen.count("korvel-audiowch")) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(seen.count("korvel-supervsr"), 1u);
    EXPECT_EQ(seen.count("korvel-audiowch"), 1u);
    // Linux keeps 15 bytes of a thread name. Both short names are exactly that long, while a
    // longer one such as korvel-supervisor would show up cut, as here.
    EXPECT_EQ(seen.count("korvel-supervis"), 0u);
    EXPECT_EQ(seen.count("korvel-audio-wa"), 0u);
}

// Many threads call the handle while the audio server changes under it in real
// time; run under the thread sanitizer to prove the locking.
TEST(SystemEqStress, HandleCallsRaceWithTheSupervisorAndTheServer) {
    Handle h(SimulatedServer::Mode::real_time);
    auto usb = audio::default_speakers();
    usb.uid = "usb";
    h.server->add_device(usb);
    audio::ProcessSpec player;
    player.pid = 501;
    player.source = audio::Source::sine(1000, -20);
    player.playing = true;
    h.server->add_process(player);
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            while (!go) std::this_thread::yield();
            auto& sup = h.eq->supervised();
            for (int i = 0; i < 300; ++i) {
                // The offset by t puts the four threads in four different calls at the same i.
                // Each thread makes 300 calls, 30 of each kind.
                switch ((i + t) % 10) {
                case 0: (void)h.eq->status(); break;
                case 1: (void)h.eq->apps(); break;
                case 2: h.eq->on_replan([] {}); sup.ask_replan(); break;
                // Within one case i grows by 10, so its parity is fixed per thread: here threads 0
                // and 2 set the notice (i = 3, 13, and i = 1, 11) while 1 and 3 clear it. The i %
                // 2 choices below split between threads in the same way.
                case 3: sup.notify(1, i % 2 ? std::optional<std::string>("notice") : std::nullopt); break;
                case 4: sup.sender->send(static_cast<Msg>(i % 6)); break;
                case 5: h.server->set_default_output(i % 2 ? "usb" : "speakers"); break;
                case 6: (void)h.eq->reading_on(i % 2 ? "usb" : "speakers"); break;
                case 7: (void)h.eq->set_volume_on("usb", -(i % 40), i % 3 == 0); break;
                case 8: h.eq->set_software_volume(SoftwareVolume{{{"speakers", Level{-(i % 20) * 1.0, false}}}}); break;
                case 9: (void)h.eq->raise_volume_on("speakers", 1, -3); (void)h.eq->take_level(); break;
                }
            }
        });
    }
    go = true;
    h.server->restart();
    for (auto& t : threads) t.join();
    // Stopped after the join, so no call comes from the test's threads any more. The listeners
    // added again after the restart must be gone too, and the engine torn down once.
    h.eq->stop();
    EXPECT_EQ(h.work->get_log().teardowns, 1);
    EXPECT_EQ(h.server->census().system_listeners, 0u);
}

}  // namespace system_eq_test
}  // namespace
}  // namespace korvel::engine
