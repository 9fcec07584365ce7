// A paired phone drives the application's room measurement through the real korveld:
// the phone (a test client on the remote's listener, with the phone's cookie) sends its
// commands and reads the controller's state as the phone page does; the application's
// phone measurement polls the daemon, carries the commands out on a room measurement
// whose runs the test holds and releases, and reports back. What the phone reads is the
// application's report as the daemon relays it.

#include <gtest/gtest.h>

#include <QDateTime>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include "app/measurement/kept_microphones.h"
#include "app/measurement/phone_measurement.h"
#include "app/measurement/room_capture.h"
#include "app/runtime/worker_executor.h"
#include "app/support/defaults.h"
#include "base/json.h"
#include "tests/app/measurement/scripted_room.h"
#include "tests/zov/korveld/daemon_process.h"
#include "tests/zov/korveld/http_client.h"

namespace korvel::app {
namespace {
namespace phone_measurement_test {

using namespace std::chrono_literals;
namespace kt = korvel::testing;
using Headers = std::vector<std::pair<std::string, std::string>>;
const std::string kToken = "0123456789abcdef0123456789abcdef";
const std::string kCalibration = "20 -1.5\n1000 0\n20000 2\n";

// Today in UTC, the way the phone's results are dated.
std::string todayUtc() { return QDateTime::currentDateTimeUtc().date().toString(Qt::ISODate).toStdString(); }

struct PhoneMeasurementTest : ::testing::Test {
    kt::TempFolder dir;
    std::filesystem::path data = dir.path() / "data";
    std::unique_ptr<kt::DaemonProcess> daemon;
    std::uint16_t remotePort = 0;
    std::string host, cookie;
    WorkerExecutor main{"phone-measure"};
    testing::ScriptedRoom room;  // touched on `main` only
    std::shared_ptr<MemoryDefaults> defaults = std::make_shared<MemoryDefaults>();
    std::unique_ptr<LivePhoneMeasurement> phone;

    void SetUp() override {
        korvel::json::Value world{
            {"devices", korvel::json::Value::array({{{"uid", "speakers"}, {"name", "Desk Speakers"}, {"rate", 48000.0},
                                                     {"volume", "none"}}})},
            {"processes", korvel::json::Value::array()}};
        kt::write_file(dir.path() / "world.json", korvel::json::write(world));
        std::filesystem::create_directories(data);
        kt::write_file(data / "zov.json",
                       R"({"enabled": true, "selected": "flat",)"
                       R"( "plugins": {"zov.outputs": {"speakers": {"name": "Desk Speakers", "kind": "speakers", "correction": null}}},)"
                       R"( "presets": [{"id": "flat", "name": "Flat", "auto_preamp": true, "global": 0.0, "bands": []}]})");
        // Measurement commands a fifth of a second apart, not two seconds: the cases send
        // each again until it is taken (the refusal in between is the controller's own
        // cases' to prove).
        daemon = kt::DaemonProcess::start({"--port", "0", "--data", data.string(), "--remote", "127.0.0.1:0"},
                                          {{"KORVEL_AUDIO_WORLD", (dir.path() / "world.json").string()},
                                           {"ZOV_MEASURE_ACTION_GAP_MS", "200"}});
        ASSERT_TRUE(daemon && daemon->wait_listening()) << (daemon ? daemon->not_listening() : "");
        // The engine plays on the speakers once asked to sound.
        ASSERT_TRUE(kt::eventually([&] {
            return computer("POST", "/measure/stimulus", R"({"device": "speakers", "level_db": -30, "confirmed": true})").first ==
                   200;
        })) << daemon->stderr_text();
        ASSERT_EQ(computer("POST", "/measure/stop", "{}").first, 200);
        auto on = computer("POST", "/remote", R"({"enabled": true})");
        ASSERT_EQ(on.first, 200);
        remotePort = on.second["port"].get<std::uint16_t>();
        host = "127.0.0.1:" + std::to_string(remotePort);
        const std::string code = computer("POST", "/remote/pairing/open", "{}").second["code"].get<std::string>();
        kt::HttpConnection pairing(remotePort);
        auto paired = pairing.exchange("POST", "/pair",
                                       {{"Host", host}, {"Origin", "http://" + host}, {"Content-Type", "application/json"}},
                                       R"({"code": ")" + code + R"("})");
        ASSERT_TRUE(paired && paired->status == 200);
        const std::string setCookie = paired->header("Set-Cookie");
        cookie = setCookie.substr(0, setCookie.find(';'));

        // One microphone calibrated, one with a stored text that no longer reads, one
        // without.
        defaults->set(MicCalibrations::key("usb.mic"), kCalibration);
        defaults->set(MicCalibrations::key("old.mic"), "not a calibration");
        const std::vector<Microphone> mics{{"usb.mic", "USB Microphone"}, {"old.mic", "Old Microphone"}, {"room.mic", "Room"}};
        ZovClient client;
        client.base = QUrl(QString("http://127.0.0.1:%1").arg(daemon->port()));
        auto inputs = [mics, d = defaults] { return calibratedInputs(mics, d); };
        onMain([&] { phone = std::make_unique<LivePhoneMeasurement>(client, room, defaults, inputs, main); });
    }
    void TearDown() override {
        onMain([&] { phone.reset(); });
    }

