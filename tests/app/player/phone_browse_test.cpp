// A phone's own music: which requests belong to its own account, and its pages checked
// against this computer's catalogue (a scripted service stands for it): one question
// per page, each song once; songs not found here, or all of them while this computer is
// signed out, marked why; a failed check leaves the page as it was and says so once.
#include <gtest/gtest.h>

#include "app/player/phone_browse.h"
#include "app/runtime/virtual_executor.h"
#include "tests/app/run_task.h"

using namespace korvel::app;
using korvel::app::testing::run;

namespace {

// The title is made from the id, so "1" gives "T1". An unplayable item brings a reason of its own,
// which the check must not overwrite.
BrowseItem phoneItem(BrowseItem::Kind kind, const std::string& service, const std::string& id, bool playable = true) {
    BrowseItem out;
    out.kind = kind;
    out.service = service;
    out.id = id;
    out.title = "T" + id;
    out.playable = playable;
    if (!playable) out.why = "Not in your country.";
    return out;
}

// This computer's catalogue: plays the ids in `plays`, or fails as told.
struct Catalogue final : MusicService {
    std::set<std::string> plays;
    std::optional<std::string> region;
    // The two failures throw different exception types, and the check treats them differently:
    // signed out marks the songs, anything else leaves the page alone.
    enum class Fails { no, signedOut, otherwise } fails = Fails::no;
    // One entry per question, holding the ids in the order they were asked.
    std::vector<std::vector<std::string>> asked;
    std::string title() const override { return "TIDAL"; }
    std::optional<std::string> why() const override { return std::nullopt; }
    // Browsing and playing do nothing here; the tests put their questions through available()
    // alone.
    Task<BrowsePage> page(PlayerBrowse) override { co_return BrowsePage{}; }
    Task<void> play(QueueEntry, std::vector<QueueEntry>, bool) override { co_return; }
    Task<Availability> available(std::vector<std::string> ids) override {
        // Recorded before anything is thrown, so a question that fails is counted too.
        asked.push_back(ids);
        if (fails == Fails::signedOut) throw MusicSignedOut("TIDAL isn't signed in on this computer.");
        if (fails == Fails::otherwise) throw MusicServiceError("TIDAL couldn't be reached from this computer. Try again.");
        Availability out;
        out.region = region;
        // An id that isn't in `plays` is simply left out of the answer; its absence is what marks
        // a song as not found.
        for (const auto& id : ids)
            if (plays.count(id)) out.found.insert(id);
        co_return out;
    }
};

// Of the six items only songs "1" and "2" are candidates, and "2" stands in both sections. "3" is
// already unplayable, "4" is an album and "5" belongs to another service. Each call builds a fresh
// page, so it can also serve as the expected value.
BrowsePage twoSections() {
    BrowsePage page;
    page.title = "Mine";
    page.sections = {{"songs", "Songs",
                      {phoneItem(BrowseItem::Kind::song, "tidal", "1"), phoneItem(BrowseItem::Kind::song, "tidal", "2"),
                       phoneItem(BrowseItem::Kind::song, "tidal", "3", false), phoneItem(BrowseItem::Kind::album, "tidal", "4"),
                       phoneItem(BrowseItem::Kind::song, "apple", "5")},
                      std::nullopt},
                     {"more", "More", {phoneItem(BrowseItem::Kind::song, "tidal", "2")}, std::nullopt}};
    return page;
}

}  // namespace

TEST(PhoneBrowse, OnlyThePhonesOwnListsAreBrowsedAsThePhone) {
    struct Row {
        const char* service;
        const char* kind;
        const char* id;
        bool own;
    };
    // For playlists, albums and artists the id decides, and its meaning depends on the service.
    // "p.abc" is the phone's own on Apple Music but "pl.abc" is not, so the dot is part of the
    // prefix; "l.1" is its own album there but not on TIDAL.
    const std::vector<Row> rows = {
        {"tidal", "library-songs", "", true},        {"apple", "library-albums", "", true},
        {"tidal", "library-playlists", "", true},    {"tidal", "library-artists", "", true},
        {"tidal", "recommendations", "", true},      {"apple", "recommendations", "", true},
        {"apple", "recent", "", true},               {"tidal", "recent", "", false},
        {"tidal", "playlist", "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0", true},
        {"tidal", "playlist", "sp.123", false},      {"apple", "playlist", "p.abc", true},
        {"apple", "playlist", "pl.abc", false},      {"apple", "playlist", "sp.abc", false},
        {"tidal", "album", "l.1", false},            {"apple", "album", "l.1", true},
        {"apple", "album", "123", false},            {"apple", "artist", "r.1", true},
        {"apple", "artist", "l.1", true},            {"tidal", "artist", "r.1", false},
        {"tidal", "search", "", false},              {"apple", "charts", "", false},
        {"tidal", "link", "", false},
    };
    for (const Row& row : rows) {
        PlayerBrowse request;
        request.service = row.service;
        request.kind = row.kind;
        // An empty id in the table means that the request has none, not that it carries an empty
        // text.
        if (*row.id) request.id = row.id;
        EXPECT_EQ(PhoneBrowse::ownsKind(request), row.own) << row.service << " " << row.kind << " " << row.id;
    }
}

