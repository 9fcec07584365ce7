// The daemon remote's certificate store against a real Secret Service (gnome-keyring on
// the tests' private bus): keys are kept there and no key file stays, a key file an
// earlier version left moves over whole; without a Secret Service the private folder
// keeps them and the log says so once.
#include <csignal>
#include <filesystem>
#include <future>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/secret/secret_service.h"
#include "tests/app/private_keyring.h"
#include "tests/support/stand_in_service.h"
#include "tests/zov/korveld/http_client.h"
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


// A Secret Service that is there but never answers, or answers with the wrong types, is
// a refusal: each call fails within its bound, saying why, and no key goes to a file.
TEST_F(RemoteKeychain, AServiceThatNeverAnswersOrAnswersWrongRefusesAndNoKeyGoesToAFile) {
    using Kind = korvel::testing::StandInService::Kind;
    secret::setLongestCall(std::chrono::milliseconds(300));
    for (Kind kind : {Kind::silent, Kind::wrong}) {
        SCOPED_TRACE(kind == Kind::silent ? "never answers" : "answers wrong");
        korvel::testing::StandInService service(testing::PrivateBus::shared().address(), "org.freedesktop.secrets", kind);
        ASSERT_TRUE(service.ok());
        SecretKeychain keys(folder, kService);
        const auto refused = keys.put("acme-account", "account key");
        ASSERT_TRUE(refused);
        EXPECT_NE(refused->find("the certificate store refused to update acme-account: "), std::string::npos) << *refused;
        EXPECT_TRUE(zov::remote_tls::failed(keys.get("acme-account")));
        EXPECT_TRUE(FolderKeychain(folder).names().empty()) << "a key went to a file";
        std::string held;
        EXPECT_EQ(secret::lookup(kService, "acme-account", held).status, secret::Status::failed);
        if (kind == Kind::wrong) {
            EXPECT_GT(service.calls(), 0);
        }
    }
    secret::setLongestCall(secret::kLongestCall);
}

