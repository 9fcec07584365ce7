// A shared playlist read from its page's Base64 JSON: its name, owner, widest https
// image, the tracks that can be read (episodes and nameless ones left out, ids only when
// they are track ids), its total, and the row that stands for it on a phone.
#include <gtest/gtest.h>

#include <QByteArray>

#include "app/player/links/spotify_playlist.h"
#include "base/json.h"

namespace korvel::app {
namespace {
namespace spotify_playlist_test {

// Both ids are 22 characters long. The tests rely on that when they cut one short to make an id
// that must be rejected.
const std::string kList = "37i9dQZF1DXcBWIGoYBM5M";
const std::string kTrack = "4uLU6hMCjMI75M1A2tKUQC";

// A page carrying `state` the way the player's pages do: Base64 broken over lines.
std::string page(const json::Value& state) {
    std::string encoded = QByteArray::fromStdString(korvel::json::write(state)).toBase64().toStdString();
    // Breaks the text after every 60 characters. The step is 61 because each inserted newline
    // shifts the rest by one: breaks land at 60, 121, 182. The size is read again on each turn
    // since the string grows. The reader has to pass over these newlines and the blanks around the
    // text.
    for (std::size_t at = 60; at < encoded.size(); at += 61) encoded.insert(at, "\n");
    return "<html><script id=\"initialState\" type=\"text/plain\">\n " + encoded + " \n</script></html>";
}

// Wraps a track in the two levels a playlist's item list puts around it.
json::Value trackEntry(json::Value data) { return json::Value{{"itemV2", {{"data", std::move(data)}}}}; }

json::Value song(const std::string& name, json::Value artists, const std::string& uri) {
    // Made an array explicitly, so that a song without artists still carries an empty list and not
    // null.
    json::Value list = json::Value::array();
    for (const auto& a : artists) list.push_back({{"profile", {{"name", a}}}});
    return {{"__typename", "Track"}, {"name", name}, {"uri", uri}, {"artists", {{"items", list}}}};
}

// Builds a state holding one playlist, keyed by its id. `more` is merged over the finished entry,
// so a test states only what differs from the usual playlist.
json::Value playlistState(const std::string& id, json::Value items, json::Value more = json::Value::object()) {
    json::Value sources = json::Value::array();
    // The order and widths are chosen so that each simple rule fails: the first source is not the
    // widest, and the widest of all, 2000, is http. Only "widest among https" gives the 640 one.
    sources.push_back({{"url", "https://i.example/300"}, {"width", 300}});
    sources.push_back({{"url", "https://i.example/640"}, {"width", 640}});
    sources.push_back({{"url", "http://i.example/2000"}, {"width", 2000}});
    json::Value image = {{"sources", sources}};
    json::Value entry = json::Value::object();
    entry["name"] = "Road Trip";
    entry["ownerV2"]["data"]["name"] = "Ann";
    entry["images"]["items"] = json::Value::array({image});
    entry["content"]["items"] = std::move(items);
    // A merge patch goes into nested objects, so adding content.totalCount keeps content.items,
    // and a null removes its key. It has to run after the fields are filled in, or they would
    // overwrite the patch.
    entry.merge_patch(more);
    json::Value state = json::Value::object();
    state["entities"]["items"]["spotify:playlist:" + id] = entry;
    return state;
}

TEST(SpotifyPlaylists, AreReadFromTheirPagesState) {
    json::Value first = song("Blue Hour", {"Ann Vale", "Bo"}, "spotify:track:" + kTrack);
    // These cover sources carry no width, and the first of them is the one expected below.
    first["albumOfTrack"] = {{"name", "Night Songs"}, {"coverArt", {{"sources", {{{"url", "https://i.example/a"}}, {{"url", "https://i.example/b"}}}}}}};
    first["trackDuration"] = {{"totalMilliseconds", 215500}};
    json::Value local = song("Demo", {"Me"}, "spotify:local:Me::Demo:100");
    local["duration"] = "3:20";  // not an object: no duration, and trackDuration isn't tried
    local["trackDuration"] = {{"totalMilliseconds", 200000}};
    // One character short of a track id: the song is still listed, but without an id.
    json::Value shortID = song("Short", {"Me"}, "spotify:track:" + kTrack.substr(1));
    json::Value episode = song("Talk", {"Host"}, "spotify:episode:" + kTrack);
    episode["__typename"] = "Episode";
    // Its uri is a valid track uri, yet without a __typename the entry is left out.
    json::Value untyped = song("Untyped", {"Me"}, "spotify:track:" + kTrack);
    untyped.erase("__typename");
    // This one has a name but no artists, and that is enough to leave it out.
    json::Value nameless = song("Nameless", json::Value::array(), "spotify:track:" + kTrack);
    json::Value items = {trackEntry(first), trackEntry(local), trackEntry(shortID), trackEntry(episode), trackEntry(untyped),
                         trackEntry(nameless), json::Value{{"itemV2", nullptr}}};

    auto read = SpotifyPlaylist::parse(page(playlistState(kList, items)), kList);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->name, "Road Trip");
    EXPECT_EQ(read->owner, "Ann");
    EXPECT_EQ(read->artwork, "https://i.example/640");  // the widest https one
    using Track = SpotifyPlaylist::Track;
    // Seven entries go in and three come out, in page order. Several artists are joined with a
    // comma and a blank, and 215500 milliseconds become 215.5 seconds.
    EXPECT_EQ(read->tracks, (std::vector<Track>{
                                Track{kTrack, "Blue Hour", "Ann Vale, Bo", "Night Songs", 215.5, "https://i.example/a"},
                                Track{std::nullopt, "Demo", "Me", std::nullopt, std::nullopt, std::nullopt},
                                Track{std::nullopt, "Short", "Me", std::nullopt, std::nullopt, std::nullopt},
                            }));
    EXPECT_EQ(read->total, 3);  // no totalCount: the tracks read

