// The application over the real korveld with a phone paired, while the desktop's Secret
// Service and its portal own their names on the session bus and never answer: a watchdog
// thread pings the main thread's event loop all along and the main thread holds no ping
// more than 100 ms, the panel opens within a second of being asked once korveld has
// answered, and the phones' sign-ins are read (and refused, and said so) off the main
// thread.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/types.h>
#include <unistd.h>

#include <QApplication>
#include <QTest>

#include <gtest/gtest.h>

#include "app/desktop/app_delegate.h"
#include "app/player/player_bridge.h"
#include "app/runtime/qt_executor.h"
#include "app/support/log.h"
#include "app/ui/panel/menu_bar_panel.h"
#include "base/json.h"
#include "platform/secret/secret_service.h"
#include "tests/app/daemon_fakes.h"
#include "tests/app/delegate_over_korveld.h"
#include "tests/app/private_keyring.h"
#include "tests/support/core_wait.h"
#include "tests/support/stand_in_service.h"
#include "tests/support/thread_sampler.h"
#include "tests/zov/korveld/daemon_process.h"
#include "tests/zov/korveld/http_client.h"

namespace korvel::app {
namespace {
namespace silent_services_test {

namespace kt = korvel::testing;
using namespace std::chrono_literals;

// Pings the main thread's event loop from a thread of its own, one ping at a time, every
// 10 ms: the longest the main thread took to run a ping, counted from its sending to the
// moment the main thread ran it. What counts is the main thread's own time: working, or
// waiting on anything it called. The time the kernel kept it runnable without a core
// (busy loops beside it take most of each core) is the machine's, and left out; so is
// the watchdog's own wake-up, and so is the time the thread Qt's raster engine hands a
// large fill to sat without a core while the main thread waited for its part of the
// fill (nothing else of the program uses that pool). A ping still queued when the watchdog goes runs later, in
// whatever case comes next: it holds the state it answers to.
// The name Qt gives the threads of a thread pool.
constexpr const char* kFillThread = "Thread (pooled)";

class Watchdog {
public:
    explicit Watchdog(pid_t mainThread)
        : thread_([state = state_, mainThread] {
              std::unique_lock guard(state->lock);
              while (!state->stop) {
                  const auto before = kt::waited_for_a_core(mainThread);
                  const auto fillsBefore = kt::waited_for_a_core_by(kFillThread);
                  const auto sent = std::chrono::steady_clock::now();
                  state->answered = false;
                  QMetaObject::invokeMethod(
                      qApp,
                      [state, mainThread] {
                          const auto ran = std::chrono::steady_clock::now();
                          const auto waited = kt::waited_for_a_core(mainThread);
                          const auto fills = kt::waited_for_a_core_by(kFillThread);
                          std::lock_guard inner(state->lock);
                          state->fillsWaited = fills;
                          state->ran = ran;
                          state->waited = waited;
                          state->answered = true;
                          ++state->pings;
                          state->answer.notify_all();
                      },
                      Qt::QueuedConnection);
                  // While a ping is late, what the main thread is doing: sampled every 5 ms,
                  // its stack every 40 ms.
                  std::vector<kt::ThreadSample> samples;
                  std::vector<std::vector<void*>> stacks;
                  auto stackAt = sent + 40ms;
                  while (!state->answer.wait_for(guard, 5ms, [&] { return state->answered || state->stop; })) {
                      const auto now = std::chrono::steady_clock::now();
                      if (now - sent < 20ms || samples.size() >= 200) continue;
                      guard.unlock();
                      samples.push_back(kt::sample_thread(mainThread));
                      samples.back().into = now - sent;
                      if (now >= stackAt && stacks.size() < 4) {
                          stacks.push_back(kt::stack_of(mainThread, 500ms));
                          stackAt = std::chrono::steady_clock::now() + 40ms;
                      }
                      guard.lock();
                  }
                  if (state->answered) {
                      const auto took = state->ran - sent;
                      const auto fills = state->fillsWaited - fillsBefore;
                      const auto held = std::max<std::chrono::nanoseconds>(took - (state->waited - before) - fills, {});
                      if (held > state->longest) {
                          state->samples = std::move(samples);
                          state->stacks = std::move(stacks);
                          state->fillsOfLongest = std::chrono::duration_cast<std::chrono::milliseconds>(fills);
                      }
                      state->longest = std::max(state->longest, std::chrono::duration_cast<std::chrono::milliseconds>(held));
                      state->longestWall =
                          std::max(state->longestWall, std::chrono::duration_cast<std::chrono::milliseconds>(took));
                  }
                  state->answer.wait_for(guard, 10ms, [&] { return state->stop; });
              }
          }) {}
    ~Watchdog() {
        {
            std::lock_guard guard(state_->lock);
            state_->stop = true;
        }
        state_->answer.notify_all();
        thread_.join();
    }
    std::chrono::milliseconds longest() {
        std::lock_guard guard(state_->lock);
        return state_->longest;
    }
    // How many pings the main thread has run so far.
    int pings() {
        std::lock_guard guard(state_->lock);
        return state_->pings;
    }
    // What the main thread was doing while the longest ping waited.
    std::string heldBy() {
        std::vector<kt::ThreadSample> samples;
        std::vector<std::vector<void*>> stacks;
        std::chrono::milliseconds fillsOfLongest;
        {
            std::lock_guard guard(state_->lock);
            samples = state_->samples;
            stacks = state_->stacks;
            fillsOfLongest = state_->fillsOfLongest;
        }
        std::ostringstream out;
        out << " the fill thread waited " << fillsOfLongest.count() << " ms for a core;";
        for (const auto& s : samples)
            out << "\n    at " << std::chrono::duration_cast<std::chrono::milliseconds>(s.into).count() << " ms: state " << s.state
                << ", in " << s.syscall << (s.wchan.empty() ? "" : ", sleeping in ") << s.wchan << ", " << s.diskFaults
                << " page faults that read the disk so far";
        for (const auto& stack : stacks) {
            out << "\n  its stack:";
            for (const auto& frame : kt::symbolised(stack)) out << "\n    " << frame;
        }
        return out.str();
    }
    // The same, with the time the main thread waited for a core counted in.
    std::chrono::milliseconds longestWithTheMachine() {
        std::lock_guard guard(state_->lock);
        return state_->longestWall;
    }

private:
    struct State {
        std::mutex lock;
        std::condition_variable answer;
        bool stop = false;                         // guarded by lock
        bool answered = false;                     // guarded by lock
        std::chrono::steady_clock::time_point ran;  // guarded by lock
        std::chrono::nanoseconds waited{0};        // guarded by lock
        std::chrono::nanoseconds fillsWaited{0};   // guarded by lock
        std::chrono::milliseconds fillsOfLongest{0};  // guarded by lock
        std::chrono::milliseconds longest{0};      // guarded by lock
        int pings = 0;                             // guarded by lock
        std::chrono::milliseconds longestWall{0};  // guarded by lock
        std::vector<kt::ThreadSample> samples;     // guarded by lock: of the longest
        std::vector<std::vector<void*>> stacks;    // guarded by lock: of the longest
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
    std::thread thread_;
};

TEST(SilentServices, NeitherHoldsTheMainThreadAndThePanelOpensOnceKorveldAnswers) {
    if (auto why = testing::PrivateBus::missing()) GTEST_SKIP() << *why;
    const std::string address = testing::PrivateBus::shared().address();  // the session bus from here on
    kt::StandInService secrets(address, "org.freedesktop.secrets", kt::StandInService::Kind::silent);
    kt::StandInService portal(address, "org.freedesktop.portal.Desktop", kt::StandInService::Kind::silent);
    ASSERT_TRUE(secrets.ok() && portal.ok());
    // Each keyring call gives up within 2 s here, not 20.
    platform::secret::setLongestCall(2s);

    std::mutex linesLock;
    std::vector<std::string> lines;
    const LogSink previous = setLogSink([&](std::string_view line) {
        std::lock_guard guard(linesLock);
        lines.emplace_back(line);
    });
    const auto logged = [&](const std::string& line) {
        std::lock_guard guard(linesLock);
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    };

    // korveld with its phone remote on and a phone paired (its own keys away from the
    // silent service). The remote listens on a loopback port of its own: on the default
    // one it would meet any other korveld's remote on this machine.
    kt::TempFolder dir;
    auto daemon = kt::DaemonProcess::start({"--port", "0", "--data", (dir.path() / "data").string(), "--no-audio",
                                            "--remote", "127.0.0.1:0"},
                                           {{"DBUS_SESSION_BUS_ADDRESS", std::nullopt}});
    ASSERT_TRUE(daemon && daemon->wait_listening()) << (daemon ? daemon->not_listening() : "");
    {
        kt::HttpConnection local(daemon->port());
        auto on = local.exchange("POST", "/remote", {{"Content-Type", "application/json"}}, R"({"enabled": true})");
        ASSERT_TRUE(on && on->status == 200) << (on ? on->body : "no answer");
        const auto phonePort = korvel::json::parse(on->body)["port"].get<std::uint16_t>();
        kt::HttpConnection again(daemon->port());
        auto opened = again.exchange("POST", "/remote/pairing/open", {{"Content-Type", "application/json"}}, "{}");
        ASSERT_TRUE(opened && opened->status == 200) << (opened ? std::to_string(opened->status) + opened->body : "no answer");
        char name[256] = {};
        ASSERT_EQ(gethostname(name, sizeof name - 1), 0);
        kt::HttpConnection phone(phonePort);
        auto paired = kt::pair_phone(phone, std::string(name) + ".local:" + std::to_string(phonePort),
                                     korvel::json::parse(opened->body)["code"].get<std::string>());
        ASSERT_TRUE(paired && paired->status == 200) << (paired ? paired->body : "no answer");
    }

    Watchdog watchdog(static_cast<pid_t>(::gettid()));
    MainThread main;
    testing::Scratch folders{"silent-services"};
    auto delegate = std::make_unique<AppDelegate>(main, testing::setupOver(daemon->port(), folders.path, true));
    ASSERT_TRUE(testing::launch(*delegate));
    const auto started = watchdog.longest();
    EQStore& store = delegate->store();
    // Asked as a click on the icon asks, once korveld has answered.
    ASSERT_TRUE(delegate->panel);
    const auto asked = std::chrono::steady_clock::now();
    delegate->openPanelWhenPlaced();
    ASSERT_TRUE(QTest::qWaitFor([&] { return delegate->panel->panel().isVisible(); }, 20000));
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 1s);
    const auto opened = watchdog.longest();
    // The bridge holds korveld's player stream for the paired phone, and the phones'
    // sign-ins were read off this thread until the keyring gave up.
    ASSERT_TRUE(QTest::qWaitFor([&] { return logged("korvel: the keyring refused the phones' sign-ins; trying again in 15 s"); },
                                30000));
    auto bridge = std::dynamic_pointer_cast<PlayerBridge>(store.outside.streamingPlayer);
    ASSERT_TRUE(bridge);
    EXPECT_TRUE(QTest::qWaitFor([&] { return bridge->running(); }, 5000));
    // The main thread watched through 30 more pings (300 ms of an idle loop) once the bridge runs.
    const int watched = watchdog.pings();
    ASSERT_TRUE(QTest::qWaitFor([&] { return watchdog.pings() >= watched + 30; }, 20000));
    EXPECT_LT(watchdog.longest(), 100ms) << "the main thread held a ping that long; by the launch " << started.count()
                                         << " ms, by the panel " << opened.count() << " ms; counting its waits for a core, "
                                         << watchdog.longestWithTheMachine().count() << " ms; meanwhile" << watchdog.heldBy();

    testing::endOver(daemon, delegate);
    platform::secret::setLongestCall(platform::secret::kLongestCall);
    setLogSink(previous);
}

}  // namespace silent_services_test
}  // namespace
}  // namespace korvel::app
