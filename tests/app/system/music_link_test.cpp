// Pasted music links, case by case, and a short link expanded through the safe page read
// from loopback stand-ins over TLS: a short link whose page moved to a foreign host is
// unreadable and the foreign host is never asked (it counts what it was asked).
#include <gtest/gtest.h>

#include "app/client/network.h"
#include "app/system/music_link.h"
#include "app/system/short_link.h"
#include "app/system/page_fetch.h"
#include "tests/app/account/account_service.h"
#include "tests/app/run_task.h"

namespace korvel::app {
namespace {
namespace music_link_test {

using Kind = MusicLink::Kind;
using Case = LinkError::Case;
using testing::AccountService;
using testing::ServedReply;
using testing::ServedRequest;
using Parsed = std::variant<MusicLink, Case>;

// Brings both outcomes into one value, so a row can name either a link or the reason it was
// refused. An exception other than LinkError is not expected and fails the test.
Parsed parsed(const std::string& text) {
    try {
        return MusicLink::parse(text);
    } catch (const LinkError& e) {
        return e.which;
    }
}

TEST(MusicLinks, ParseCaseByCase) {
    // A well-formed id has 22 characters; the rows below also try 21, by dropping the first, and
    // 23, by adding an "x", and both are refused.
    const std::string id = "4uLU6hMCjMI75M1A2tKUQC";
    // The first row shows what is forgiven: space around the text and capitals in the scheme, the
    // host and the word "track". The id keeps its case. A language part or "embed" may come before
    // the kind, but "embed" followed by a language is refused.
    struct Row {
        // In an Apple album link a numeric "i" picks the song: "123?i=456" is song 456, while
        // "123?i=x" falls back to album 123. The country is lowered from "US" to "us" and may be
        // absent, and "id123" reads as 123. A playlist id beginning "p." gets its own error, so
        // the user can be told more than that it is not music.
        std::string text;
        // For TIDAL a valid track wins over the album around it: "album/9/track/123" is song 123,
        // but "album/9/track/x" is album 9. A dashed playlist id is lowered, a mix id keeps its
        // case. The refused dashed id has the right length of 36 with its first dash one place
        // late, so the length alone does not pass it.
        Parsed expected;
    } rows[] = {
        {"  HTTPS://OPEN.Spotify.com/TRACK/" + id + "?si=x \n", MusicLink{MusicLink::Spotify{Kind::song, id}}},
        {"https://open.spotify.com/intl-de/album/" + id, MusicLink{MusicLink::Spotify{Kind::album, id}}},
        {"https://open.spotify.com/embed/playlist/" + id, MusicLink{MusicLink::Spotify{Kind::playlist, id}}},
        {"https://open.spotify.com/embed/intl-de/track/" + id, Case::notMusic},
        {"https://open.spotify.com/track/" + id.substr(1), Case::notMusic},
        {"https://open.spotify.com/track/" + id + "x", Case::notMusic},
        {"https://open.spotify.com/episode/" + id, Case::notMusic},
        {"spotify:track:" + id, Case::notMusic},
        {"open.spotify.com/track/" + id, Case::notMusic},
        {"https://spotify.link/AbC12x", MusicLink{MusicLink::SpotifyShort{"AbC12x"}}},
        {"https://spotify.link/AbC/12x", Case::notMusic},
        {"https://spotify.link/Ab-C", Case::notMusic},
        {"https://music.apple.com/us/album/some-name/123?i=456", MusicLink{MusicLink::Apple{Kind::song, "456", "us"}}},
        {"https://music.apple.com/us/album/some-name/123?i=x", MusicLink{MusicLink::Apple{Kind::album, "123", "us"}}},
        {"https://music.apple.com/US/album/name/id123", MusicLink{MusicLink::Apple{Kind::album, "123", "us"}}},
        {"https://music.apple.com/album/name/123", MusicLink{MusicLink::Apple{Kind::album, "123", std::nullopt}}},
        {"https://music.apple.com/us/playlist/name/pl.u-AbC_1.x",
         MusicLink{MusicLink::Apple{Kind::playlist, "pl.u-AbC_1.x", "us"}}},
        {"https://music.apple.com/us/playlist/name/pl." + std::string(62, 'a'), Case::notMusic},
        {"https://music.apple.com/us/playlist/name/p.AbC", Case::libraryPlaylist},
        {"https://music.apple.com/library/playlist/p.AbC", Case::libraryPlaylist},
        {"https://music.apple.com/us/library/albums/l.AbC", Case::notMusic},
        {"https://music.apple.com/us", Case::notMusic},
        {"https://music.apple.com/us/album", Case::notMusic},
        {"https://tidal.com/browse/track/123", MusicLink{MusicLink::Tidal{Kind::song, "123"}}},
        {"https://listen.tidal.com/album/9/track/123", MusicLink{MusicLink::Tidal{Kind::song, "123"}}},
        {"https://tidal.com/album/9/track/x", MusicLink{MusicLink::Tidal{Kind::album, "9"}}},
        {"https://tidal.com/playlist/0A1B2C3D-0000-4000-8000-00000000ABCD",
         MusicLink{MusicLink::Tidal{Kind::playlist, "0a1b2c3d-0000-4000-8000-00000000abcd"}}},
        {"https://tidal.com/mix/00ABCDEF00ABCDEF", MusicLink{MusicLink::Tidal{Kind::playlist, "00ABCDEF00ABCDEF"}}},
        {"https://tidal.com/playlist/0a1b2c3d0-000-4000-8000-00000000abcd", Case::notMusic},
        {"https://example.com/track/123", Case::notMusic},
    };
    for (const Row& row : rows) EXPECT_EQ(parsed(row.text), row.expected) << row.text;
    // The four checks pin both ends of the range: 16 and 40 characters are accepted, 15 and 41 are
    // not, and letters of either case count.
    EXPECT_TRUE(MusicLink::isTidalPlaylistID(std::string(16, 'a')));
    EXPECT_TRUE(MusicLink::isTidalPlaylistID(std::string(40, 'F')));
    EXPECT_FALSE(MusicLink::isTidalPlaylistID(std::string(15, 'a')));
    EXPECT_FALSE(MusicLink::isTidalPlaylistID(std::string(41, 'a')));
    EXPECT_EQ(LinkError(Case::notOnMac, "tidal").what(), std::string("This computer doesn't play TIDAL, so it can't open that playlist."));
    EXPECT_EQ(LinkError(Case::notOnMac, "apple").what(),
              std::string("This computer doesn't play Apple Music, so it can't open that playlist."));
}

struct ShortLinks : ::testing::Test {
    VirtualExecutor main;
    AccountService service{true};   // the short links' host, and the player's
    // Set up like the service, so that a request reaching it would be counted; the test relies on
    // that count staying empty.
    AccountService foreign{true};
    PagePolicy policy;
    void SetUp() override {
        // Hosts are compared by name. "localhost" leads to the same machine but is not listed, so
        // it can play the foreign host without leaving loopback.
        policy.hosts = {"127.0.0.1"};
        // The servers' certificates come from the tests' own authority, which the system's roots
        // don't include; without this line the TLS connection would fail before any page is read.
        policy.trustedRootsPem = AccountService::authorityPem();
    }
    Parsed expand(const std::string& code) {
        // The reader borrows the fixture's policy and is itself a local, which holds because run
        // finishes the expansion before this function returns.
        PageReader read = [this](std::string url) { return fetchPage(std::move(url), policy, qtTransport); };
        try {
            return testing::run(main, expandShortLink({code}, read, service.base() + "s/"));
        } catch (const LinkError& e) {
            return e.which;
        }
    }
};

TEST_F(ShortLinks, AreFollowedOnTheServiceAndNeverToAForeignHost) {
    const std::string id = "4uLU6hMCjMI75M1A2tKUQC";
    const std::string foreignBase = "https://localhost:" + foreign.base().substr(foreign.base().rfind(':') + 1);
    service.route("GET s/moved", [&](const ServedRequest&) {
        return ServedReply{301, "", {{"Location", foreignBase + "track/" + id}}};
    });
    // A page that names the player link in its body, as the short links' pages do.
    service.route("GET s/page", [&](const ServedRequest&) {
        return ServedReply{200, "<a href=\"https://open.spotify.com/track/" + id + "?si=1\">Open</a>", {}};
    });
    // A page that was read properly but names no player link ends in the same error as a refused
    // redirect.
    service.route("GET s/empty", [&](const ServedRequest&) { return ServedReply{200, "<p>nothing</p>", {}}; });
    EXPECT_EQ(expand("moved"), Parsed(Case::unreadable));
    // Must be checked after the expansion above. The error alone would also fit a foreign page
    // that was fetched and then rejected; the empty list rules that out.
    EXPECT_TRUE(foreign.requests().empty());
    EXPECT_EQ(expand("page"), Parsed(MusicLink{MusicLink::Spotify{Kind::song, id}}));
    EXPECT_EQ(expand("empty"), Parsed(Case::unreadable));
    EXPECT_EQ(service.routes(), (std::vector<std::string>{"GET s/moved", "GET s/page", "GET s/empty"}));
}

}  // namespace music_link_test
}  // namespace
}  // namespace korvel::app