    // Runs `fn` on the application's thread and waits for it.
    template <class F>
    auto onMain(F fn) -> decltype(fn()) {
        using R = decltype(fn());
        std::promise<std::conditional_t<std::is_void_v<R>, int, R>> done;
        auto got = done.get_future();
        main.post([&] {
            if constexpr (std::is_void_v<R>) {
                fn();
                done.set_value(0);
            } else {
                done.set_value(fn());
            }
        });
        if constexpr (std::is_void_v<R>) {
            got.get();
        } else {
            return got.get();
        }
    }

    static std::pair<int, korvel::json::Value> answer(const std::optional<kt::HttpResponse>& reply) {
        if (!reply) return {0, korvel::json::Value()};
        return {reply->status, reply->body.empty() ? korvel::json::Value() : korvel::json::parse(reply->body)};
    }
    std::pair<int, korvel::json::Value> computer(const std::string& method, const std::string& target, const std::string& body = {}) {
        kt::HttpConnection http(daemon->port());
        return answer(body.empty() ? http.exchange(method, target)
                                   : http.exchange(method, target, {{"Content-Type", "application/json"}}, body));
    }
    std::pair<int, korvel::json::Value> fromPhone(const std::string& method, const std::string& target, const std::string& body = {}) {
        kt::HttpConnection http(remotePort);
        Headers headers = {{"Host", host}, {"Cookie", cookie}};
        if (!body.empty()) {
            headers.emplace_back("Content-Type", "application/json");
            headers.emplace_back("Origin", "http://" + host);
        }
        return answer(http.exchange(method, target, headers, body));
    }
    korvel::json::Value state() { return fromPhone("GET", "/measure/controller").second; }

