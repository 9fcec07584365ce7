// The download routine against a real loopback server: what is taken, and the one
// sentence for each way a download fails.

#include "zov/autoeq/download.h"

#include <gtest/gtest.h>

#include "tests/zov/autoeq/fixture_server.h"

namespace zov::import {
namespace {
namespace download_test {

using testing::FixtureServer;
using testing::Reply;

// A success reads as "(body)", so a test that expected a failure shows a plain mismatch instead of
// throwing from std::get.
std::string failure_of(const std::variant<std::string, DownloadFailure>& result) {
    return std::holds_alternative<DownloadFailure>(result) ? std::get<DownloadFailure>(result).sentence : "(body)";
}

// The limit is inclusive: 100 bytes pass with a limit of 100, and the next test refuses 101. The
// second body shows that multi-byte UTF-8 arrives unchanged.
TEST(Download, TakesABodyOfUpToTheLimitAndNamesItself) {
    FixtureServer server;
    server.put("/exact", std::string(100, 'x'));
    server.put("/accents", "Kàto ✓");
    auto exact = download(server.base() + "/exact", 100, Agent{});
    ASSERT_TRUE(std::holds_alternative<std::string>(exact)) << failure_of(exact);
    EXPECT_EQ(std::get<std::string>(exact), std::string(100, 'x'));
    EXPECT_EQ(server.user_agent(), "korvel-zov");
    auto accents = download(server.base() + "/accents", 100, Agent{});
    ASSERT_TRUE(std::holds_alternative<std::string>(accents)) << failure_of(accents);
    EXPECT_EQ(std::get<std::string>(accents), "Kàto ✓");
}

TEST(Download, EachFailureIsOneSentence) {
    FixtureServer server;
    server.put("/missing", Reply{404, "a page that must not be read", {}, {}});
    server.put("/moved", Reply{302, "", {{"Location", "/results/target"}}, {}});
    server.put("/target", "the redirect's target");
    server.put("/over", std::string(101, 'x'));
    // The byte e9 opens a three-byte sequence in UTF-8, and here the body ends right after it, so
    // the text is invalid.
    server.put("/latin1", "Caf\xe9");
    server.put("/teapot", Reply{418, "", {}, {}});
    const struct {
        std::string path, sentence;
    } cases[] = {
        {"/missing", "AutoEq download: HTTP 404 Not Found"},
        {"/moved", "AutoEq download: HTTP 302 Found"},
        {"/over", "AutoEq download: the body is over 100 bytes"},
        {"/latin1", "AutoEq download: the body is not UTF-8 text"},
        {"/teapot", "AutoEq download: HTTP 418"},
    };
    // The limit of 100 applies to each address, but just "/over" exceeds it. The 418 answer gives
    // its number without a phrase, unlike 404 and 302.
    for (const auto& c : cases) EXPECT_EQ(failure_of(download(server.base() + c.path, 100, Agent{})), c.sentence);
    EXPECT_EQ(server.hits("/target"), 0) << "a redirect is not followed";

    // A body sent without its length, over the limit by one byte.
    server.put("/unsized", Reply{200, std::string(101, 'y'), {}, {}, false});
    // With no length announced, the limit can't be judged from the headers and has to be applied
    // to the bytes as they come in.
    EXPECT_EQ(failure_of(download(server.base() + "/unsized", 100, Agent{})),
              "AutoEq download: the body is over 100 bytes");
}

TEST(Download, ABodyThatStallsFailsAtTheTimeLimit) {
    FixtureServer server;
    server.put("/stall", Reply{200, std::string(1000, 'x'), {}, 10});
    Agent quick;
    // A short limit keeps the test quick.
    quick.time_limit = std::chrono::milliseconds(300);
    // The size limit of 2000 is above the 1000-byte body, so it can't be what ends this download.
    const std::string sentence = failure_of(download(server.base() + "/stall", 2000, quick));
    EXPECT_EQ(sentence.rfind("AutoEq download: ", 0), 0u) << sentence;
    EXPECT_EQ(sentence, "AutoEq download: the server took too long to answer. Try again in a moment.");
}

TEST(Download, ANetworkOutOfReachIsSaidInTheUsersWords) {
    // A server that has gone: its port refuses.
    std::string gone;
    {
        // The server lives just for this block. Its address is copied out first, and the port is
        // closed by the time the download starts.
        FixtureServer server;
        gone = server.base() + "/results/INDEX.md";
    }
    Agent bounded;
    // An upper bound of five seconds, in case a refusal or a failed lookup is slow to come back.
    bounded.time_limit = std::chrono::milliseconds(5000);
    EXPECT_EQ(failure_of(download(gone, 100, bounded)),
              "AutoEq download: the server can't be reached. Check that this computer is online, then try again.");
    // A name that never resolves, as no name does on a computer that is offline.
    EXPECT_EQ(failure_of(download("https://autoeq.invalid/results/INDEX.md", 100, bounded)),
              "AutoEq download: this computer seems to be offline. Check its internet connection, then try again.");
}

TEST(Download, PlainHttpOnlyToALoopbackAddress) {
    // Refused before any connection: no network is needed.
    for (const std::string address : {"http://example.invalid/results/INDEX.md",
                                      "http://127.0.0.1@example.invalid/results/INDEX.md",
                                      "ftp://127.0.0.1/results/INDEX.md"}) {
        const std::string sentence = failure_of(download(address, 100, Agent{}));
        EXPECT_EQ(sentence.rfind("AutoEq download: ", 0), 0u) << address;
        // The first letter is left out so that both "Not supported" and "not supported" match.
        EXPECT_NE(sentence.find("ot supported"), std::string::npos) << address << ": " << sentence;
    }
    // These are turned down with a fixed sentence of their own: the first has no scheme, and the
    // second has no host between its slashes.
    for (const std::string address : {"not an address", "file:///etc/passwd"})
        EXPECT_EQ(failure_of(download(address, 100, Agent{})), "AutoEq download: bad address") << address;
}

}  // namespace download_test
}  // namespace
}  // namespace zov::import
