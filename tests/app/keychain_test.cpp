// Keychain access: the gate before every call, the in-memory stores, and the live table
// against a real Secret Service (gnome-keyring on a private bus), including a desktop
// without one, where nothing is kept anywhere and the user is told.
#include <filesystem>
#include <set>

#include <gtest/gtest.h>

#include "app/shell/keychain.h"
#include "app/support/log.h"
#include "tests/app/private_keyring.h"
#include "tests/app/violations.h"

namespace korvel::app {
namespace {

using testing::CollectedViolations;

// A table of fake functions that records what reached it.
struct Recorded {
    std::vector<std::string> calls;
    // The functions hold `this`, so the record must outlive every table made from it and every
    // item given such a table.
    KeychainCalls table(std::optional<bool> underTest) {
        KeychainCalls c;
        c.copyMatchingFunction = [this](const KeychainQuery& q, KeychainFound* found) {
            calls.push_back("read " + q.service.value_or("-"));
            // A caller may pass no place for the result, so the pointer is checked before it is
            // filled.
            if (found) found->data = "stored";
            return kKeychainSuccess;
        };
        c.addFunction = [this](const KeychainQuery& q, KeychainFound*) {
            // A field the query leaves unset is recorded as "-", which tells it from one set to an
            // empty string.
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
        // True makes the gate refuse each call before it reaches these functions; false lets the
        // calls through.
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
    // Writing no value is a removal, so the gate reports it as "delete" and not as "add".
    tidal.write(std::nullopt);
    KeychainPhoneVault phones(fakes.table(true));
    EXPECT_TRUE(phones.keys().empty());
    // The fakes would have answered with success and "stored", so an empty record shows that the
    // calls stopped at the gate.
    EXPECT_TRUE(fakes.calls.empty());
    EXPECT_EQ(collected.seen, (std::vector<std::string>{
                                  "Keychain: read com.korvel.menubar.tidal/tokens",
                                  "Keychain: add com.korvel.menubar.tidal/tokens",
                                  "Keychain: delete com.korvel.menubar.tidal/tokens",
                                  "Keychain: read com.korvel.menubar.phones/every account",
                              }));
    // An empty query names neither service nor account, and the message puts words in place of
    // both.
    KeychainCalls bare = fakes.table(true);
    EXPECT_FALSE(bare.allowed("read", KeychainQuery{}));
    EXPECT_EQ(collected.seen.back(), "Keychain: read any service/every account");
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
    // Counts the two reads whose results were dropped and the one inside the check above; the
    // write is not counted.
    EXPECT_EQ(secret.reads(), 3);
    secret.write(std::nullopt);
    EXPECT_EQ(secret.read(), std::nullopt);

    auto vault = std::make_shared<MemoryVault>();
    // Each call to `item` asks the vault anew, so what one handle writes must be found through the
    // next. The two accounts of one phone must also stay apart.
    vault->item({"phone-1", "tidal"})->write("t");
    vault->item({"phone-1", "apple"})->write("a");
    EXPECT_EQ(vault->item({"phone-1", "tidal"})->read(), "t");
    EXPECT_EQ(vault->item({"phone-1", "apple"})->read(), "a");
    vault->item({"phone-1", "tidal"})->write(std::nullopt);
    EXPECT_EQ(vault->keys(), (std::vector<PhoneKey>{{"phone-1", "apple"}}));
}

// The live table with the gate opened, as the application's own process has it.
KeychainCalls live() {
    KeychainCalls calls = KeychainCalls::system();
    // Changes the flag on this copy of the table only.
    calls.fakeUnderTest = false;
    return calls;
}

struct SecretService : ::testing::Test {
    void SetUp() override {
        // A skip in SetUp returns at once and keeps the test body from running, so the bus is
        // started only where nothing it needs is missing.
        if (auto why = testing::PrivateBus::missing()) GTEST_SKIP() << *why;
        testing::PrivateBus::shared();
    }
};

TEST_F(SecretService, WithoutOneNothingIsKeptAnywhereAndTheUserIsTold) {
    std::vector<AppMessage> told;
    std::vector<std::string> lines;
    // The sink refers to the local `lines`, so the previous one is put back before the first
    // ASSERT, which could leave the function early.
    auto previous = setLogSink([&](std::string_view line) { lines.emplace_back(line); });
    KeychainSecrets secrets = KeychainSecrets::keychain(live(), [&](const AppMessage& m) { told.push_back(m); });
    EXPECT_FALSE(secrets.tidal->write("token-123"));
    EXPECT_EQ(secrets.tidal->read(), std::nullopt);
    EXPECT_FALSE(secrets.phones->item({"phone-1", "tidal"})->write("sign-in"));
    EXPECT_TRUE(secrets.phones->keys().empty());
    setLogSink(previous);
    // Four calls were made with no service to answer them, but two messages are expected, as many
    // as there were attempts to save.
    ASSERT_EQ(told.size(), 2u);
    EXPECT_EQ(told[0], noKeychainMessage());
    // The log line names the item by its label and gives the status as a number.
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "korvel: saving korvel: TIDAL to the Keychain: OSStatus " + std::to_string(kKeychainNotAvailable)),
              lines.end());
}

TEST_F(SecretService, KeepsReadsListsAndRemovesItems) {
    testing::PrivateKeyring keyring;
    // While the keyring is starting, failed probes may send messages, and these are let pass. Once
    // this is true, any message fails the test.
    bool ready = false;
    KeychainSecrets secrets = KeychainSecrets::keychain(live(), [&](const AppMessage& m) {
        if (ready) ADD_FAILURE() << m.english;
    });
    // The keyring is ready once it keeps a value.
    ASSERT_TRUE(korvel::testing::eventually([&] {
        // Failed probes would fill the log, so it is silenced for each attempt and restored before
        // the attempt returns.
        auto lines = setLogSink([](std::string_view) {});
        bool kept = secrets.tidal->write("probe");
        setLogSink(lines);
        return kept;
    }));
    ready = true;
    // The length is given because a plain C string would end at the zero, after 12 of the 16
    // bytes. Reading back all 16 shows that values are kept by length.
    std::string tokens("{\"access\":\"a\0b\"}", 16);  // bytes, a zero among them
    ASSERT_TRUE(secrets.tidal->write(tokens));
    EXPECT_EQ(secrets.tidal->read(), tokens);
    ASSERT_TRUE(secrets.tidal->write("replaced"));
    EXPECT_EQ(secrets.tidal->read(), "replaced");

    ASSERT_TRUE(secrets.phones->item({"phone-1", "tidal"})->write("p1 tidal"));
    ASSERT_TRUE(secrets.phones->item({"phone-1", "apple"})->write("p1 apple"));
    // The slash is part of the phone's id and must come back from `keys` in the same place, not be
    // taken for a separator.
    ASSERT_TRUE(secrets.phones->item({"phone/2", "tidal"})->write("p2 tidal"));
    auto keys = secrets.phones->keys();
    // Compared as sets, since the order in which the service lists its items does not matter here.
    EXPECT_EQ(std::set<PhoneKey>(keys.begin(), keys.end()),
              (std::set<PhoneKey>{{"phone-1", "tidal"}, {"phone-1", "apple"}, {"phone/2", "tidal"}}));
    EXPECT_EQ(secrets.phones->item({"phone-1", "apple"})->read(), "p1 apple");
    // Phone items and the service's tokens are apart.
    EXPECT_EQ(secrets.tidal->read(), "replaced");

    ASSERT_TRUE(secrets.phones->item({"phone-1", "tidal"})->write(std::nullopt));
    EXPECT_EQ(secrets.phones->item({"phone-1", "tidal"})->read(), std::nullopt);
    // Removing one account leaves the same phone's other account and the second phone, which makes
    // two.
    EXPECT_EQ(secrets.phones->keys().size(), 2u);
    // Removes the value "replaced" written earlier; the read that follows is what confirms it is
    // gone.
    secrets.tidal->write(std::nullopt);
    EXPECT_EQ(secrets.tidal->read(), std::nullopt);
}

}  // namespace
}  // namespace korvel::app
