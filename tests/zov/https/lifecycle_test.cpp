// The engine's thread, its change notices and stop; re-enrolment under a new name.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "tests/support/temp_folder.h"
#include "tests/zov/https/support/manual_clock.h"
#include "tests/zov/https/support/offline_config.h"
#include "tests/zov/https/support/pki.h"
#include "zov/https/enrollment.h"
#include "zov/https/https.h"

namespace zov::remote_tls {
namespace {
namespace lifecycle_test {

// Drives the engine on a temporary store and a hand-set clock, first on its own thread, then by
// direct ticks. The thread test collects the statuses its change callback sees and waits, under
// one mutex, for the expected one. The enrolment test fills the store and checks what enroll keeps
// and what it clears. Engines made from one Fixture share its keychain and clock, so a later
// engine finds what earlier calls stored.
struct Fixture {
    zov::testing::TempFolder temp;
    std::shared_ptr<FolderKeychain> keychain = std::make_shared<FolderKeychain>(temp / "store");
    std::shared_ptr<testing::ManualClock> clock = std::make_shared<testing::ManualClock>(1'800'000'000);

    Config config(const std::string& host) { return testing::offline_config(host, keychain, clock); }
};

TEST(EngineThread, ReportsChangesWakesAndStops) {
    Fixture f;
    auto engine = Https::create(f.config("mac-1.remote.test"));
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Status> seen;
    // The callback borrows these locals by reference, so the engine's thread must end before they
    // go. A captured copy of engine would also keep a share alive, and use_count could not fall to
    // 1 below.
    engine->on_change([&] {
        std::lock_guard lock(mutex);
        seen.push_back(engine->status());
        changed.notify_all();
    });
    engine->set(State::provisioning, std::nullopt, std::nullopt);
    engine->set(State::provisioning, std::nullopt, std::nullopt);
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(seen.size(), 1u);  // the same view is told once
    }

    engine->spawn();
    const std::string refusal = "not enrolled: the certificate store has no broker credential";
    // The predicate runs with the mutex held and is tested before the first sleep, so a notice
    // that came earlier is not missed. A timeout returns false.
    auto wait_for = [&](auto done) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(120), [&] { return done(); });
    };
    EXPECT_TRUE(wait_for([&] { return !seen.empty() && seen.back().error == refusal; }));
    EXPECT_EQ(engine->status().state, State::retrying);

    // A wake runs a pass at once: still backing off, it reports the same refusal.
    engine->set(State::listener_failed, std::nullopt, std::nullopt);
    engine->wake();
    // The set above put listener_failed last in seen, so the earlier retrying entry cannot satisfy
    // this wait.
    EXPECT_TRUE(wait_for([&] { return seen.back().state == State::retrying; }));

    engine->stop();
    EXPECT_TRUE(engine->stopped());
    // The thread may still be finishing when stop returns, so its share is polled for, up to a
    // real-time limit.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (engine.use_count() > 1 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(engine.use_count(), 1);  // the thread ended and let go of its share
}

TEST(Enrollment, ANewNameClearsTheOldCertificateAndSchedule) {
    Fixture f;
    using testing::CertSpec;
    // Both lifetimes enclose the clock's 1'800'000'000, so the dates give no ground for refusing
    // the leaf.
    testing::TestCert root = testing::make_cert(CertSpec{{}, {}, true, 1'700'000'000, 1'900'000'000, "70", false});
    testing::TestCert leaf = testing::make_cert(CertSpec{{"old.remote.test"}, {}, false, 1'790'000'000, 1'810'000'000, "71", true}, &root);
    ASSERT_FALSE(enroll(*f.keychain, Enrollment{"old.remote.test", "c1"}));
    ASSERT_FALSE(f.keychain->put("tls", write(Generation{"old.remote.test", Ca::zerossl, leaf.pem + root.pem, leaf.key_b64url})));
    ASSERT_FALSE(f.keychain->put("renewal", write(Schedule{"71", 1, 0, 0, 1, std::nullopt})));
    ASSERT_FALSE(f.keychain->put("acme-zerossl", R"({"key":"k","directory":"d"})"));

    // Enrolling again under the same name keeps everything.
    ASSERT_FALSE(enroll(*f.keychain, Enrollment{"old.remote.test", "c2"}));
    EXPECT_TRUE(std::get<std::optional<std::string>>(f.keychain->get("tls")));

    // Under a new name the old certificate would refuse every pass; it goes.
    auto stale = Https::create(f.config("new.remote.test"));
    stale->tick(true);
    EXPECT_EQ(stale->status().state, State::key_unavailable);
    ASSERT_FALSE(enroll(*f.keychain, Enrollment{"new.remote.test", "c3"}));
    for (const char* item : {"tls", "tls-pending", "renewal"})
        EXPECT_FALSE(std::get<std::optional<std::string>>(f.keychain->get(item))) << item;
    // The account record has a key and a directory but no hostname, so it outlives the change of
    // name.
    EXPECT_TRUE(std::get<std::optional<std::string>>(f.keychain->get("acme-zerossl")));
    EXPECT_EQ(read_enrollment(*std::get<std::optional<std::string>>(f.keychain->get("broker"))).credential, "c3");

    auto fresh = Https::create(f.config("new.remote.test"));
    fresh->tick(true);
    // Only key_unavailable is ruled out; the state that follows is left open.
    EXPECT_NE(fresh->status().state, State::key_unavailable);
}

}  // namespace lifecycle_test
}  // namespace
}  // namespace zov::remote_tls
