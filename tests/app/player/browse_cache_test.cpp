// The browse page cache: its keys, how long a page lives by its kind, the page that makes
// room when it is full, and forgetting one phone's pages only.
#include <gtest/gtest.h>

#include "app/player/browse_cache.h"

using namespace korvel::app;
using namespace std::chrono_literals;

namespace {

BrowsePage titled(std::string title) {
    BrowsePage page;
    page.title = std::move(title);
    return page;
}

// Leaving out the last argument makes a request that belongs to no phone, so its key ends in an
// empty field.
PlayerBrowse request(std::string kind, std::optional<std::string> as = std::nullopt) {
    PlayerBrowse r;
    r.service = "tidal";
    r.kind = std::move(kind);
    r.as = std::move(as);
    return r;
}

}  // namespace

TEST(BrowseCache, KeysNameEveryFieldAndThePhoneLast) {
    PlayerBrowse full = request("song", "0123456789abcdef");
    full.id = "5";
    full.q = "x";
    full.offset = 0;
    full.ids = std::vector<std::string>{"1", "2"};
    EXPECT_EQ(BrowseCache::key(full), "tidal|song|5|x|0|1,2|0123456789abcdef");
    // Unset fields still keep their separators, so a value can't slide into its neighbour's place:
    // an unset offset is blank, while the offset 0 above is written as "0".
    EXPECT_EQ(BrowseCache::key(request("charts")), "tidal|charts|||||");
}

TEST(BrowseCache, PagesLiveByTheirKindAndTheFirstToExpireMakesRoom) {
    const BrowseCache::Clock::time_point t0{};
    struct Row {
        const char* kind;
        std::chrono::seconds life;
    };
    for (const Row& row : {Row{"search", 60s}, Row{"suggest", 60s}, Row{"library-songs", 60s}, Row{"album", 600s},
                           Row{"recommendations", 600s}}) {
        BrowseCache cache;
        cache.keep(titled(row.kind), "k", row.kind, t0);
        // A page's life excludes its last instant: a search page is there at 59 s and gone at 60
        // s.
        EXPECT_TRUE(cache.page("k", t0 + row.life - 1s)) << row.kind;
        EXPECT_FALSE(cache.page("k", t0 + row.life)) << row.kind;
    }
    BrowseCache cache;
    cache.keep(titled("short"), "short", "search", t0);
    // Counting from 1 leaves a slot for "short", so the cache is exactly full with nothing evicted
    // yet.
    for (std::size_t i = 1; i < BrowseCache::capacity; ++i) cache.keep(titled("a"), "a" + std::to_string(i), "album", t0);
    ASSERT_EQ(cache.size(), BrowseCache::capacity);
    // Nothing has expired at 1 s, so a live page must go: "short" ends at 60 s, the albums at 600
    // s.
    cache.keep(titled("new"), "new", "album", t0 + 1s);
    EXPECT_EQ(cache.size(), BrowseCache::capacity);
    EXPECT_FALSE(cache.page("short", t0 + 1s));
    EXPECT_TRUE(cache.page("new", t0 + 1s));
    // Expired pages go before anything live does.
    cache.keep(titled("later"), "later", "album", t0 + 700s);
    // By 700 s the albums (600 s) and "new" (601 s) have run out, leaving "later" alone.
    EXPECT_EQ(cache.size(), 1u);
}

TEST(BrowseCache, ForgettingAPhoneLeavesOtherPhonesAndTheCatalogue) {
    const BrowseCache::Clock::time_point t0{};
    BrowseCache cache;
    const std::string mine = BrowseCache::key(request("library-songs", "00000000000000ab"));
    // This phone is "1" followed by the whole of the first one, so matching a key's ending without
    // its separator would forget it too.
    const std::string longer = BrowseCache::key(request("library-songs", "100000000000000ab"));
    const std::string catalogue = BrowseCache::key(request("album"));
    for (const auto& key : {mine, longer, catalogue}) cache.keep(titled(key), key, "album", t0);
    cache.forget("00000000000000ab");
    EXPECT_FALSE(cache.page(mine, t0));
    EXPECT_TRUE(cache.page(longer, t0));
    EXPECT_TRUE(cache.page(catalogue, t0));
    // The catalogue key's phone field is empty, yet an empty phone must not match it: both
    // remaining pages stay.
    cache.forget("");
    EXPECT_EQ(cache.size(), 2u);
}