    // The phone's command, sent again while the daemon asks for a while between actions;
    // the controller's state after it.
    korvel::json::Value command(const std::string& action, std::optional<std::string> input = std::nullopt) {
        std::pair<int, korvel::json::Value> sent;
        EXPECT_TRUE(kt::eventually([&] {
            korvel::json::Value body{{"action", action},  {"confirmed", true},     {"revision", state()["revision"]},
                                     {"one_click", true}, {"authorization", kToken}};
            body["input_uid"] = input ? korvel::json::Value(*input) : korvel::json::Value(nullptr);
            sent = fromPhone("POST", "/measure/controller", korvel::json::write(body));
            return sent.first != 429;
        }));
        EXPECT_EQ(sent.first, 200) << korvel::json::write(sent.second);
        return sent.second;
    }
    // Waits until the phone sees what `seen` looks for, keeping the phone's run alive
    // with heartbeats meanwhile.
    bool phoneSees(const std::function<bool(const korvel::json::Value&)>& seen) {
        return kt::eventually([&] {
            const auto now = state();
            if (now.contains("generation"))
                fromPhone("POST", "/measure/controller/heartbeat",
                          korvel::json::write(korvel::json::Value{{"generation", now["generation"]}, {"authorization", kToken}}));
            return seen(now);
        });
    }
    bool phaseIs(const std::string& phase) {
        return phoneSees([&](const korvel::json::Value& s) { return s["phase"] == phase; });
    }
    bool held() {
        return kt::eventually([&] { return onMain([&] { return room.held(); }); });
    }
    // Follows the daemon and waits until the phone reads the application's report, not
    // only its poll: the first report changes the state, and so its revision, and a
    // command confirmed on the revision before it is refused as confirmed on a stale one.
    bool followedAndReported() {
        onMain([&] { phone->follow(true); });
        return phoneSees([](const korvel::json::Value& s) { return s["available"] == true && s["inputs"].size() == 3; });
    }
};

// The phone measures, verifies and applies; every step shows on the phone as the
// application reports it, with the microphones it offers and whether each is calibrated.
TEST_F(PhoneMeasurementTest, APhoneMeasuresVerifiesAndAppliesTheRoomMeasurementOfTheComputer) {
    ASSERT_TRUE(followedAndReported());
    const auto inputs = state()["inputs"];
    EXPECT_EQ(inputs[0]["uid"], "usb.mic");
    EXPECT_EQ(inputs[0]["name"], "USB Microphone");
    EXPECT_EQ(inputs[0]["calibrated"], true);
    EXPECT_EQ(inputs[1]["calibrated"], false) << "a stored text that no longer reads";
    EXPECT_EQ(inputs[2]["calibrated"], false);

    const auto started = command("start", "usb.mic");
    const std::uint64_t generation = started["generation"].get<std::uint64_t>();
    ASSERT_TRUE(held());
    ASSERT_TRUE(phaseIs("measuring"));
    onMain([&] {
        EXPECT_EQ(room.calls.back(), "measure speakers 0.000000 " + todayUtc());
        EXPECT_EQ(room.servedGeneration, std::optional<std::uint64_t>(generation));
        EXPECT_TRUE(room.servedDeadlineNs);
        room.progress_.set(0.25);
        room.levelDB_.set(-42.5);
    });
    ASSERT_TRUE(phoneSees([](const korvel::json::Value& s) { return s["progress"] == 0.25; }));
    EXPECT_EQ(state()["level_db"], -42.5);
    onMain([&] { room.release(); });
    ASSERT_TRUE(phaseIs("result"));
    auto result = state()["result"];
    EXPECT_EQ(result["name"], "Room \u2013 Desk Speakers \u2013 " + todayUtc());
    EXPECT_EQ(result["verified"], false);
    EXPECT_EQ(result["one_click_apply"], false);
    EXPECT_TRUE(state()["error"].is_null());
    onMain([&] { EXPECT_FALSE(room.servedGeneration) << "the command's generation is let go at its end"; });

    command("verify");
    ASSERT_TRUE(held());
    ASSERT_TRUE(phaseIs("verifying"));
    onMain([&] { room.release(); });
    ASSERT_TRUE(phaseIs("result"));
    result = state()["result"];
    EXPECT_EQ(result["verified"], true);
    EXPECT_EQ(result["score"], 80);
    EXPECT_EQ(result["one_click_apply"], true);

    command("accept");
    ASSERT_TRUE(phaseIs("accepted"));
    onMain([&] { EXPECT_EQ(room.calls.back(), "accept"); });
}

// The phone stops a run: the application stops the room measurement at once, shows
// "stopping" until the run has ended and then "idle", and the ended run leaves no result.
// The remote staying off (the store says so on every change of the plugins' state) leaves
// a measurement the window started alone; the remote turning off stops it.
TEST_F(PhoneMeasurementTest, APhoneStopsARunningMeasurement) {
    OutputProfile speakers{.uid = "speakers", .name = "Desk Speakers", .kind = OutputKind::speakers};
    onMain([&] { spawn(main, room.measure("usb.mic", speakers, true, std::nullopt, 0, "from the window")); });
    ASSERT_TRUE(held());
    onMain([&] {
        phone->follow(false);
        EXPECT_TRUE(room.held());
        phone->follow(true);
        phone->follow(false);
        EXPECT_FALSE(room.held());
        EXPECT_EQ(room.calls.back(), "stop");
    });

    ASSERT_TRUE(followedAndReported());
    command("start", "room.mic");
    ASSERT_TRUE(held());
    ASSERT_TRUE(phaseIs("measuring"));
    ASSERT_EQ(fromPhone("POST", "/measure/controller/stop", "{}").first, 200);
    ASSERT_TRUE(phaseIs("idle"));
    EXPECT_TRUE(state()["result"].is_null());
    onMain([&] {
        EXPECT_FALSE(room.held());
        EXPECT_EQ(room.calls.back(), "stop");
        EXPECT_FALSE(phone->working());
    });
}

// Commands the application takes or refuses itself, handed to it directly, each from a
// fresh generation; a refused or failed command shows one sentence, never the failure.
TEST_F(PhoneMeasurementTest, CommandsAreTakenOnlyWhenFreshConfirmedAndPossible) {
    const std::string refused = "This action needs a fresh confirmation and an idle measurement.";
    const std::string failed =
        "Measurement could not finish. Check the computer, input level and speaker settings before retrying.";
    auto ahead = [] { return std::to_string(stimulusClockNs() + 2'000'000'000ull); };
    std::uint64_t generation = 10;
    auto send = [&](std::string action, bool confirmed, std::string deadline, std::optional<std::string> input) {
        PhoneCommand c{++generation, std::move(action), std::move(input), confirmed, false, std::move(deadline)};
        onMain([&] { phone->receive(c); });
    };
    auto settled = [&] { return kt::eventually([&] { return onMain([&] { return !phone->working(); }); }); };
    struct Case {
        std::string what, action;
        bool confirmed;
        bool fresh;
        std::optional<std::string> input;
        std::string phase;
        std::optional<std::string> error;
    };
    const std::vector<Case> cases = {
        {"an unconfirmed verify", "verify", false, true, std::nullopt, "error", refused},
        {"a start past its deadline", "start", true, false, "usb.mic", "error", refused},
        {"a verify with nothing measured", "verify", true, true, std::nullopt, "error", failed},
        {"an accept with nothing measured", "accept", true, true, std::nullopt, "error", failed},
        {"a start without an input", "start", true, true, std::nullopt, "error", failed},
        {"a start with an input not offered", "start", true, true, "other.mic", "error", failed},
        {"a start with a calibration that no longer reads", "start", true, true, "old.mic", "error", failed},
        {"an action it does not know", "rewind", true, true, std::nullopt, "error", failed},
        {"a restore", "restore", true, true, std::nullopt, "idle", std::nullopt},
        {"a stop while nothing runs", "stop", false, true, std::nullopt, "idle", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        send(c.action, c.confirmed, c.fresh ? ahead() : std::to_string(stimulusClockNs()), c.input);
        ASSERT_TRUE(settled());
        onMain([&] {
            EXPECT_EQ(phone->phase(), c.phase);
            EXPECT_EQ(phone->error(), c.error);
            EXPECT_EQ(phone->generation(), generation);
        });
    }
    onMain([&] {
        EXPECT_TRUE(std::none_of(room.calls.begin(), room.calls.end(), [](const std::string& call) {
            return call.rfind("measure", 0) == 0 || call == "verify" || call == "accept";
        })) << "no refused or failed command reached the room";
    });

    // A repeat of the last generation, or an older one, is ignored; a start while a run
    // goes on is refused and the run goes on.
    send("start", true, ahead(), "usb.mic");
    ASSERT_TRUE(held());
    onMain([&] {
        EXPECT_EQ(phone->phase(), "measuring");
        phone->receive(PhoneCommand{generation, "stop", std::nullopt, false, false, ahead()});
        phone->receive(PhoneCommand{generation - 3, "stop", std::nullopt, false, false, ahead()});
        EXPECT_EQ(phone->phase(), "measuring");
    });
    send("start", true, ahead(), "usb.mic");
    onMain([&] {
        EXPECT_EQ(phone->phase(), "error");
        EXPECT_EQ(phone->error(), refused);
        EXPECT_TRUE(room.held());
    });
    // The computer's headphones are never measured from the phone, and neither is an
    // output that keeps full volume.
    send("stop", false, ahead(), std::nullopt);
    ASSERT_TRUE(settled());
    ASSERT_EQ(computer("POST", "/outputs/speakers", R"({"kind": "headphones"})").first, 200);
    send("start", true, ahead(), "usb.mic");
    ASSERT_TRUE(settled());
    onMain([&] {
        EXPECT_EQ(phone->error(), failed);
        EXPECT_FALSE(room.held());
    });
}

// The deadline is read as decimal nanoseconds of the stimulus clock and holds strictly
// before it.
TEST(PhoneCommandFreshness, HoldsStrictlyBeforeADecimalDeadline) {
    EXPECT_FALSE(freshCommand("100", 100));
    EXPECT_TRUE(freshCommand("101", 100));
    EXPECT_FALSE(freshCommand("", 0));
    EXPECT_FALSE(freshCommand("12a", 0));
    EXPECT_FALSE(freshCommand("-5", 0));
    EXPECT_FALSE(freshCommand("18446744073709551616", 0)) << "beyond 64 bits";
    EXPECT_TRUE(freshCommand("18446744073709551615", 0));
}

// Every report carries all ten keys, an absent result and error as null, no more than
// 64 inputs, and a level and progress held within what the daemon takes.
TEST(PhoneSnapshot, WritesEveryKeyWithinTheDaemonsLimits) {
    WorkerExecutor main{"snapshot"};
    testing::ScriptedRoom room;
    std::vector<MeasurementInput> many;
    for (int i = 0; i < 70; ++i) many.push_back({"mic-" + std::to_string(i), "Mic", false});
    std::promise<korvel::json::Value> got;
    main.post([&] {
        room.levelDB_.set(-1000);
        room.progress_.set(std::nan(""));
        LivePhoneMeasurement phone(ZovClient(), room, nullptr, [many] { return many; }, main);
        got.set_value(phone.snapshot().toJson());
    });
    const auto report = got.get_future().get();
    EXPECT_EQ(report.size(), 10u);
    EXPECT_TRUE(report["result"].is_null());
    EXPECT_TRUE(report["error"].is_null());
    EXPECT_EQ(report["restoration_needed"], false);
    EXPECT_EQ(report["phase"], "idle");
    EXPECT_EQ(report["level_db"], -300.0);
    EXPECT_EQ(report["progress"], 0.0);
    EXPECT_EQ(report["inputs"].size(), 64u);
}

// The microphones the phone is offered come from a listing on a thread of its own: while
// the audio server does not answer, every ask answers at once (with nothing yet) and no
// second listing starts, however long it waits; once it answers the listing is offered,
// and a later ask lists again. One that goes while its listing waits leaves that listing
// nothing to answer to.
TEST(KeptMicrophones, AnswersAtOnceWhileTheServerDoesNotAndListsOneAtATimeOffTheAskingThread) {
    std::promise<void> answer;
    std::shared_future<void> answered = answer.get_future().share();
    std::atomic<int> listings{0};
    std::mutex lock;
    std::set<std::thread::id> listedOn;
    const std::vector<Microphone> mics{{"usb.mic", "USB Microphone"}, {"room.mic", "Room"}};
    KeptMicrophones kept([&, answered] {
        {
            std::lock_guard guard(lock);
            listedOn.insert(std::this_thread::get_id());
        }
        ++listings;
        answered.wait();
        return mics;
    });
    ASSERT_TRUE(kt::eventually([&] { return listings.load() == 1; }));

    // Asked again and again past the time to list anew, while the first listing waits.
    const auto start = std::chrono::steady_clock::now();
    std::thread::id asker;
    auto asking = std::async(std::launch::async, [&] {
        asker = std::this_thread::get_id();
        std::size_t offered = 0;
        while (std::chrono::steady_clock::now() - start < 2 * KeptMicrophones::kRelistAfter) offered += kept.now().size();
        return offered;
    });
    ASSERT_EQ(asking.wait_for(60s), std::future_status::ready) << "an ask waited for the listing";
    EXPECT_EQ(asking.get(), 0u);
    EXPECT_EQ(listings.load(), 1);

    answer.set_value();
    EXPECT_TRUE(kt::eventually([&] { return kept.now() == mics; }));
    EXPECT_TRUE(kt::eventually([&] { return kept.now() == mics && listings.load() == 2; }));
    {
        std::lock_guard guard(lock);
        EXPECT_FALSE(listedOn.count(std::this_thread::get_id()) || listedOn.count(asker)) << "listed on an asking thread";
    }

    std::promise<void> late;
    std::atomic<bool> ended{false};
    auto gone = std::make_unique<KeptMicrophones>([waited = late.get_future().share(), &ended] {
        waited.wait();
        ended = true;
        return std::vector<Microphone>{{"left.mic", "Left"}};
    });
    gone.reset();
    late.set_value();
    EXPECT_TRUE(kt::eventually([&] { return ended.load(); }));
}

}  // namespace phone_measurement_test
}  // namespace
}  // namespace korvel::app
