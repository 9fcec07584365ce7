// A player's artwork fetched from the web address it gives, against a loopback server:
// only a picture answered at that address counts; a redirect is not followed, and an
// answer other than 200 is no picture.

#include <gtest/gtest.h>

#include "platform/media/artwork.h"
#include "tests/zov/autoeq/fixture_server.h"

namespace korvel::platform::media {
namespace {

const std::string kPng("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);

TEST(MediaArtwork, OnlyAPictureAnsweredAtTheGivenAddressCounts) {
    zov::testing::FixtureServer server;
    server.put("/cover.png", kPng);
    server.put("/moved.png", zov::testing::Reply{302, "<p>moved</p>", {{"Location", server.base() + "/cover.png"}}, {}});
    server.put("/gone.png", zov::testing::Reply{204, "", {}, {}});

    std::string why;
    auto direct = fetch_artwork(server.base() + "/cover.png", &why);
    ASSERT_TRUE(direct) << why;
    EXPECT_EQ(direct->mime, "image/png");
    EXPECT_EQ(direct->bytes, kPng);
    EXPECT_EQ(server.hits("/cover.png"), 1);

    const struct {
        const char* path;
        const char* why;
    } refused[] = {{"/moved.png", "the artwork address answered 302"}, {"/gone.png", "the artwork address answered 204"}};
    for (const auto& one : refused) {
        SCOPED_TRACE(one.path);
        why.clear();
        EXPECT_FALSE(fetch_artwork(server.base() + one.path, &why));
        EXPECT_EQ(why, one.why);
    }
    // The redirect's target was never asked.
    EXPECT_EQ(server.hits("/cover.png"), 1);
}

}  // namespace
}  // namespace korvel::platform::media