// Keys the folder kept while the bus had no Secret Service move over at the first call
// that reaches one, their files going; a key the service holds already stays as it is.
TEST_F(RemoteKeychain, KeysKeptInTheFolderWithoutAServiceMoveOverOnceOneAnswers) {
    SecretKeychain keys(folder, kService);
    ASSERT_FALSE(keys.put("acme-account", "account key"));
    ASSERT_FALSE(keys.put("tls-key", "tls key"));
    EXPECT_EQ(FolderKeychain(folder).names().size(), 2u);

    testing::PrivateKeyring keyring;
    ASSERT_TRUE(korvel::testing::eventually(
        [&] { return secret::store(kService, "probe", "probe", "x").status == secret::Status::ok; }));
    EXPECT_EQ(read(keys, "probe"), "x");
    EXPECT_TRUE(FolderKeychain(folder).names().empty()) << "a key stays in a file";
    for (const char* name : {"acme-account", "tls-key"}) {
        std::string held;
        ASSERT_EQ(secret::lookup(kService, name, held).status, secret::Status::ok) << name;
        EXPECT_EQ(held, std::string(name) == "tls-key" ? "tls key" : "account key");
    }
    for (const char* name : {"acme-account", "tls-key", "probe"}) secret::clear(kService, std::string(name));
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

TEST_F(RemoteKeychain, ASecretServiceThatHangsFailsEachCallInTimeAndNothingReadsAsMissing) {
    testing::PrivateKeyring keyring;
    ASSERT_TRUE(korvel::testing::eventually(
        [&] { return secret::store(kService, "probe", "probe", "x").status == secret::Status::ok; }));
    SecretKeychain keys(folder, kService);
    ASSERT_FALSE(keys.put("acme-account", "account"));
    FolderKeychain old(folder);
    ASSERT_FALSE(old.put("tls-key", "left by an earlier version"));

    // The service stops answering (as a hung or stopped daemon does): every call fails
    // within its bound, and a key is never taken for missing nor a file dropped.
    keyring.signal(SIGSTOP);
    secret::setLongestCall(std::chrono::milliseconds(300));
    auto hung = std::async(std::launch::async, [&] {
        std::vector<bool> failed;
        for (const char* name : {"acme-account", "tls-key", "acme-account"}) failed.push_back(zov::remote_tls::failed(keys.get(name)));
        return failed;
    });
    ASSERT_EQ(hung.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "a call waited past its bound";
    EXPECT_EQ(hung.get(), (std::vector<bool>{true, true, true}));
    EXPECT_EQ(korvel::testing::read_file(old.file_of("tls-key")), "left by an earlier version");
    std::string held;
    const secret::Outcome late = secret::lookup(kService, "acme-account", held);
    EXPECT_EQ(late.status, secret::Status::failed);
    EXPECT_EQ(late.why, "the Secret Service didn't answer within 300 ms");

    keyring.signal(SIGCONT);
    secret::setLongestCall(secret::kLongestCall);
    EXPECT_TRUE(korvel::testing::eventually([&] { return read(keys, "acme-account") == std::optional<std::string>("account"); }));
    EXPECT_EQ(read(keys, "tls-key"), "left by an earlier version");
    for (const char* name : {"acme-account", "tls-key", "probe"}) secret::clear(kService, std::string(name));
}

// The remote's certificate engine and LAN address follower reach the Secret Service on
// threads of their own: with the service hung, korveld's local interface still answers
// at once, and so does turning the remote off and on.
TEST_F(RemoteKeychain, KorveldAnswersItsLocalInterfaceWhileTheRemotesSecretServiceHangs) {
    const std::string kName = "abcdefghijklmnopqrstuvwxyz.remote.korvel.io";  // as enrolment names it
    testing::PrivateKeyring keyring;
    ASSERT_TRUE(korvel::testing::eventually(
        [&] { return secret::store(kService, "probe", "probe", "x").status == secret::Status::ok; }));
    secret::clear(kService, std::string("probe"));
    const fs::path data = dir.path / "data";
    const korvel::testing::EnvChanges env = {{"DBUS_SESSION_BUS_ADDRESS", testing::PrivateBus::shared().address()},
                                             {"HOME", dir.path.string()},
                                             {"KORVEL_REMOTE_ACCOUNT_URL", "http://127.0.0.1:9"}};
    const std::vector<std::pair<std::string, std::string>> json_type = {{"Content-Type", "application/json"}};
    {
        // The remote turned on, then given the enrolled name it keeps its certificate for.
        auto first = korvel::testing::DaemonProcess::start_listening(data, {"--remote", "127.0.0.1:0"}, env);
        ASSERT_TRUE(first);
        korvel::testing::HttpConnection local(first->port());
        auto on = local.exchange("POST", "/remote", json_type, R"({"enabled": true})");
        ASSERT_TRUE(on && on->status == 200) << (on ? on->body : "no answer");
        ASSERT_TRUE(first->stop());
    }
    auto saved = korvel::testing::read_file(data / "zov.json");
    ASSERT_TRUE(saved);
    nlohmann::json state = nlohmann::json::parse(*saved);
    ASSERT_TRUE(state.contains("remote")) << *saved;
    state["remote"]["hostname"] = kName;
    korvel::testing::write_file(data / "zov.json", state.dump());

    keyring.signal(SIGSTOP);
    auto daemon = korvel::testing::DaemonProcess::start_listening(data, {"--remote", "127.0.0.1:0"}, env);
    ASSERT_TRUE(daemon);
    // Every answer comes well within one Secret Service call's bound (20 s): none waits on it.
    auto answered = std::async(std::launch::async, [&] {
        std::vector<int> statuses;
        korvel::testing::HttpConnection local(daemon->port());
        for (int round = 0; round < 3; ++round) {
            for (const char* path : {"/remote", "/state"}) {
                auto reply = local.exchange("GET", path);
                statuses.push_back(reply ? reply->status : 0);
            }
            auto off = local.exchange("POST", "/remote", json_type, R"({"enabled": false})");
            statuses.push_back(off ? off->status : 0);
            auto on = local.exchange("POST", "/remote", json_type, R"({"enabled": true})");
            statuses.push_back(on ? on->status : 0);
        }
        return statuses;
    });
    ASSERT_EQ(answered.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "a local request waited";
    // Its certificate engine runs meanwhile, held up in the service.
    korvel::testing::HttpConnection local(daemon->port());
    auto remote = local.exchange("GET", "/remote");
    ASSERT_TRUE(remote && remote->status == 200);
    const nlohmann::json https = nlohmann::json::parse(remote->body)["https"];
    EXPECT_EQ(https["hostname"], kName) << remote->body;
    EXPECT_EQ(https["state"], "provisioning") << remote->body;
    EXPECT_EQ(answered.get(), std::vector<int>(12, 200));
    keyring.signal(SIGCONT);
    EXPECT_TRUE(daemon->stop());
}

}  // namespace remote_keychain_test
}  // namespace
}  // namespace korvel::app
