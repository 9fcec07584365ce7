// The Apple Music stand-in's documents and catalogue, compiled once for every test that serves them.
#include "tests/app/player/apple_fixture.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>

namespace korvel::app::testing::apple {

// Builds JSON in the shape of Apple Music's answers and serves it from an AccountService, so that
// a client can be run against a fixed catalogue. The small builders nest: song, album, artist and
// playlist each put in artwork whose address keeps its {w}, {h}, {c} and {f} placeholders for the
// client to fill, and document wraps resources into a page with an optional next. serveCatalogue
// registers the handlers, which check the tokens on each request and build their answer anew,
// keeping no state between requests. Apart from the catalogue, seal and canSeal run Python to make
// a sealed token.
Json artwork(const std::string& name) {
    return {{"url", "https://is1.example/image/" + name + "/{w}x{h}{c}.{f}"}, {"width", 3000}, {"height", 3000}};
}

// Seven zeros go in front before the last seven characters are taken, so a short id is padded and
// a longer one loses its front: "1004" becomes "00000001004", then "0001004", and the code is
// "USKV10001004".
std::string isrcOf(const std::string& id) {
    const std::string digits = std::string(7, '0') + id;
    return "USKV1" + digits.substr(digits.size() - 7);
}

Json song(const std::string& id, const std::string& name, const std::string& album) {
    return {{"id", id},
            {"type", "songs"},
            {"href", "/v1/catalog/us/songs/" + id},
            {"attributes",
             {{"name", name},
              {"artistName", "Band"},
              {"albumName", album},
              {"durationInMillis", 200000},
              {"isrc", isrcOf(id)},
              {"artwork", artwork(id)},
              {"playParams", {{"id", id}, {"kind", "song"}}}}}};
}

// Both flags start out false, so a test that wants a single or a compilation has to overwrite
// them. There is no trackCount either; a test that needs one adds it.
Json album(const std::string& id, const std::string& name, const std::string& released) {
    return {{"id", id},
            {"type", "albums"},
            {"attributes",
             {{"name", name},
              {"artistName", "Band"},
              {"releaseDate", released},
              {"isSingle", false},
              {"isCompilation", false},
              {"artwork", artwork(id)},
              {"playParams", {{"id", id}, {"kind", "album"}}}}}};
}

Json artist(const std::string& id, const std::string& name) {
    return {{"id", id}, {"type", "artists"}, {"attributes", {{"name", name}, {"artwork", artwork(id)}}}};
}

Json playlist(const std::string& id, const std::string& name, const std::string& curator) {
    return {{"id", id}, {"type", "playlists"}, {"attributes", {{"name", name}, {"curatorName", curator}, {"artwork", artwork(id)}}}};
}

// The last page has no "next" key at all, rather than a null or an empty one; that absence is how
// a reader knows the list has ended.
Json document(const std::vector<Json>& data, const std::optional<std::string>& next) {
    Json out = {{"data", data}};
    if (next) out["next"] = *next;
    return out;
}

// Gives the raw value, still percent-encoded, and "" both for a missing key and for an empty
// value. The key has to be spelled as it stands in the path, which is why a caller may need to try
// two spellings.
std::string query(const std::string& path, const std::string& key) {
    const auto at = path.find('?');
    if (at == std::string::npos) return "";
    // With an "&" in front, the first parameter is found in the same way as the later ones, and a
    // key matches only as a whole name: "ids" isn't found inside "myids=1".
    const std::string q = "&" + path.substr(at + 1);
    const auto found = q.find("&" + key + "=");
    if (found == std::string::npos) return "";
    // The 2 steps over the "&" and the "=". For "?ids=1003" the match is at 0 and the value starts
    // at 5.
    const auto start = found + key.size() + 2;
    // For the last parameter find gives npos, and npos less start is still far more than what is
    // left, so substr simply runs to the end.
    return q.substr(start, q.find('&', start) - start);
}

// The handlers capture by value because the service keeps them after this function returns; a
// reference to developer, deny or user would then dangle. A test may register one of these paths
// again afterwards to put its own answer in place.
void serveCatalogue(AccountService& service) {
    auto developer = [](const ServedRequest& r) { return r.authorization == std::string("Bearer ") + kDeveloper; };
    auto deny = [] { return ServedReply::json({{"errors", {{{"status", "401"}, {"title", "Unauthorized"}}}}}, 401); };
    // The storefront this computer's catalogue is in, as the storefront check reads it.
    service.route("GET apple/v1/storefronts/us", [=](const ServedRequest& r) {
        if (!developer(r)) return deny();
        return ServedReply::json(document({{{"id", "us"},
                                            {"type", "storefronts"},
                                            {"href", "/v1/storefronts/us"},
                                            {"attributes", {{"name", "United States"}, {"defaultLanguageTag", "en-US"}}}}}));
    });
    // The term isn't looked at, so any search gets the same answer. Each kind holds its "data"
    // directly here, unlike in the charts, where each kind is a list of charts.
    service.route("GET apple/v1/catalog/us/search", [=](const ServedRequest& r) {
        if (!developer(r)) return deny();
        return ServedReply::json({{"results",
                                   {{"songs", {{"href", "/v1/catalog/us/search"}, {"data", {song("1001", "First"), song("1002", "Second")}}}},
                                    {"albums", {{"data", {album("2001", "Record")}}}},
                                    {"artists", {{"data", {artist("3001", "Band")}}}},
                                    {"playlists", {{"data", {playlist("pl.u-4Jomm", "Mix", "Apple Music")}}}}}}});
    });
    // Type-ahead suggestions, in the shape Apple documents: suggested terms and top
    // results of any kind, a station among them.
    service.route("GET apple/v1/catalog/us/search/suggestions", [=](const ServedRequest& r) {
        if (!developer(r)) return deny();
        // The station stands between the artist and the song, so leaving it out must not disturb
        // the order of the results around it.
        const nlohmann::json station = {{"id", "ra.985484166"}, {"type", "stations"}, {"href", "/v1/catalog/us/stations/ra.985484166"},
                                        {"attributes", {{"name", "Band Radio"}}}};
        return ServedReply::json(
            {{"results",
              {{"suggestions",
                {{{"kind", "terms"}, {"searchTerm", "band live"}, {"displayTerm", "band live"}},
                 {{"kind", "topResults"}, {"content", artist("3001", "Band")}},
                 {{"kind", "topResults"}, {"content", station}},
                 {{"kind", "topResults"}, {"content", song("1001", "First")}},
                 {{"kind", "topResults"}, {"content", album("2001", "Record")}}}}}}});
    });
    // Songs by their ids ("ids=1001,1002"), or by their recording ("filter[isrc]").
    service.route("GET apple/v1/catalog/us/songs", [=](const ServedRequest& r) {
        if (!developer(r)) return deny();
        // Song 1003 is missing here although the playlist "Mix" lists it. Asking for it gives an
        // empty list with status 200, which is how a song outside this storefront looks to the
        // client.
        const std::vector<Json> known = {song("1001", "First"), song("1002", "Second"), song("1004", "Hit")};
        std::string ids = query(r.path, "ids");
        // query doesn't decode, so encoded commas are turned back here. Each pass removes one
        // "%2C" and puts none in, so the loop ends.
        for (std::size_t at; (at = ids.find("%2C")) != std::string::npos;) ids.replace(at, 3, ",");
        // The brackets of the filter's name may come encoded or plain, and query compares names
        // literally, so both spellings are tried.
        std::string isrc = query(r.path, "filter%5Bisrc%5D");
        if (isrc.empty()) isrc = query(r.path, "filter[isrc]");
        std::vector<Json> found;
        for (const auto& s : known) {
            const std::string id = s["id"];
            // The commas around both sides make an id match only whole: "1001" isn't found in
            // ",10010,". With no ids asked the text is ",,", which holds none of the known ones.
            if (("," + ids + ",").find("," + id + ",") != std::string::npos || (!isrc.empty() && isrc == isrcOf(id)))
                found.push_back(s);
        }
        return ServedReply::json(document(found));
    });
    service.route("GET apple/v1/catalog/us/albums/2001", [=](const ServedRequest& r) {
        // The relationship is added for this route only; the album that a search or a chart gives
        // has no artists to read.
        Json record = album("2001", "Record");
        record["relationships"]["artists"]["data"] = {artist("3001", "Band")};
        return developer(r) ? ServedReply::json(document({record})) : deny();
    });
    // Songs with their albums, for a song's identity: "Record" by "Band", and a
    // compilation by "VARIOUS ARTISTS" that isn't flagged as one.
    service.route("GET apple/v1/catalog/us/songs/1001", [=](const ServedRequest& r) {
        Json first = song("1001", "First");
        // The library album comes first on purpose of the order: a client that took the first
        // reference without looking at its type would end up with "l.x" instead of 2001.
        first["relationships"]["albums"]["data"] = {{{"id", "l.x"}, {"type", "library-albums"}}, album("2001", "Record")};
        return developer(r) ? ServedReply::json(document({first})) : deny();
    });
    service.route("GET apple/v1/catalog/us/songs/1004", [=](const ServedRequest& r) {
        Json hit = song("1004", "Hit");
        hit["relationships"]["albums"]["data"] = {album("2004", "Hits")};
        return developer(r) ? ServedReply::json(document({hit})) : deny();
    });
    service.route("GET apple/v1/catalog/us/albums/2004", [=](const ServedRequest& r) {
        Json hits = album("2004", "Hits");
        // isCompilation stays false, so the artist's name is the only sign. The artist 3009 is
        // still given, so a client has something to leave out when it recognises the name.
        hits["attributes"]["artistName"] = "VARIOUS ARTISTS";
        hits["relationships"]["artists"]["data"] = {artist("3009", "Various Artists")};
        return developer(r) ? ServedReply::json(document({hits})) : deny();
    });
    service.route("GET apple/v1/catalog/us/charts", [=](const ServedRequest& r) {
        if (!developer(r)) return deny();
        return ServedReply::json({{"results",
                                   {{"songs", {{{"chart", "most-played"}, {"data", {song("1001", "First")}}}}},
                                    {"albums", {{{"chart", "most-played"}, {"data", {album("2001", "Record")}}}}}}}});
    });
    service.route("GET apple/v1/catalog/us/albums/2001/tracks", [=](const ServedRequest& r) {
        if (!developer(r)) return deny();
        // A request without an offset starts at the first song.
        const int offset = std::stoi(query(r.path, "offset").empty() ? "0" : query(r.path, "offset"));
        std::vector<Json> songs;
        // Offset 0 gives songs 0 to 99 with the ids 5000 to 5099; offset 100 gives the last
        // twenty. An offset of 120 or more skips the loop and gives an empty page.
        for (int i = offset; i < std::min(120, offset + 100); ++i) songs.push_back(song(std::to_string(5000 + i), "Song " + std::to_string(i)));
        if (offset + 100 < 120) return ServedReply::json(document(songs, "/v1/catalog/us/albums/2001/tracks?offset=" + std::to_string(offset + 100)));
        return ServedReply::json(document(songs));
    });
    // An album whose songs never end: every page continues.
    service.route("GET apple/v1/catalog/us/albums/2009", [=](const ServedRequest& r) {
        return developer(r) ? ServedReply::json(document({album("2009", "Endless")})) : deny();
    });
    service.route("GET apple/v1/catalog/us/albums/2009/tracks", [=](const ServedRequest& r) {
        if (!developer(r)) return deny();
        const int offset = std::stoi(query(r.path, "offset").empty() ? "0" : query(r.path, "offset"));
        std::vector<Json> songs;
        // No upper bound, unlike album 2001: whatever the offset, a full hundred songs come back
        // and another page is named, so only the client's own limit ends a walk.
        for (int i = offset; i < offset + 100; ++i) songs.push_back(song(std::to_string(7000 + i), "Song " + std::to_string(i)));
        return ServedReply::json(document(songs, "/v1/catalog/us/albums/2009/tracks?offset=" + std::to_string(offset + 100)));
    });
    service.route("GET apple/v1/catalog/us/artists/3001", [=](const ServedRequest& r) {
        return developer(r) ? ServedReply::json(document({artist("3001", "Band")})) : deny();
    });
    service.route("GET apple/v1/catalog/us/artists/3001/albums", [=](const ServedRequest& r) {
        return developer(r) ? ServedReply::json(document({album("2001", "Record"), album("2002", "Live at Home", "2021-01-02")})) : deny();
    });
    service.route("GET apple/v1/catalog/us/artists/3001/view/top-songs", [=](const ServedRequest& r) {
        return developer(r) ? ServedReply::json(document({song("1001", "First"), song("1002", "Second")})) : deny();
    });
    service.route("GET apple/v1/catalog/us/playlists/pl.u-4Jomm", [=](const ServedRequest& r) {
        return developer(r) ? ServedReply::json(document({playlist("pl.u-4Jomm", "Mix", "Apple Music")})) : deny();
    });
    service.route("GET apple/v1/catalog/us/playlists/pl.u-4Jomm/tracks", [=](const ServedRequest& r) {
        return developer(r) ? ServedReply::json(document({song("1001", "First"), song("1003", "Third")})) : deny();
    });
    // A user's request needs both tokens. Failing either gives 403 with an empty error list, where
    // the catalogue's routes give 401.
    auto user = [=](const ServedRequest& r) { return developer(r) && r.musicUserToken == kUser; };
    service.route("GET apple/v1/me/storefront", [=](const ServedRequest& r) {
        if (!user(r)) return ServedReply::json({{"errors", Json::array()}}, 403);
        // The user's storefront is "gb" while the catalogue served is that of "us", so the two
        // can't be mistaken for one another in a test.
        return ServedReply::json(document({{{"id", "gb"}, {"type", "storefronts"}, {"attributes", {{"name", "United Kingdom"}}}}}));
    });
    service.route("GET apple/v1/me/library/songs", [=](const ServedRequest& r) {
        if (!user(r)) return ServedReply::json({{"errors", Json::array()}}, 403);
        // This song's own id is the library's, and only the catalog relationship leads to 1001.
        // The next one has no such relationship, so there is nothing to find for it in the
        // catalogue.
        Json linked = {{"id", "i.8Lk2"},
                       {"type", "library-songs"},
                       {"attributes", {{"name", "Kept"}, {"artistName", "Band"}, {"playParams", {{"id", "i.8Lk2"}, {"isLibrary", true}}}}},
                       {"relationships", {{"catalog", {{"data", {song("1001", "First")}}}}}}};
        Json own = {{"id", "i.9Zz"},
                    {"type", "library-songs"},
                    {"attributes", {{"name", "Home Demo"}, {"artistName", "Me"}, {"playParams", {{"id", "i.9Zz"}, {"isLibrary", true}}}}}};
        // The offset asked for isn't read: following the next page brings the same two songs and
        // the same next again.
        return ServedReply::json(document({linked, own}, "/v1/me/library/songs?offset=2"));
    });
}

// Gives nothing whenever a step fails: a character that isn't allowed, no process, no line of
// output, or a line without a space. An empty part passes the character check and is sealed as it
// is.
std::optional<Sealed> seal(const std::string& k, const std::string& id, const std::string& token) {
    // Only base64url and plain words reach the command line.
    for (const std::string* part : {&k, &id, &token})
        for (char ch : *part)
            if (!std::isalnum(static_cast<unsigned char>(ch)) && ch != '-' && ch != '_' && ch != '.') return std::nullopt;
    // The parts stand between single quotes, which holds only because the check above lets no
    // quote through. Python's complaints are dropped, so a failed run shows as missing output.
    const std::string command = std::string("python3 ") + KORVEL_SOURCE_DIR + "/tests/fixtures/apple/seal_token.py '" + k +
                                "' '" + id + "' '" + token + "' 2>/dev/null";
    FILE* out = popen(command.c_str(), "r");
    if (out == nullptr) return std::nullopt;
    char line[4096] = {};
    // One line is expected, and it has to be read before pclose, which ends the stream and waits
    // for the process. The exit status isn't looked at.
    const bool read = std::fgets(line, sizeof line, out) != nullptr;
    pclose(out);
    if (!read) return std::nullopt;
    std::string text(line);
    const auto space = text.find(' ');
    if (space == std::string::npos) return std::nullopt;
    // The line is "e c", split at its first space. fgets keeps the line break, which would
    // otherwise become part of c, so it is taken off below.
    Sealed sealed{text.substr(0, space), text.substr(space + 1)};
    while (!sealed.c.empty() && (sealed.c.back() == '\n' || sealed.c.back() == '\r')) sealed.c.pop_back();
    return sealed;
}

// Tries only the import. It is false both when the module is missing and when python3 itself is,
// so a test can skip instead of failing.
bool canSeal() { return std::system("python3 -c 'import cryptography' 2>/dev/null") == 0; }

}  // namespace korvel::app::testing::apple