TEST(PhoneBrowse, APageIsCheckedOnceAndWhatThisComputerCantPlayIsMarked) {
    VirtualExecutor main;
    auto here = std::make_shared<Catalogue>();
    here->plays = {"1"};
    here->region = "no";
    // The same list collects lines through all the steps below, so a count of one after the last
    // failure also shows that the earlier steps logged nothing.
    std::vector<std::string> logged;
    auto log = [&](const std::string& line) { logged.push_back(line); };

    const BrowsePage checked = run(main, PhoneBrowse::check(twoSections(), here, "tidal", log));
    ASSERT_EQ(here->asked.size(), 1u);
    // Song "2" is on the page twice but is asked about once, and the ids keep the page's order.
    EXPECT_EQ(here->asked[0], (std::vector<std::string>{"1", "2"}));  // each playable song of the service once
    const auto& songs = checked.sections[0].items;
    EXPECT_TRUE(songs[0].playable);
    EXPECT_EQ(songs[0].why, std::nullopt);
    EXPECT_FALSE(songs[1].playable);
    // The region arrives as "no" and is shown in capitals.
    EXPECT_EQ(songs[1].why, "Not on this computer's TIDAL (NO).");
    EXPECT_EQ(songs[2].why, "Not in your country.");  // already unplayable: its own reason stays
    EXPECT_TRUE(songs[3].playable);                   // an album isn't checked
    EXPECT_TRUE(songs[4].playable);                   // another service's song isn't either
    EXPECT_EQ(checked.sections[1].items[0].why, "Not on this computer's TIDAL (NO).");  // marked wherever it is
    EXPECT_EQ(checked.title, "Mine");
    EXPECT_TRUE(logged.empty());

    // No region known: the sentence says "its country".
    here->region.reset();
    EXPECT_EQ(run(main, PhoneBrowse::check(twoSections(), here, "tidal", log)).sections[0].items[1].why,
              "Not on this computer's TIDAL (its country).");

    // Signed out here: every candidate is marked, nothing is logged.
    here->fails = Catalogue::Fails::signedOut;
    const BrowsePage out = run(main, PhoneBrowse::check(twoSections(), here, "tidal", log));
    // Song "1" is marked as well, though the catalogue plays it: signed out, there is no answer to
    // go by. The reason is the exception's own text.
    EXPECT_EQ(out.sections[0].items[0].why, "TIDAL isn't signed in on this computer.");
    EXPECT_EQ(out.sections[1].items[0].why, "TIDAL isn't signed in on this computer.");
    EXPECT_EQ(out.sections[0].items[2].why, "Not in your country.");
    EXPECT_TRUE(logged.empty());

    // Any other failure: the page as it was, one line.
    here->fails = Catalogue::Fails::otherwise;
    // Song "2", marked in the steps before, stays playable here, because a failed question says
    // nothing about any song.
    EXPECT_EQ(run(main, PhoneBrowse::check(twoSections(), here, "tidal", log)), twoSections());
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0], "korvel: couldn't check a phone's tracks against this computer's TIDAL: TIDAL couldn't be reached "
                         "from this computer. Try again.");

    // A page without candidates asks nothing.
    const std::size_t before = here->asked.size();
    // The catalogue is still set to fail, so asking about this page would add a question. The
    // count is compared with the one before, as four questions are already recorded.
    BrowsePage albums;
    albums.sections = {{"albums", "Albums", {phoneItem(BrowseItem::Kind::album, "tidal", "9")}, std::nullopt}};
    EXPECT_EQ(run(main, PhoneBrowse::check(albums, here, "tidal", log)), albums);
    EXPECT_EQ(here->asked.size(), before);
}

TEST(PhoneBrowse, AtMostTheBoundOfSongsIsAskedAboutAndTheRestStayAsTheyCame) {
    VirtualExecutor main;
    // This catalogue plays nothing, so each song that is asked about gets marked, and one still
    // playable at the end was never asked about.
    auto here = std::make_shared<Catalogue>();
    BrowsePage page;
    page.sections = {{"songs", "Songs", {}, std::nullopt}};
    // The ids all differ, so leaving out repeats can't bring the page under the bound; ten songs
    // are left over.
    for (std::size_t i = 0; i < PhoneBrowse::kMostChecked + 10; ++i)
        page.sections[0].items.push_back(phoneItem(BrowseItem::Kind::song, "tidal", std::to_string(i)));
    const BrowsePage checked = run(main, PhoneBrowse::check(page, here, "tidal", [](const std::string&) {}));
    ASSERT_EQ(here->asked.size(), 1u);
    EXPECT_EQ(here->asked[0].size(), PhoneBrowse::kMostChecked);
    // The bound is filled from the top of the page: the first song is asked about and marked, the
    // last lies past the bound and keeps its state.
    EXPECT_FALSE(checked.sections[0].items.front().playable);
    EXPECT_TRUE(checked.sections[0].items.back().playable);
}
