// The pictures the daemon fetches for the phone page, against a real loopback server:
// only addresses a search or browse answer gave, only pictures by their own bytes,
// never through a redirect, within the size, the number kept and the fetches at once.

#include "base/json.h"
#include "zov/playback/streaming/pictures.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "tests/zov/autoeq/fixture_server.h"

namespace zov::streaming {
namespace {
namespace pictures_test {

using zov::testing::FixtureServer;
using zov::testing::Reply;
namespace json = korvel::json;

const std::string kPng = std::string("\x89PNG\r\n\x1A\n", 8) + std::string(40, '\x01');
const std::string kJpeg = std::string("\xFF\xD8\xFF\xE0", 4) + std::string(40, '\x02');

// A browse page listing `addresses` as its artwork and its items'.
json::Value page(const std::vector<std::string>& addresses) {
    json::Value items = json::Value::array();
    for (std::size_t i = 1; i < addresses.size(); ++i) items.push_back({{"kind", "album"}, {"artwork", addresses[i]}});
    return {{"title", "Band"}, {"artwork", addresses.empty() ? json::Value(nullptr) : json::Value(addresses[0])},
            {"sections", json::Value::array({{{"id", "albums"}, {"items", items}}})}};
}

std::string refusal(const std::variant<Picture, StatusText>& got) {
    if (const auto* r = std::get_if<StatusText>(&got)) return std::to_string(r->status) + " " + r->text;
    return "picture";
}

TEST(Pictures, FetchesOnlyWhatAnAnswerGaveAndOnlyPicturesByTheirOwnBytes) {
    FixtureServer server;
    // A picture that calls itself a page is still a picture; a page that calls itself a
    // picture is not.
    server.put("/art.png", Reply{200, kPng, {{"Content-Type", "text/html"}}, {}});
    server.put("/song.jpg", kJpeg);
    server.put("/page.png", Reply{200, "<script>alert(1)</script>", {{"Content-Type", "image/png"}}, {}});
    server.put("/moved.png", Reply{302, "", {{"Location", "/results/art.png"}}, {}});
    server.put("/big.png", kPng + std::string(Pictures::kMaxBytes, '\x03'));
    server.put("/never.png", kPng);
    Pictures pictures;
    const std::string base = server.base();
    pictures.note(page({base + "/art.png", base + "/page.png", base + "/moved.png", base + "/big.png", "file:///etc/passwd",
                        "javascript:alert(1)"}));
    // A search's songs carry pictures too.
    pictures.note(json::Value{{"songs", json::Value::array({{{"id", "1"}, {"artwork", base + "/song.jpg"}}})}});
    const struct {
        std::string address;
        std::string outcome;
        std::string type;
    } cases[] = {
        {base + "/art.png", "picture", "image/png"},
        {base + "/song.jpg", "picture", "image/jpeg"},
        {base + "/page.png", "502 the picture couldn't be fetched: it isn't a picture", ""},
        {base + "/moved.png", "502 the picture couldn't be fetched: HTTP 302 Found", ""},
        {base + "/big.png", "502 the picture couldn't be fetched: the body is over 1048576 bytes", ""},
        {base + "/never.png", "404 that picture isn't one the computer's player gave", ""},
        {"file:///etc/passwd", "404 that picture isn't one the computer's player gave", ""},
        {"javascript:alert(1)", "404 that picture isn't one the computer's player gave", ""},
    };
    for (const auto& c : cases) {
        const auto got = pictures.get(c.address);
        EXPECT_EQ(refusal(got), c.outcome) << c.address;
        if (const auto* picture = std::get_if<Picture>(&got)) {
            EXPECT_EQ(picture->type, c.type) << c.address;
        }
    }
    EXPECT_EQ(std::get<Picture>(pictures.get(base + "/art.png")).bytes, kPng);
    // Kept once fetched; a redirect's target and an unlisted address never asked.
    EXPECT_EQ(server.hits("/art.png"), 1);
    EXPECT_EQ(server.hits("/never.png"), 0);
}

TEST(Pictures, KeepsAndRemembersOnlyWhatItsBoundsHold) {
    FixtureServer server;
    const std::string base = server.base();
    std::vector<std::string> many;
    for (std::size_t i = 0; i <= Pictures::kMostKept; ++i) {
        server.put("/p" + std::to_string(i), kPng);
        many.push_back(base + "/p" + std::to_string(i));
    }
    Pictures pictures;
    pictures.note(page(many));
    for (const auto& address : many) ASSERT_EQ(refusal(pictures.get(address)), "picture") << address;
    // One more than are kept: the first was let go and is fetched again; the last was not.
    EXPECT_EQ(refusal(pictures.get(many.back())), "picture");
    EXPECT_EQ(server.hits("/p" + std::to_string(Pictures::kMostKept)), 1);
    EXPECT_EQ(refusal(pictures.get(many.front())), "picture");
    EXPECT_EQ(server.hits("/p0"), 2);

    // Addresses past the number remembered push out the oldest.
    std::vector<std::string> crowd;
    for (std::size_t i = 0; i < Pictures::kMostKnown; ++i) crowd.push_back(base + "/other" + std::to_string(i));
    pictures.note(page(crowd));
    EXPECT_EQ(refusal(pictures.get(many.front())), "404 that picture isn't one the computer's player gave");
    EXPECT_EQ(server.hits("/p0"), 2);
    // Large pictures: no more are kept than fit the bytes kept, the oldest going first.
    std::vector<std::string> large;
    const std::size_t fit = Pictures::kMostKeptBytes / (Pictures::kMaxBytes - 64);
    for (std::size_t i = 0; i <= fit; ++i) {
        server.put("/large" + std::to_string(i), kPng + std::string(Pictures::kMaxBytes - 64 - kPng.size(), '\x04'));
        large.push_back(base + "/large" + std::to_string(i));
    }
    pictures.note(page(large));
    for (const auto& address : large) ASSERT_EQ(refusal(pictures.get(address)), "picture") << address;
    EXPECT_EQ(refusal(pictures.get(large.back())), "picture");
    EXPECT_EQ(server.hits("/large" + std::to_string(fit)), 1);
    EXPECT_EQ(refusal(pictures.get(large.front())), "picture");
    EXPECT_EQ(server.hits("/large0"), 2);
    // An address too long to remember is never fetched.
    const std::string tall = base + "/" + std::string(Pictures::kMaxAddress, 'a');
    pictures.note(page({tall}));
    EXPECT_EQ(refusal(pictures.get(tall)), "404 that picture isn't one the computer's player gave");
}

TEST(Pictures, AtMostFourFetchesRunAtOnce) {
    FixtureServer server;
    const std::string base = server.base();
    std::vector<std::string> slow;
    for (int i = 0; i < 5; ++i) {
        server.put("/slow" + std::to_string(i), kPng);
        server.hold("/slow" + std::to_string(i));
        slow.push_back(base + "/slow" + std::to_string(i));
    }
    Pictures pictures;
    pictures.note(page(slow));
    std::vector<std::thread> waiting;
    std::vector<std::string> outcomes(Pictures::kMostFetching);
    for (std::size_t i = 0; i < Pictures::kMostFetching; ++i)
        waiting.emplace_back([&, i] { outcomes[i] = refusal(pictures.get(slow[i])); });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (server.waiting() < static_cast<int>(Pictures::kMostFetching) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(server.waiting(), static_cast<int>(Pictures::kMostFetching));
    EXPECT_EQ(refusal(pictures.get(slow[4])), "503 busy fetching other pictures: try again");
    EXPECT_EQ(server.hits("/slow4"), 0);
    server.release();
    for (auto& t : waiting) t.join();
    for (const auto& outcome : outcomes) EXPECT_EQ(outcome, "picture");
    EXPECT_EQ(refusal(pictures.get(slow[4])), "picture");
}

}  // namespace pictures_test
}  // namespace
}  // namespace zov::streaming
