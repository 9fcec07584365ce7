// The Auto Presets window's list, search and add sheet on plain values: names and their
// order, the search's groups and limits, the candidates of typed text, the sheet's choice,
// preset fall-back and commit; and the record of music seen playing that feeds them.
#include <gtest/gtest.h>

#include "app/store/seen_music.h"
#include "app/ui/auto_presets/auto_presets_model.h"

using namespace korvel::app;
using namespace korvel::app::ui;
namespace L = AutoPresetsList;
using std::chrono::system_clock;

namespace {

// The optional arguments come in pairs, the shown name before its key: artist name, artist key,
// album name, album key. The service is "apple" whatever the track key says.
SeenTrack seen(std::string title, std::optional<std::string> track, std::optional<std::string> artistName = {},
               std::optional<std::string> artist = {}, std::optional<std::string> albumName = {},
               std::optional<std::string> album = {}, std::optional<bool> compilation = {}) {
    SeenTrack t;
    t.service = "apple";
    t.title = std::move(title);
    t.track = std::move(track);
    t.artistName = std::move(artistName);
    t.artist = std::move(artist);
    t.albumName = std::move(albumName);
    t.album = std::move(album);
    t.compilation = compilation;
    return t;
}

// A source over plain values the test changes.
struct Values final : AutoPresetsSource {
    // Empty optional rules stand for a moment when the source has none to give, which differs from
    // a rule set with no entries.
    std::optional<ContextEQSettings> rules = ContextEQSettings{};
    PresetList listed = std::vector<Preset>{Preset{.id = "warm", .name = "Warm"}, Preset{.id = "flat", .name = "Flat"}};
    std::vector<SeenTrack> seen;
    std::string selected = "flat";
    bool available = true;
    // Assignments are only recorded here and do not change `rules`, so a test that wants to see
    // the new row must add the rule itself.
    std::vector<std::tuple<ContextScope, std::string, std::optional<std::string>>> assigned;

    std::optional<ContextEQSettings> autoPresetRules() override { return rules; }
    const PresetList& presets() override { return listed; }
    std::vector<SeenTrack> seenRows() override { return seen; }
    std::string selectedID() override { return selected; }
    bool contextEQAvailable() override { return available; }
    std::optional<AppMessage> contextAssignmentNote() override { return std::nullopt; }
    std::optional<AppMessage> lastError() override { return std::nullopt; }
    void assignContext(ContextScope scope, const std::string& key, std::optional<std::string> preset) override {
        assigned.emplace_back(scope, key, std::move(preset));
    }
    // The view refers to this object, which is how a model sees fields changed after it was built.
    // Declare the Values before the model so that it outlives it.
    HeldView<AutoPresetsSource> source() { return {*this, nullptr}; }
};

std::vector<std::string> titles(const std::vector<L::Row>& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows) out.push_back(r.label.title);
    return out;
}
// The scope word in front lets one comparison check the group of a result as well as its name and
// place.
std::vector<std::string> names(const std::vector<L::Found>& found) {
    std::vector<std::string> out;
    for (const auto& f : found) out.push_back(L::scopeWord(f.scope) + " " + f.name);
    return out;
}

}  // namespace