    // A total below the tracks read is raised to them; above them it stands.
    EXPECT_EQ(SpotifyPlaylist::parse(page(playlistState(kList, items, {{"content", {{"totalCount", 1}}}})), kList)->total, 3);
    EXPECT_EQ(SpotifyPlaylist::parse(page(playlistState(kList, items, {{"content", {{"totalCount", 250}}}})), kList)->total, 250);
    // An empty playlist reads, with no tracks.
    EXPECT_EQ(SpotifyPlaylist::parse(page(playlistState(kList, json::Value::array())), kList)->tracks.size(), 0u);
}

TEST(SpotifyPlaylists, PagesThatDontHoldThePlaylistGiveNothing) {
    const json::Value items = {trackEntry(song("Blue Hour", {"Ann"}, "spotify:track:" + kTrack))};
    // As long as a real id, so the first case below fails because the ids differ and not because
    // this one is malformed.
    const std::string other = "0AbCdEfGhIjKlMnOpQrStU";
    struct Case {
        const char* what;
        std::string body;
    } cases[] = {
        {"another playlist's state", page(playlistState(other, items))},
        {"an empty name", page(playlistState(kList, items, {{"name", ""}}))},
        {"no content list", page(playlistState(kList, items, {{"content", {{"items", nullptr}}}}))},
        {"state that isn't Base64 JSON", "<script id=\"initialState\">not json at all</script>"},
        {"a list at the top", page(json::Value::array())},
        {"no state", "<html></html>"},
    };
    // The state is looked up by the id asked for, so a well-formed page about another playlist
    // gives nothing. The "no content list" case depends on the merge patch, where null deletes the
    // list; an empty list, by contrast, is read as an empty playlist.
    for (const Case& c : cases) EXPECT_EQ(SpotifyPlaylist::parse(c.body, kList), std::nullopt) << c.what;
}

TEST(SpotifyPlaylists, RowsCountTheSongsReadAndInAll) {
    SpotifyPlaylist list;
    list.name = "Road Trip";
    list.artwork = "https://i.example/640";
    struct Case {
        std::size_t read;
        std::int64_t total;
        const char* subtitle;
    } cases[] = {{100, 250, "Spotify playlist \u00b7 100 of 250 songs"},
                 {1, 1, "Spotify playlist \u00b7 1 song"},
                 {12, 12, "Spotify playlist \u00b7 12 songs"}};
    for (const Case& c : cases) {
        // The tracks are identical copies, since the subtitle depends on how many there are and
        // not on what they hold.
        list.tracks.assign(c.read, SpotifyPlaylist::Track{std::nullopt, "T", "A", {}, {}, {}});
        list.total = c.total;
        const BrowseItem row = list.row(kList, "tidal");
        EXPECT_EQ(row.subtitle, c.subtitle);
        // The prefix marks the row's id as a Spotify one, while `service` below is the name passed
        // to row(), here a different service from the one in the subtitle.
        EXPECT_EQ(row.id, "sp." + kList);
        EXPECT_EQ(row.kind, BrowseItem::Kind::playlist);
        EXPECT_EQ(row.service, "tidal");
        EXPECT_EQ(row.artwork, list.artwork);
        EXPECT_TRUE(row.playable);
    }
}

}  // namespace spotify_playlist_test
}  // namespace
}  // namespace korvel::app
