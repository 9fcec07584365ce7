// The daemon remote's certificate store against a real Secret Service (gnome-keyring on
// the tests' private bus): keys are kept there and no key file stays, a key file an
// earlier version left moves over whole; without a Secret Service the private folder
// keeps them and the log says so once.
#include <filesystem>

#include <gtest/gtest.h>

#include "platform/secret/secret_service.h"
#include "tests/app/private_keyring.h"
#include "zov/https/secret_keychain.h"

namespace korvel::app {
namespace {
namespace remote_keychain_test {

namespace fs = std::filesystem;
namespace secret = korvel::platform::secret;
using zov::remote_tls::FolderKeychain;
using zov::remote_tls::SecretKeychain;

const std::string kService = "com.korvel.remote.test";

struct RemoteKeychain : ::testing::Test {
    void SetUp() override {
        if (auto why = testing::PrivateBus::missing()) GTEST_SKIP() << *why;
        testing::PrivateBus::shared();
    }
    testing::Scratch dir{"remote-keychain"};
    const fs::path folder = dir.path / "korvel-keychain";

    static std::optional<std::string> read(SecretKeychain& keys, const std::string& name) {
        auto got = keys.get(name);
        EXPECT_FALSE(zov::remote_tls::failed(got)) << name;
        return zov::remote_tls::failed(got) ? std::nullopt : std::get<std::optional<std::string>>(got);
    }
};

TEST_F(RemoteKeychain, WithoutASecretServiceThePrivateFolderKeepsTheKeysAndTheLogSaysSoOnce) {
    SecretKeychain keys(folder, kService);
    ::testing::internal::CaptureStderr();
    ASSERT_FALSE(keys.put("tls-key", "key one"));
    ASSERT_FALSE(keys.put("acme-account", "account"));
    EXPECT_EQ(read(keys, "tls-key"), "key one");
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(fs::exists(FolderKeychain(folder).file_of("tls-key")));
    const std::string line = "zov: no Secret Service answers (";
    const auto first = said.find(line);
    ASSERT_NE(first, std::string::npos) << said;
    EXPECT_EQ(said.find(line, first + 1), std::string::npos) << said;
    EXPECT_NE(said.find("the remote's keys stay in " + folder.string()), std::string::npos) << said;
}


TEST_F(RemoteKeychain, KeysLiveInTheSecretServiceAndAnOldKeyFileMovesOverWhole) {
    testing::PrivateKeyring keyring;
    ASSERT_TRUE(korvel::testing::eventually(
        [&] { return secret::store(kService, "probe", "probe", "x").status == secret::Status::ok; }));
    // The ACME account key an earlier version kept in the private folder: bytes, a zero
    // among them.
    const std::string account("-----BEGIN PRIVATE KEY-----\nacme\0key\n", 37);
    FolderKeychain old(folder);
    ASSERT_FALSE(old.put("acme-account", account));

    SecretKeychain keys(folder, kService);
    EXPECT_EQ(read(keys, "acme-account"), account);
    EXPECT_FALSE(fs::exists(old.file_of("acme-account")));  // gone once the service held it
    std::string held;
    ASSERT_EQ(secret::lookup(kService, "acme-account", held).status, secret::Status::ok);
    EXPECT_EQ(held, account);
    EXPECT_EQ(read(keys, "acme-account"), account);

    // A certificate key: kept in the service, never in a file; replaced, then removed.
    ASSERT_FALSE(keys.put("tls-key", "key one"));
    ASSERT_FALSE(keys.put("tls-key", "key two"));
    EXPECT_EQ(read(keys, "tls-key"), "key two");
    EXPECT_FALSE(fs::exists(old.file_of("tls-key")));
    ASSERT_FALSE(keys.remove("tls-key"));
    EXPECT_EQ(read(keys, "tls-key"), std::nullopt);
    for (const char* name : {"acme-account", "tls-key", "probe"}) secret::clear(kService, std::string(name));
}

}  // namespace remote_keychain_test
}  // namespace
}  // namespace korvel::app
