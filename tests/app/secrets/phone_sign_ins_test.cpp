// The phones' own sign-ins kept in a real Secret Service (a private bus and keyring): a
// sign-in is finished only by the phone that started it, once and in time, kept under
// that phone (a guest's in memory only), found again by the next run and forgotten with
// the phone; ids that are no phone's never reach the vault, and ids made of dots never
// stand in a path.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "app/runtime/virtual_executor.h"
#include "app/secrets/background_vault.h"
#include "app/secrets/phone_sign_ins.h"
#include "app/support/log.h"
#include "tests/app/run_task.h"
#include "tests/app/private_keyring.h"

namespace korvel::app {
namespace {
namespace phone_sign_ins_test {

using namespace std::chrono_literals;
const std::string kPhone = "0123456789abcdef";
const std::string kOther = "fedcba9876543210";

// A vault that counts what reaches it.
class CountingVault final : public PhoneVault {
public:
    explicit CountingVault(std::shared_ptr<PhoneVault> inner) : inner_(std::move(inner)) {}
    std::shared_ptr<SecretItem> item(const PhoneKey& key) override {
        touched.push_back(key.phone);
        return inner_->item(key);
    }
    std::vector<PhoneKey> keys() override { return inner_->keys(); }
    std::vector<std::string> touched;

private:
    std::shared_ptr<PhoneVault> inner_;
};

struct Clock {
    std::chrono::system_clock::time_point at = std::chrono::system_clock::time_point(1'700'000'000s);
    PhoneSignIns::Clock fn() {
        return [this] { return at; };
    }
};

std::string refusal(const std::function<void()>& act) {
    try {
        act();
    } catch (const PhoneSignInError& e) {
        return e.what();
    }
    return "(accepted)";
}

const std::string kStale = "That sign-in took too long or was already used. Sign in again.";

TEST(PhoneSignInsInTheSecretService, FinishedOnlyByItsPhoneKeptAndForgotten) {
    if (auto why = testing::PrivateBus::missing()) GTEST_SKIP() << *why;
    testing::PrivateBus::shared();
    testing::PrivateKeyring keyring;
    KeychainCalls calls = KeychainCalls::system();
    calls.fakeUnderTest = false;
    auto vault = std::make_shared<KeychainPhoneVault>(calls);
    // The keyring is ready once it keeps a value.
    ASSERT_TRUE(korvel::testing::eventually([&] {
        auto lines = setLogSink([](std::string_view) {});
        bool kept = vault->item({kOther, "apple"})->write("probe");
        setLogSink(lines);
        return kept;
    }));
    vault->item({kOther, "apple"})->write(std::nullopt);
    Clock clock;
    std::vector<std::string> changed;
    {
        PhoneSignIns logins(vault, clock.fn());
        logins.changed = [&](const std::string& phone) { changed.push_back(phone); };
        const std::string id = logins.start(kPhone, "tidal", false, "verifier");
        EXPECT_EQ(id.size(), 22u);
        EXPECT_EQ(id.find('='), std::string::npos);
        // Another phone that learnt the id can't finish it, nor use it up.
        EXPECT_EQ(refusal([&] { logins.take(id, "tidal", kOther); }), kStale);
        EXPECT_EQ(logins.pendingCount(), 1u);
        PhoneSignIns::Pending taken = logins.take(id, "tidal", kPhone);
        EXPECT_EQ(taken.secret, "verifier");
        EXPECT_EQ(refusal([&] { logins.take(id, "tidal", kPhone); }), kStale);  // once only
        logins.install(taken, "tokens");
        EXPECT_EQ(logins.servicesOf(kPhone), std::vector<std::string>{"tidal"});
        EXPECT_EQ(vault->item({kPhone, "tidal"})->read(), "tokens");
        // A guest's sign-in is listed but kept in memory only.
        const std::string guest = "00000000000000aa";
        auto guestHandle = logins.install(logins.take(logins.start(guest, "apple", true, "key"), "apple", guest), "login");
        EXPECT_EQ(logins.servicesOf(guest), std::vector<std::string>{"apple"});
        EXPECT_EQ(guestHandle->read(), "login");
        EXPECT_EQ(vault->item({guest, "apple"})->read(), std::nullopt);
    }
    {
        // The next run finds the stored sign-in; unpairing the phone forgets it.
        PhoneSignIns logins(vault, clock.fn());
        logins.changed = [&](const std::string& phone) { changed.push_back(phone); };
        logins.load();
        EXPECT_EQ(logins.servicesOf(kPhone), std::vector<std::string>{"tidal"});
        EXPECT_EQ(logins.item({kPhone, "tidal"})->read(), "tokens");
        auto handle = logins.item({kPhone, "tidal"});
        logins.keep({kOther});
        EXPECT_TRUE(logins.servicesOf(kPhone).empty());
        EXPECT_EQ(vault->item({kPhone, "tidal"})->read(), std::nullopt);
        EXPECT_EQ(handle->read(), std::nullopt);  // revoked
        EXPECT_FALSE(handle->write("refreshed"));
        EXPECT_EQ(vault->item({kPhone, "tidal"})->read(), std::nullopt);
    }
    EXPECT_EQ(changed, (std::vector<std::string>{kPhone, "00000000000000aa", kPhone}));
}

TEST(PhoneSignIns, IdsThatAreNoPhonesNeverReachTheVault) {
    auto vault = std::make_shared<CountingVault>(std::make_shared<MemoryVault>());
    Clock clock;
    PhoneSignIns logins(vault, clock.fn());
    for (const std::string bad : {"..", "../../etc", "0123456789abcde", "0123456789abcdefa", "0123456789abcdeg", ""}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(refusal([&] { logins.start(bad, "tidal", false, "v"); }), "That phone isn't paired with this computer.");
        logins.forget({bad, "tidal"});
        logins.logout(bad);
        EXPECT_EQ(logins.item({bad, "apple"}), nullptr);
        PhoneSignIns::Pending forged{bad, "tidal", false, "v", clock.at + 60s};
        EXPECT_EQ(refusal([&] { logins.install(forged, "tokens"); }), kStale);
    }
    EXPECT_TRUE(vault->touched.empty());
    EXPECT_EQ(refusal([&] { logins.start(kPhone, "spotify", false, "v"); }),
              "korvel on this computer can't sign in to spotify.");
}

TEST(PhoneSignIns, PendingSignInsExpireAndAreBounded) {
    auto vault = std::make_shared<MemoryVault>();
    Clock clock;
    PhoneSignIns logins(vault, clock.fn());
    const std::string late = logins.start(kPhone, "apple", false, "k");
    clock.at += 600s;
    EXPECT_EQ(refusal([&] { logins.take(late, "apple", kPhone); }), kStale);
    // A TIDAL finish can't take an Apple Music sign-in, and uses it up trying.
    const std::string apple = logins.start(kPhone, "apple", false, "k");
    EXPECT_EQ(refusal([&] { logins.take(apple, "tidal", kPhone); }), kStale);
    EXPECT_EQ(refusal([&] { logins.take(apple, "apple", kPhone); }), kStale);
    // The 101st drops the oldest.
    const std::string first = logins.start(kPhone, "tidal", false, "v");
    for (int i = 0; i < 100; ++i) {
        clock.at += 1s;
        logins.start(kPhone, "tidal", false, "v");
    }
    EXPECT_EQ(logins.pendingCount(), 100u);
    EXPECT_EQ(refusal([&] { logins.take(first, "tidal", kPhone); }), kStale);
    // Signing the phone out drops its pending sign-ins.
    logins.logout(kPhone);
    EXPECT_EQ(logins.pendingCount(), 0u);
}

// A vault that answers only once the test lets it, like a Secret Service that hangs, and
// that notes whether it was ever asked on the test's own (the main) thread.
class HeldVault final : public PhoneVault {
public:
    explicit HeldVault(std::shared_ptr<PhoneVault> inner) : inner_(std::move(inner)) {}
    std::shared_ptr<SecretItem> item(const PhoneKey& key) override {
        noteThread();
        return inner_->item(key);
    }
    std::vector<PhoneKey> keys() override {
        noteThread();
        std::unique_lock guard(lock_);
        released_.wait(guard, [this] { return answers_; });
        return inner_->keys();
    }
    void release() {
        std::lock_guard guard(lock_);
        answers_ = true;
        released_.notify_all();
    }
    bool askedOnMain() const { return askedOnMain_.load(); }

private:
    void noteThread() {
        if (std::this_thread::get_id() == main_) askedOnMain_ = true;
    }
    std::shared_ptr<PhoneVault> inner_;
    const std::thread::id main_ = std::this_thread::get_id();
    std::mutex lock_;
    std::condition_variable released_;
    bool answers_ = false;  // guarded by lock_
    std::atomic<bool> askedOnMain_{false};
};

// While the keyring has not answered, the sign-ins hold up nothing on the main thread:
// the daemon's paired phones and a phone's sign-out wait for the vault, and a phone's
// question waits until the vault answers; then the phone still paired is signed in, the
// one unpaired meanwhile is forgotten in the keyring too, and a sign-out made meanwhile
// wins over what the vault held.
TEST(PhoneSignIns, AVaultThatHasNotAnsweredHoldsUpNothingAndWhatWaitedGoesOnOnceItHas) {
    const std::string third = "00000000000000bb";
    auto kept = std::make_shared<MemoryVault>();
    kept->item({kPhone, "tidal"})->write("tokens");
    kept->item({kPhone, "apple"})->write("login");
    kept->item({kOther, "apple"})->write("other's");
    kept->item({third, "tidal"})->write("third's");
    auto held = std::make_shared<HeldVault>(kept);
    VirtualExecutor main;
    PhoneSignIns logins(std::make_shared<BackgroundVault>(held, main));
    logins.keep({kPhone, third});
    logins.logout(third, "tidal");
    bool ready = false;
    Job waiting = spawn(main, [](PhoneSignIns& signIns, bool& done) -> Task<void> {
        co_await signIns.ready();
        done = true;
    }(logins, ready));
    main.runUntilIdle();
    EXPECT_FALSE(ready);
    EXPECT_TRUE(logins.servicesOf(kPhone).empty()) << "nothing is known before the vault answers";
    held->release();
    ASSERT_TRUE(main.runUntil([&] { return ready; }));
    EXPECT_EQ(logins.servicesOf(kPhone), (std::vector<std::string>{"apple", "tidal"}));
    EXPECT_EQ(logins.item({kPhone, "tidal"})->read(), "tokens");
    EXPECT_TRUE(logins.servicesOf(kOther).empty());
    EXPECT_TRUE(logins.servicesOf(third).empty());
    // What changed is kept in the vault, in the order made, on the keyring's thread.
    EXPECT_TRUE(korvel::testing::eventually([&] {
        return !kept->item({kOther, "apple"})->read() && !kept->item({third, "tidal"})->read();
    }));
    EXPECT_EQ(kept->item({kPhone, "tidal"})->read(), "tokens");
    EXPECT_FALSE(held->askedOnMain());
}

// A listing the keyring refuses is said and read again after a pause; meanwhile the
// phones are told their sign-ins can't be read, not that they have none.
TEST(PhoneSignIns, ARefusedListingIsSaidAndReadAgain) {
    std::atomic<int> refusals{1};
    KeychainCalls calls;
    calls.fakeUnderTest = false;
    calls.copyMatchingFunction = [&](const KeychainQuery& query, KeychainFound* found) {
        if (refusals.fetch_sub(1) > 0) return kKeychainFailed;
        if (!query.account) found->accounts = {kPhone + "/tidal", "a/b/tidal", "/tidal", kPhone + "/", kPhone + "/spotify"};
        if (query.account && query.returnData) found->data = "tokens";
        return kKeychainSuccess;
    };
    calls.addFunction = [](const KeychainQuery&, KeychainFound*) { return kKeychainSuccess; };
    calls.deleteFunction = [](const KeychainQuery&) { return kKeychainSuccess; };
    std::mutex linesLock;
    std::vector<std::string> lines;
    const LogSink previous = setLogSink([&](std::string_view line) {
        std::lock_guard guard(linesLock);
        lines.emplace_back(line);
    });
    VirtualExecutor main;
    PhoneSignIns logins(std::make_shared<BackgroundVault>(std::make_shared<KeychainPhoneVault>(calls), main, 10ms));
    logins.load();
    ASSERT_TRUE(main.runUntil([&] { return !logins.servicesOf(kPhone).empty(); }));
    EXPECT_FALSE(logins.unreadable());
    // Only the account of a phone id and a service of ours is listed.
    EXPECT_EQ(logins.signedIn.peek(), (std::map<std::string, std::set<std::string>>{{kPhone, {"tidal"}}}));
    EXPECT_EQ(logins.item({kPhone, "tidal"})->read(), "tokens");
    std::lock_guard guard(linesLock);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "korvel: the keyring refused the phones' sign-ins; trying again in 10 ms"), 1);
    setLogSink(previous);
}

TEST(PhoneSignIns, PathIdsAreNeverDotsOnly) {
    struct Case {
        std::string id;
        bool ok;
    } cases[] = {{"", false},   {".", false},    {"..", false},  {"....", false}, {"a/b", false},
                 {"a\\b", false}, {"a\nb", false}, {"1234", true}, {"pl.u-Ab.c", true}, {"..a", true}};
    for (const Case& c : cases) EXPECT_EQ(PhoneSignIns::isPathID(c.id), c.ok) << c.id;
}

}  // namespace phone_sign_ins_test
}  // namespace
}  // namespace korvel::app