TEST(AutoPresetsList, RowsAreNamedFromTypedTextThenTheNewestSightingAndUnnamedOnesSayWhereTheyCameFrom) {
    ContextEQSettings rules;
    // Rules map a music key to a preset id. No preset has the id "gone", so the "music:5" row
    // later shows no preset name.
    rules.tracks = {{"apple:1", "warm"}, {"tidal:9", "warm"}, {"music:5", "gone"}, {"name:zed", "flat"}};
    // The key "name:" holds an empty name. Its row still counts as named, so it sorts first with
    // an empty title instead of joining the unnamed rows.
    rules.albums = {{"apple-album:2", "flat"}, {"name:", "warm"}};
    // Nothing typed or seen names "name:eclair", so its title is the text of the key itself,
    // "eclair". "deezer-artist:4" has no such text and its service has no wording of its own,
    // hence "An artist".
    rules.artists = {{"name:eclair", "warm"}, {"deezer-artist:4", "warm"}};
    // Both sightings share the track and album keys, and the newest stands first, so its title and
    // album name win over "Old Title" and "Old Album".
    std::vector<SeenTrack> history = {seen("\u00c9clair", "apple:1", "Band", {}, "Album Two", "apple-album:2"),
                                      seen("Old Title", "apple:1", {}, {}, "Old Album", "apple-album:2")};
    // The typed spelling is kept apart from the rule, whose folded key could only give back "zed".
    L::Typed typed{{ContextScope::track, {{"name:zed", "Zed As Typed"}}}};
    const auto rows = L::rows(rules, std::vector<Preset>{Preset{.id = "warm", .name = "Warm"}, Preset{.id = "flat", .name = "Flat"},
                                      Preset{.id = "warm", .name = "Second Warm"}},
                              history, typed);
    // Named first by folded title ("" < "album two" < "eclair" (track, then artist) < "zed"),
    // then the unnamed by scope and key.
    EXPECT_EQ(titles(rows), (std::vector<std::string>{"", "Album Two", "\u00c9clair", "eclair", "Zed As Typed",
                                                      "A track in the Music app", "A TIDAL track", "An artist"}));
    EXPECT_EQ(rows[2].label.detail, "Track");
    EXPECT_EQ(rows[3].label.detail, "Artist \u00b7 matched by name, may match others");
    EXPECT_EQ(rows[3].presetName, "Warm");  // the first of two presets with one id
    EXPECT_EQ(rows[5].presetName, std::nullopt);
    EXPECT_FALSE(rows[5].label.named);
    EXPECT_EQ(rows[5].label.detail, "Not played on this computer, so its name isn't known here");
    // A row's id is its scope and key joined by the unit separator. The literal is split because a
    // hex escape takes in every hex digit after it, and the "a" of "apple" is one.
    EXPECT_EQ(rows[2].id(), std::string("track\x1f") + "apple:1");

    const std::vector<std::tuple<ContextScope, L::Service, std::string>> unknown = {
        {ContextScope::track, L::Service::appleMusic, "An Apple Music track"},
        {ContextScope::track, L::Service::other, "A track"},
        {ContextScope::album, L::Service::tidal, "A TIDAL album"},
        {ContextScope::album, L::Service::musicLibrary, "An album"},
        {ContextScope::artist, L::Service::appleMusic, "An Apple Music artist"},
    };
    for (const auto& [scope, service, title] : unknown) EXPECT_EQ(L::unknown(scope, service), title);
    EXPECT_EQ(L::service("apple-album:1"), L::Service::appleMusic);
    EXPECT_EQ(L::service("music:12"), L::Service::musicLibrary);
    // The service word must match whole: "musicbrainz" begins with "music" and is still another
    // service.
    EXPECT_EQ(L::service("musicbrainz:1"), L::Service::other);
    EXPECT_EQ(L::service("tidal"), L::Service::tidal);
}

TEST(AutoPresetsList, SearchOffersArtistsThenAlbumsThenTracksPrefixMatchesFirstAndAtMostEight) {
    // Rows stand newest first, as in the record of seen music.
    std::vector<SeenTrack> history = {
        seen("Someone Else's Song", "apple:3", "Someone Else", "apple-artist:3"),
        seen("Tide", "apple:2", "Onerous Tide", "apple-artist:2", "Caf\u00e9 Nights", "apple-album:2"),
        seen("Newer Tide", "apple:4", "Onerous Tide", "apple-artist:2"),  // the key again
        seen("Mixed", "apple:5", "Mixer", "apple-artist:5", "Hits", "apple-album:5", true),
    };
    const L::Index index(history);
    // Case is folded, and a match at the start of a name beats one inside it: "Onerous Tide" comes
    // before the more recently seen "Someone Else". Its two sightings share a key and give one
    // result. Tracks match by title, so "Tide" is not found through its artist.
    EXPECT_EQ(names(L::search("ONE", index)),
              (std::vector<std::string>{"artist Onerous Tide", "artist Someone Else", "track Someone Else's Song"}));
    EXPECT_EQ(names(L::search("cafe", index)), (std::vector<std::string>{"album Caf\u00e9 Nights"}));
    EXPECT_TRUE(L::search("  ", index).empty());
    // A compilation gives no artist, an album without one and a track with its artist.
    const auto mixed = L::search("mix", index);
    EXPECT_EQ(names(mixed), (std::vector<std::string>{"track Mixed"}));
    EXPECT_EQ(mixed[0].kind(), "Track \u00b7 Mixer");
    EXPECT_EQ(L::search("hits", index)[0].kind(), "Album");

    std::vector<SeenTrack> many;
    // Twenty artists and twenty tracks match "tune". The limit applies across the groups together,
    // so the artists, who come first, take every place.
    for (int i = 0; i < 20; ++i)
        many.push_back(seen("Tune " + std::to_string(i), "apple:t" + std::to_string(i), "Tune Band " + std::to_string(i),
                            "apple-artist:" + std::to_string(i)));
    const auto found = L::search("tune", L::Index(many));
    ASSERT_EQ(found.size(), L::searchLimit);
    for (const auto& f : found) EXPECT_EQ(f.scope, ContextScope::artist);
}

