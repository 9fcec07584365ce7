// Keychain access: the gate before every call, the in-memory stores, and the live table
// against a real Secret Service (gnome-keyring on a private bus), including a desktop
// without one, where nothing is kept anywhere and the user is told.
#include <algorithm>
#include <atomic>
#include <filesystem>
#include <mutex>
#include <set>

#include <gtest/gtest.h>

#include "app/runtime/virtual_executor.h"
#include "app/secrets/background_sessions.h"
#include "app/secrets/keychain.h"
#include "app/secrets/sessions.h"
#include "app/support/log.h"
#include "tests/app/private_keyring.h"
#include "tests/app/run_task.h"
#include "tests/app/violations.h"

namespace korvel::app {
namespace {
namespace keychain_test {

using testing::CollectedViolations;

// A table of fake functions that records what reached it.
struct Recorded {
    std::vector<std::string> calls;
    KeychainCalls table(std::optional<bool> underTest) {
        KeychainCalls c;
        c.copyMatchingFunction = [this](const KeychainQuery& q, KeychainFound* found) {
            calls.push_back("read " + q.service.value_or("-"));
            if (found) found->data = "stored";
            return kKeychainSuccess;
        };
        c.addFunction = [this](const KeychainQuery& q, KeychainFound*) {
            calls.push_back("add " + q.service.value_or("-") + " " + q.data.value_or("-"));
            return kKeychainSuccess;
        };
        c.updateFunction = [this](const KeychainQuery&, const KeychainQuery&) {
            calls.push_back("update");
            return kKeychainSuccess;
        };
        c.deleteFunction = [this](const KeychainQuery& q) {
            calls.push_back("delete " + q.service.value_or("-"));
            return kKeychainSuccess;
        };
        c.fakeUnderTest = underTest;
        return c;
    }
};

TEST(Keychain, TheGateRefusesUnderTestAndNamesServiceAndAccount) {
    Recorded fakes;
    CollectedViolations collected;
    KeychainItem tidal("com.korvel.menubar.tidal", "tokens", "korvel: TIDAL", fakes.table(true));
    EXPECT_EQ(tidal.read(), std::nullopt);
    EXPECT_FALSE(tidal.write("tokens"));
    tidal.write(std::nullopt);
    KeychainPhoneVault phones(fakes.table(true));
    EXPECT_TRUE(phones.keys().empty());
    EXPECT_TRUE(fakes.calls.empty());
    EXPECT_EQ(collected.seen, (std::vector<std::string>{
                                  "keyring: read com.korvel.menubar.tidal/tokens",
                                  "keyring: add com.korvel.menubar.tidal/tokens",
                                  "keyring: delete com.korvel.menubar.tidal/tokens",
                                  "keyring: read com.korvel.menubar.phones/every account",
                              }));
    KeychainCalls bare = fakes.table(true);
    EXPECT_FALSE(bare.allowed("read", KeychainQuery{}));
    EXPECT_EQ(collected.seen.back(), "keyring: read any service/every account");
}

TEST(Keychain, AFalseFlagPassesTheGateInATestHost) {
    Recorded fakes;
    KeychainItem tidal("com.korvel.menubar.tidal", "tokens", "korvel: TIDAL", fakes.table(false));
    EXPECT_EQ(tidal.read(), "stored");
    EXPECT_TRUE(tidal.write("new"));
    // A write replaces the item in one add: an add that fails leaves the old value.
    EXPECT_EQ(fakes.calls, (std::vector<std::string>{"read com.korvel.menubar.tidal", "add com.korvel.menubar.tidal new"}));
}

TEST(Keychain, MemoryStores) {
    MemorySecret secret;
    secret.write("a");
    secret.read();
    secret.read();
    EXPECT_EQ(secret.read(), "a");
    EXPECT_EQ(secret.reads(), 3);
    secret.write(std::nullopt);
    EXPECT_EQ(secret.read(), std::nullopt);

    auto vault = std::make_shared<MemoryVault>();
    vault->item({"phone-1", "tidal"})->write("t");
    vault->item({"phone-1", "apple"})->write("a");
    EXPECT_EQ(vault->item({"phone-1", "tidal"})->read(), "t");
    EXPECT_EQ(vault->item({"phone-1", "apple"})->read(), "a");
    vault->item({"phone-1", "tidal"})->write(std::nullopt);
    EXPECT_EQ(vault->keys(), (std::vector<PhoneKey>{{"phone-1", "apple"}}));
}

// Items kept in a map by service and account; `addStatus` and `deleteStatus` answer in
// place of success when set.
struct Kept {
    std::map<std::pair<std::string, std::string>, std::string> items;
    std::optional<KeychainStatus> addStatus, deleteStatus;
    KeychainCalls table() {
        KeychainCalls c;
        c.copyMatchingFunction = [this](const KeychainQuery& q, KeychainFound* found) {
            auto at = items.find({*q.service, *q.account});
            if (at == items.end()) return kItemNotFound;
            found->data = at->second;
            return kKeychainSuccess;
        };
        c.addFunction = [this](const KeychainQuery& q, KeychainFound*) {
            if (addStatus) return *addStatus;
            items[{*q.service, *q.account}] = *q.data;
            return kKeychainSuccess;
        };
        c.deleteFunction = [this](const KeychainQuery& q) {
            if (deleteStatus) return *deleteStatus;
            return items.erase({*q.service, *q.account}) ? kKeychainSuccess : kItemNotFound;
        };
        c.fakeUnderTest = false;
        return c;
    }
};

const Saved kSaved{"token-abc", User{"user-1", "ann@example.com"}};
const WaitingSignIn kWaiting{"verifier-1", std::chrono::system_clock::time_point(std::chrono::seconds(1'800'000'000)),
                             "ann@example.com", SignUpRequest{"Ann", std::nullopt, "ann@example.com", true}};

TEST(Sessions, EndingClearsTheSessionAndKeepsAWaitingSignIn) {
    Kept kept;
    MemorySessions memory;
    KeychainSessions keychain(kept.table());
    for (SessionStore* store : std::initializer_list<SessionStore*>{&memory, &keychain}) {
        EXPECT_EQ(store->session(), std::nullopt);
        store->setSession(kSaved);
        store->setWaiting(kWaiting);
        EXPECT_EQ(store->session(), kSaved);
        EXPECT_EQ(store->waiting(), kWaiting);
        EXPECT_TRUE(store->end());
        EXPECT_EQ(store->session(), std::nullopt);
        EXPECT_EQ(store->waiting(), kWaiting);
        store->setWaiting(std::nullopt);
        EXPECT_EQ(store->waiting(), std::nullopt);
    }
    // An ended session stays ended, even when its item comes back, until a new one is saved.
    kept.items[{"com.korvel.account", "session"}] = R"({"token":"t","user":{"id":"u","email":"e"}})";
    EXPECT_EQ(keychain.session(), std::nullopt);
    keychain.setSession(kSaved);
    EXPECT_EQ(keychain.session(), kSaved);
    // Kept whole as JSON under the account service's two items; times count from 2001.
    kept.items[{"com.korvel.account", "session"}] = R"({"token":"t","user":{"id":"u","email":"e","name":"Ann"}})";
    EXPECT_EQ(keychain.session(), (Saved{"t", User{"u", "e", "Ann"}}));
    kept.items[{"com.korvel.account", "sign-in"}] =
        R"({"verifier":"v","endsAt":1.5,"email":"e","signUp":{"firstName":"Ann","email":"e","news":false}})";
    EXPECT_EQ(keychain.waiting(),
              (WaitingSignIn{"v", std::chrono::system_clock::time_point(std::chrono::milliseconds(978'307'201'500)), "e",
                             SignUpRequest{"Ann", std::nullopt, "e", false}}));
    keychain.setWaiting(kWaiting);
    EXPECT_EQ(nlohmann::json::parse(kept.items[{"com.korvel.account", "sign-in"}]),
              (nlohmann::json{{"verifier", "verifier-1"}, {"endsAt", 1'800'000'000.0 - 978'307'200.0}, {"email", "ann@example.com"},
                              {"signUp", {{"firstName", "Ann"}, {"email", "ann@example.com"}, {"news", true}}}}));
    for (const char* unreadable : {"", "{", R"({"token":"t"})", R"({"token":1,"user":{"id":"u","email":"e"}})"}) {
        SCOPED_TRACE(unreadable);
        kept.items[{"com.korvel.account", "session"}] = unreadable;
        kept.items[{"com.korvel.account", "sign-in"}] = unreadable;
        EXPECT_EQ(keychain.session(), std::nullopt);
        EXPECT_EQ(keychain.waiting(), std::nullopt);
    }
}

// The application's sessions answer from what they hold and keep on the keyring's own
// thread: a read the keyring refuses is tried again (and said) before the load answers,
// and a session saved before the read answered is not taken back by what it found.
TEST(Sessions, OffTheCallersThreadARefusedReadIsTriedAgainAndANewerSaveWins) {
    auto kept = std::make_shared<Kept>();
    std::atomic<int> refusals{2};
    KeychainCalls calls = kept->table();
    calls.copyMatchingFunction = [kept, &refusals](const KeychainQuery& q, KeychainFound* found) {
        if (refusals.load() > 0 && *q.account == "session") {
            --refusals;
            return kKeychainFailed;
        }
        return kept->table().copyMatchingFunction(q, found);
    };
    kept->items[{"com.korvel.account", "session"}] = R"({"token":"t","user":{"id":"u","email":"e"}})";
    std::vector<std::string> lines;
    std::mutex linesLock;
    const LogSink previous = setLogSink([&](std::string_view line) {
        std::lock_guard guard(linesLock);
        lines.emplace_back(line);
    });
    BackgroundSessions sessions(std::make_shared<KeychainSessions>(calls), std::chrono::milliseconds(10));
    EXPECT_EQ(sessions.session(), std::nullopt) << "nothing is read until the load";
    VirtualExecutor main;
    testing::run(main, [&]() -> Task<void> {
        auto loading = sessions.load();
        co_await std::move(loading);
    }());
    EXPECT_EQ(sessions.session(), (Saved{"t", User{"u", "e"}}));
    EXPECT_EQ(refusals.load(), 0);
    {
        std::lock_guard guard(linesLock);
        EXPECT_EQ(std::count(lines.begin(), lines.end(), "korvel: the keyring refused the account's sign-in; trying again in 10 ms"), 1);
        EXPECT_EQ(std::count(lines.begin(), lines.end(), "korvel: the keyring refused the account's sign-in; trying again in 20 ms"), 1);
    }
    // A save made while a read is on its way wins over what the read finds.
    refusals = 1;
    testing::run(main, [&]() -> Task<void> {
        auto load = sessions.load();
        sessions.setSession(kSaved);
        co_await std::move(load);
    }());
    EXPECT_EQ(sessions.session(), kSaved);
    setLogSink(previous);
}

TEST(Sessions, FailuresAreLoggedAndAFailedSaveKeepsTheOldSession) {
    struct Case {
        std::optional<KeychainStatus> deleteStatus;
        bool ended;
        const char* line;
    };
    const std::vector<Case> cases = {
        {std::nullopt, true, nullptr},
        {kItemNotFound, true, nullptr},
        {kKeychainFailed, false, "korvel: erasing the ended session from the keyring: the Secret Service refused it"},
    };
    for (const Case& c : cases) {
        Kept kept;
        KeychainSessions sessions(kept.table());
        sessions.setSession(kSaved);
        kept.deleteStatus = c.deleteStatus;
        std::vector<std::string> lines;
        auto previous = setLogSink([&](std::string_view line) { lines.emplace_back(line); });
        EXPECT_EQ(sessions.end(), c.ended);
        setLogSink(previous);
        EXPECT_EQ(lines, c.line ? std::vector<std::string>{c.line} : std::vector<std::string>{});
    }

    Kept kept;
    std::vector<AppMessage> told;
    KeychainSessions sessions(kept.table(), [&](const AppMessage& m) { told.push_back(m); });
    sessions.setSession(kSaved);
    sessions.setWaiting(kWaiting);
    kept.addStatus = kKeychainNotAvailable;
    std::vector<std::string> lines;
    auto previous = setLogSink([&](std::string_view line) { lines.emplace_back(line); });
    sessions.setSession(Saved{"newer", kSaved.user});
    sessions.setWaiting(WaitingSignIn{});
    setLogSink(previous);
    EXPECT_EQ(lines, (std::vector<std::string>{"korvel: saving the session to the keyring: no Secret Service answers on the session bus",
                                               "korvel: saving the waiting sign-in to the keyring: no Secret Service answers on the session bus"}));
    EXPECT_EQ(told, (std::vector<AppMessage>{noKeychainMessage(), noKeychainMessage()}));
    EXPECT_EQ(sessions.session(), kSaved);
    EXPECT_EQ(sessions.waiting(), kWaiting);

    CollectedViolations collected;
    KeychainCalls refused = kept.table();
    refused.fakeUnderTest = true;
    EXPECT_TRUE(KeychainSessions(refused).end());
    EXPECT_EQ(collected.seen, std::vector<std::string>{"keyring: delete com.korvel.account/session"});
}

// The live table with the gate opened, as the application's own process has it.
KeychainCalls live() {
    KeychainCalls calls = KeychainCalls::system();
    calls.fakeUnderTest = false;
    return calls;
}

struct SecretService : ::testing::Test {
    void SetUp() override {
        if (auto why = testing::PrivateBus::missing()) GTEST_SKIP() << *why;
        testing::PrivateBus::shared();
    }
};

TEST_F(SecretService, WithoutOneNothingIsKeptAnywhereAndTheUserIsTold) {
    std::vector<AppMessage> told;
    std::vector<std::string> lines;
    auto previous = setLogSink([&](std::string_view line) { lines.emplace_back(line); });
    KeychainSecrets secrets = KeychainSecrets::keychain(live(), [&](const AppMessage& m) { told.push_back(m); });
    EXPECT_FALSE(secrets.tidal->write("token-123"));
    EXPECT_EQ(secrets.tidal->read(), std::nullopt);
    EXPECT_FALSE(secrets.phones->item({"phone-1", "tidal"})->write("sign-in"));
    EXPECT_TRUE(secrets.phones->keys().empty());
    setLogSink(previous);
    ASSERT_EQ(told.size(), 2u);
    EXPECT_EQ(told[0], noKeychainMessage());
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "korvel: saving korvel: TIDAL to the keyring: no Secret Service answers on the session bus"),
              lines.end());
}

TEST_F(SecretService, KeepsReadsListsAndRemovesItems) {
    testing::PrivateKeyring keyring;
    bool ready = false;
    KeychainSecrets secrets = KeychainSecrets::keychain(live(), [&](const AppMessage& m) {
        if (ready) ADD_FAILURE() << m.english;
    });
    // The keyring is ready once it keeps a value.
    ASSERT_TRUE(korvel::testing::eventually([&] {
        auto lines = setLogSink([](std::string_view) {});
        bool kept = secrets.tidal->write("probe");
        setLogSink(lines);
        return kept;
    }));
    ready = true;
    std::string tokens("{\"access\":\"a\0b\"}", 16);  // bytes, a zero among them
    ASSERT_TRUE(secrets.tidal->write(tokens));
    EXPECT_EQ(secrets.tidal->read(), tokens);
    ASSERT_TRUE(secrets.tidal->write("replaced"));
    EXPECT_EQ(secrets.tidal->read(), "replaced");

    ASSERT_TRUE(secrets.phones->item({"phone-1", "tidal"})->write("p1 tidal"));
    ASSERT_TRUE(secrets.phones->item({"phone-1", "apple"})->write("p1 apple"));
    ASSERT_TRUE(secrets.phones->item({"phone/2", "tidal"})->write("p2 tidal"));
    // A phone id that holds "/" is kept but not listed: split at its first "/", the rest
    // of the id stands before the service's name, which then names no service.
    auto keys = secrets.phones->keys();
    EXPECT_EQ(std::set<PhoneKey>(keys.begin(), keys.end()), (std::set<PhoneKey>{{"phone-1", "tidal"}, {"phone-1", "apple"}}));
    EXPECT_EQ(secrets.phones->item({"phone/2", "tidal"})->read(), "p2 tidal");
    EXPECT_EQ(secrets.phones->item({"phone-1", "apple"})->read(), "p1 apple");
    // Phone items and the service's tokens are apart.
    EXPECT_EQ(secrets.tidal->read(), "replaced");

    ASSERT_TRUE(secrets.phones->item({"phone-1", "tidal"})->write(std::nullopt));
    EXPECT_EQ(secrets.phones->item({"phone-1", "tidal"})->read(), std::nullopt);
    EXPECT_EQ(secrets.phones->keys().size(), 1u);
    secrets.tidal->write(std::nullopt);
    EXPECT_EQ(secrets.tidal->read(), std::nullopt);

    // The account's session and a waiting sign-in, each whole, apart from the rest.
    secrets.sessions->setSession(kSaved);
    secrets.sessions->setWaiting(kWaiting);
    KeychainSessions again(live());
    EXPECT_EQ(again.session(), kSaved);
    EXPECT_EQ(again.waiting(), kWaiting);
    EXPECT_TRUE(again.end());
    EXPECT_TRUE(again.end());  // nothing left to erase
    EXPECT_EQ(secrets.sessions->session(), std::nullopt);
    EXPECT_EQ(secrets.sessions->waiting(), kWaiting);
    EXPECT_EQ(secrets.phones->keys().size(), 1u);
}

}  // namespace keychain_test
}  // namespace
}  // namespace korvel::app
