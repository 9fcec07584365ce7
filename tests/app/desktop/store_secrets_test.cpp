// The store's secret stores over the real Secret Service (a private keyring), and the
// store's pasteboard over the desktop's clipboard.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>

#include "app/desktop/store_secrets.h"
#include "app/store/pasteboard.h"
#include "app/support/log.h"
#include "tests/app/private_keyring.h"

namespace korvel::app {
namespace {
namespace store_secrets_test {

TEST(StoreSecrets, TheStoresSecretsAreTheKeychainItemsTheShellKeeps) {
    if (auto why = testing::PrivateBus::missing()) GTEST_SKIP() << *why;
    testing::PrivateBus::shared();
    testing::PrivateKeyring keyring;
    KeychainCalls calls = KeychainCalls::system();
    calls.fakeUnderTest = false;  // as in the application's own process
    std::vector<AppMessage> told;
    Secrets secrets = storeSecrets(calls, [&](const AppMessage& m) { told.push_back(m); });
    KeychainSecrets shell = KeychainSecrets::keychain(calls, nullptr);
    // The keyring is ready once it keeps a value.
    ASSERT_TRUE(korvel::testing::eventually([&] {
        auto lines = setLogSink([](std::string_view) {});
        secrets.sessions->write("user-1", "probe");
        setLogSink(lines);
        return secrets.sessions->read("user-1") == "probe";
    }));
    told.clear();

    // One item, whichever side writes it.
    secrets.tidal->write("tokens", "t-1");
    EXPECT_EQ(shell.tidal->read(), "t-1");
    ASSERT_TRUE(shell.phones->item({"phone/2", "tidal"})->write("p2"));
    EXPECT_EQ(secrets.phones->read("phone/2/tidal"), "p2");

    // Keys are kept apart, within a service and across services.
    secrets.sessions->write("user-2", "s-2");
    EXPECT_EQ(secrets.sessions->read("user-1"), "probe");
    EXPECT_EQ(secrets.tidal->read("user-2"), std::nullopt);
    secrets.sessions->remove("user-1");
    EXPECT_EQ(secrets.sessions->read("user-1"), std::nullopt);
    EXPECT_EQ(secrets.sessions->read("user-2"), "s-2");
    secrets.phones->remove("phone/2/tidal");
    EXPECT_TRUE(shell.phones->keys().empty());
    EXPECT_TRUE(told.empty());
}

TEST(StorePasteboard, TheGeneralPasteboardIsTheDesktopsClipboard) {
    auto board = Pasteboard::general();
    QClipboard* clipboard = QGuiApplication::clipboard();
    board->put("Filter 1: ON PK Fc 100 Hz Gain 3 dB Q 1");
    EXPECT_EQ(clipboard->text().toStdString(), "Filter 1: ON PK Fc 100 Hz Gain 3 dB Q 1");
    clipboard->clear();
    EXPECT_EQ(board->text(), std::nullopt);
    clipboard->setText("from another program");
    EXPECT_EQ(board->text(), "from another program");
}

}  // namespace store_secrets_test
}  // namespace
}  // namespace korvel::app