TEST(AutoPresetsList, TypedTextMatchesByTheDaemonsNameKeys) {
    // The candidates come in the order artist, album, track. The artist key drops the "feat."
    // part, while the other two keep it; the shown name loses only the outer spaces.
    const auto typed = L::typedNames("  Some Band feat. Guest ");
    ASSERT_EQ(typed.size(), 3u);
    EXPECT_EQ(typed[0].key, "name:some band");
    EXPECT_EQ(typed[1].key, "name:some band feat. guest");
    EXPECT_EQ(typed[2].key, "name:some band feat. guest");
    EXPECT_EQ(typed[0].name, "Some Band feat. Guest");
    EXPECT_EQ(L::Found::use(ContextScope::artist, typed[0].name), "Use \"Some Band feat. Guest\" as an artist name");
    EXPECT_EQ(typed[0].kind(), "Matched by name. May match others with this name.");
    // Full-width letters and a decomposed accent fold as the daemon folds them.
    EXPECT_EQ(L::typedNames("\uff30remie\u0300re")[2].key, "name:premi\u00e8re");
    EXPECT_TRUE(L::typedNames(" \t ").empty());
    EXPECT_EQ(L::typedNames("(feat. X)").size(), 2u);  // nothing is left of an artist
}

TEST(AutoPresetsModel, TheSheetChoosesMovesFallsBackAndCommitsTypedNames) {
    Values v;
    // This history offers one artist result for "ban", and the track "Blue" does not match.
    v.seen = {seen("Blue", "apple:1", "Band", "apple-artist:1")};
    v.rules->artists = {{"apple-artist:1", "gone"}};
    AutoPresetsModel model(v.source());
    // The model is already built, so add() has to ask the source again at the time of the call.
    v.available = false;
    model.add();
    EXPECT_FALSE(model.adding.peek());
    EXPECT_EQ(model.why(), "Auto presets is off, so you can't add or remove one.");
    v.available = true;
    model.add();
    // The reference is good only while the sheet is open. The commit that closes it comes near the
    // end, and the sheet is not used after that.
    AddAutoPreset& sheet = *model.adding.peek();
    EXPECT_EQ(sheet.preset(), "flat");  // the selected one
    EXPECT_FALSE(sheet.canAdd());
    model.commit();  // nothing chosen: stays open
    EXPECT_TRUE(model.adding.peek());

    sheet.setQuery("ban");
    // The sheet now lists four rows: the artist Band, then the typed text as artist, album and
    // track. Only the first is counted as a result.
    EXPECT_EQ(sheet.announcement(), "1 result");
    // With nothing chosen, a step back starts from the end of the list.
    sheet.move(-1);  // the last: the typed track name
    EXPECT_EQ(sheet.chosenID(), std::string("track\x1fname:ban"));
    // The choice is already on the last row; moving on stays there and does not wrap to the top.
    sheet.move(1);
    EXPECT_EQ(sheet.chosenID(), std::string("track\x1fname:ban"));
    // From the fourth row, three steps back reach the first, the artist found in the history.
    sheet.move(-3);
    EXPECT_EQ(sheet.chosenID(), std::string("artist\x1f") + "apple-artist:1");
    EXPECT_EQ(sheet.replacing(), "");  // its rule's preset is gone
    sheet.setQuery("ban");
    EXPECT_TRUE(sheet.chosenID());  // the same text keeps the choice
    sheet.setQuery("band");
    EXPECT_FALSE(sheet.chosenID());
    // A typed candidate equal to a result is listed once, as the result.
    v.seen = {seen("Solo", "apple:9", "Band", "name:band")};
    EXPECT_EQ(names(sheet.rows()), (std::vector<std::string>{"artist Band", "album band", "track band"}));

    sheet.setPreset("warm");
    // The sheet falls back to "flat", which is both the selected preset and still in the list, and
    // says so until a preset is chosen again.
    v.listed = v.listed.without("warm");  // deleted while the sheet is open
    EXPECT_EQ(sheet.using_(), "flat");
    EXPECT_EQ(sheet.presetGone(), "The preset you chose was deleted. Flat is chosen now.");
    sheet.setPreset("flat");
    EXPECT_FALSE(sheet.presetGone());

    sheet.setQuery("New Name");
    // No result matches this text, so the rows are the three typed candidates, and the first step
    // from no choice lands on the artist.
    sheet.move(1);  // the typed artist name
    model.commit();
    EXPECT_FALSE(model.adding.peek());
    // A single entry also shows that the earlier commit, with nothing chosen, assigned nothing.
    ASSERT_EQ(v.assigned.size(), 1u);
    EXPECT_EQ(v.assigned[0], std::make_tuple(ContextScope::artist, std::string("name:new name"), std::optional<std::string>("flat")));
    v.rules->artists["name:new name"] = "flat";
    // The model remembers the spelling typed in the sheet; the key alone would give "new name".
    // The other rule lost its name when the history was replaced, as no sighting carries
    // "apple-artist:1" any more.
    EXPECT_EQ(titles(model.rows()), (std::vector<std::string>{"New Name", "An Apple Music artist"}));
    // Without rules the list keeps the last it saw.
    v.rules.reset();
    // The source now has no rules, yet both rows must stay rather than the list going empty.
    EXPECT_EQ(model.rows().size(), 2u);
}

TEST(AutoPresetsModel, TheSearchIndexIsRebuiltOnlyWhenTheHistoryChangesAtItsEnds) {
    Values v;
    v.seen = {seen("One", "apple:1"), seen("Two", "apple:2")};
    AutoPresetsModel model(v.source());
    // The address is kept to compare with the next call's. Group 2 holds the tracks, after artists
    // and albums.
    const L::Index* first = &model.searchIndex();
    EXPECT_EQ(first->groups[2].size(), 2u);
    EXPECT_EQ(&model.searchIndex(), first);
    EXPECT_EQ(model.searchIndex().groups[2].size(), 2u);
    // A new sighting goes in at the front, so the first row changes and the index has to be built
    // anew.
    v.seen.insert(v.seen.begin(), seen("Three", "apple:3"));
    EXPECT_EQ(model.searchIndex().groups[2].size(), 3u);
}

TEST(SeenHistory, ASightingMovesItsRowFirstKeepingWhatTheNewOneLacksAndTheRecordStaysBounded) {
    SeenHistory history;
    auto now = [](int s) { return system_clock::time_point(std::chrono::seconds(s)); };
    NowPlayingFormat first{.app = "org.mpris.MediaPlayer2.mpv", .title = "Song", .artist = "Band", .album = "LP",
                           .identity = ContextIdentity{.track = "apple:1", .album = "apple-album:1",
                                                       .artist = "apple-artist:1"}};
    history.saw(first, now(1));
    // This sighting has the same track key but no artist, album or app. The row takes the new
    // title and keeps the old artist name and album key.
    NowPlayingFormat again{.title = "Song (Live)", .identity = ContextIdentity{.track = "apple:1"}};
    history.saw(again, now(2));
    ASSERT_EQ(history.rows.peek().size(), 1u);
    const SeenTrack& row = history.rows.peek()[0];
    EXPECT_EQ(row.title, "Song (Live)");
    EXPECT_EQ(row.album, "apple-album:1");
    EXPECT_EQ(row.artistName, "Band");
    // The service comes from the start of the track key, not from the player that was named in the
    // first sighting.
    EXPECT_EQ(row.service, "apple");
    // Without a track key rows are told apart by service, title and artist name.
    NowPlayingFormat unkeyed{.app = "vlc", .title = "Song", .identity = ContextIdentity{.artist = "name:band"}};
    history.saw(unkeyed, now(3));
    unkeyed.artist = "Band";
    // The title is the same, but the first unkeyed sighting had no artist name and this one has
    // "Band", so they stay two rows. With the keyed row that makes three. With no track key, the
    // service is the app's name.
    history.saw(unkeyed, now(4));
    EXPECT_EQ(history.rows.peek().size(), 3u);
    EXPECT_EQ(history.rows.peek()[0].service, "vlc");
    // Nothing without a title or any key.
    history.saw(NowPlayingFormat{.title = "X", .identity = ContextIdentity{}}, now(5));
    // The sighting before has a title and no key, this one a key and no title; neither adds a row.
    history.saw(NowPlayingFormat{.identity = ContextIdentity{.track = "apple:7"}}, now(5));
    EXPECT_EQ(history.rows.peek().size(), 3u);
    // A key of colons only names no service.
    history.saw(NowPlayingFormat{.title = "C", .identity = ContextIdentity{.track = ":::"}}, now(6));
    EXPECT_EQ(history.rows.peek()[0].service, "unknown");

    std::vector<SeenTrack> rows;
    // The loop runs one past the limit, T0 to T5000. Each new row goes to the front, so the
    // oldest, T0, drops off the back and T1 becomes the last.
    for (std::size_t i = 0; i <= SeenHistory::limit; ++i)
        SeenHistory::upsert(rows, seen("T" + std::to_string(i), "k:" + std::to_string(i)));
    EXPECT_EQ(rows.size(), SeenHistory::limit);
    EXPECT_EQ(rows.front().title, "T5000");
    EXPECT_EQ(rows.back().title, "T1");
}
