// The service's JSON:API documents as the client reads them: lenient primary data and
// reference meta, strict included resources, links and attributes, and the lookup of
// related resources by reference.
#include <gtest/gtest.h>

#include "app/player/tidal_document.h"
#include "base/json.h"

using korvel::app::TidalDocument;
using korvel::app::TidalRef;

namespace {

// Flattens resources to "type/id" in their order, so that one comparison checks both identity and
// sequence and a mismatch prints readably.
std::vector<std::string> refNames(const std::vector<korvel::app::TidalResource>& resources) {
    std::vector<std::string> out;
    for (const auto& r : resources) out.push_back(r.type + "/" + r.id);
    return out;
}

}  // namespace

// Each row decodes one document and states either that it fails or what is left of it. Primary
// data is all or nothing: one bad element empties the whole list, the good ones included, yet the
// document still decodes. The same bad resource under "included" makes decode throw.
TEST(TidalDocument, PrimaryDataIsReadLenientlyAndEverythingElseStrictly) {
    struct Row {
        const char* why;
        const char* text;
        bool fails;
        std::vector<std::string> data;
        std::size_t included;
        // Number of distinct keys in the lookup table, which can differ from the resources read.
        // Of the two tracks in "a list of two", just the first has attributes, so it expects 1.
        std::size_t byRef;
    };
    const Row rows[] = {
        {"an empty list", R"({"data":[]})", false, {}, 0, 0},
        {"no data at all", R"({"meta":{}})", false, {}, 0, 0},
        {"null data", R"({"data":null})", false, {}, 0, 0},
        {"one object", R"({"data":{"id":"1","type":"tracks","attributes":{"title":"A"}}})", false, {"tracks/1"}, 0, 1},
        {"a list of two", R"({"data":[{"id":"1","type":"tracks","attributes":{}},{"id":"2","type":"tracks"}]})", false,
         {"tracks/1", "tracks/2"}, 0, 1},
        {"a second resource without a type empties the list",
         R"({"data":[{"id":"1","type":"tracks"},{"id":"2"}]})", false, {}, 0, 0},
        {"a numeric id is no id", R"({"data":[{"id":1,"type":"tracks"}]})", false, {}, 0, 0},
        {"data as text", R"({"data":"tracks"})", false, {}, 0, 0},
        {"a primary resource with bad attributes empties the list",
         R"({"data":[{"id":"1","type":"playlists","attributes":{"numberOfItems":"12"}}]})", false, {}, 0, 0},
        {"an included resource with bad attributes fails the document",
         R"({"data":[],"included":[{"id":"1","type":"playlists","attributes":{"numberOfItems":"12"}}]})", true, {}, 0, 0},
        {"an included resource without an id fails the document", R"({"data":[],"included":[{"type":"artists"}]})",
         true, {}, 0, 0},
        {"included not a list", R"({"data":[],"included":{}})", true, {}, 0, 0},
        {"null included", R"({"data":[],"included":null})", false, {}, 0, 0},
        {"links not an object", R"({"data":[],"links":"next"})", true, {}, 0, 0},
        {"a links meta not an object", R"({"data":[],"links":{"meta":3}})", true, {}, 0, 0},
        {"a file without an address fails its artwork",
         R"({"included":[{"id":"a","type":"artworks","attributes":{"files":[{"type":"jpg"}]}}]})", true, {}, 0, 0},
        {"a relationship with bad links fails its resource",
         R"({"data":[{"id":"1","type":"albums","relationships":{"items":{"links":{"next":5}}}}]})", false, {}, 0, 0},
        {"a primary resource without attributes is not looked up, the same one included is",
         R"({"data":[{"id":"9","type":"albums"}],"included":[{"id":"9","type":"albums"}]})", false, {"albums/9"}, 1, 1},
        {"two included duplicates count once",
         R"({"included":[{"id":"7","type":"artists"},{"id":"7","type":"artists"},{"id":"7","type":"albums"}]})", false,
         {}, 3, 2},
        {"not an object", R"([{"id":"1","type":"tracks"}])", true, {}, 0, 0},
        {"not JSON", R"({"data":)", true, {}, 0, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.why);
        // For a failing row the remaining fields are placeholders and go unchecked, since there is
        // no document to compare them with.
        if (row.fails) {
            // Malformed JSON and well-formed JSON of the wrong shape must both surface as the same
            // exception type.
            EXPECT_THROW(TidalDocument::decode(row.text), korvel::json::Error);
            continue;
        }
        const TidalDocument doc = TidalDocument::decode(row.text);
        EXPECT_EQ(refNames(doc.data), row.data);
        EXPECT_EQ(doc.included.size(), row.included);
        // The key is id and type together: artists/7 twice and albums/7 once make three included
        // resources but two keys.
        EXPECT_EQ(doc.byRef.size(), row.byRef);
        // Holds for each row that gets here, because no decodable row has links at the top level;
        // the bad links in the album row belong to a relationship.
        EXPECT_FALSE(doc.links.has_value());
    }
}

TEST(TidalDocument, ReferencesFindTheirResourcesWhateverTheirMetaSays) {
    // One track whose relationships cover the different shapes: a list of references, null, and a
    // single object with its own links. Artist 7 is included twice under different names, and
    // artist 404 is referenced but never included.
    const TidalDocument doc = TidalDocument::decode(R"({
        "data": {"id": "5", "type": "tracks", "attributes": {"title": "Song", "duration": "PT3M5S",
                 "availability": ["STREAM", "DJ"]},
                 "relationships": {
                     "artists": {"data": [{"id": "7", "type": "artists", "meta": {"roles": ["MAIN"]}},
                                          {"id": "8", "type": "artists", "meta": "featured"},
                                          {"id": "404", "type": "artists"}]},
                     "albums": {"data": null},
                     "similar": {"data": {"id": "6", "type": "tracks"}, "links": {"next": "/x", "meta": {"nextCursor": "c2"}}}}},
        "included": [{"id": "7", "type": "artists", "attributes": {"name": "First"}},
                     {"id": "8", "type": "artists", "attributes": {"name": "Second"}},
                     {"id": "7", "type": "artists", "attributes": {"name": "First, again"}},
                     {"id": "a", "type": "artworks", "attributes": {"mediaType": "IMAGE",
                      "files": [{"href": "https://img/1.jpg", "meta": {"width": 640}}]}}],
        "links": {"next": "/tracks?page=2"}})");
    // A single object under "data" becomes a list of one. The assertion stops the test here
    // because front() on an empty list would be undefined behaviour.
    ASSERT_EQ(doc.data.size(), 1u);
    const auto& track = doc.data.front();
    // The duration stays the ISO 8601 text that was sent; decoding does not turn it into 185
    // seconds.
    EXPECT_EQ(track.attributes->duration, "PT3M5S");
    EXPECT_EQ(track.attributes->availability, (std::vector<std::string>{"STREAM", "DJ"}));
    const auto& artists = track.relationships->at("artists").data;
    // All three references are kept, including 404 with no resource behind it and 8 with its
    // unusable meta.
    ASSERT_EQ(artists.size(), 3u);
    EXPECT_EQ(artists[0].meta->roles, (std::vector<std::string>{"MAIN"}));
    EXPECT_FALSE(artists[1].meta.has_value());  // a text where an object belongs is dropped
    // A reference with roles is the same key as one without; the last included wins.
    const TidalRef main{"7", "artists", TidalRef::Meta{std::vector<std::string>{"MAIN"}}};
    // Checked first because at() throws for a missing key.
    ASSERT_EQ(doc.byRef.count(main), 1u);
    EXPECT_EQ(doc.byRef.at(main).attributes->name, "First, again");
    std::vector<std::string> names;
    // The result follows the order of the references, not that of "included". Artist 7 resolves to
    // its last included copy, and 404 is skipped without leaving a null or a gap.
    for (const auto* artist : doc.related(track, "artists")) names.push_back(*artist->attributes->name);
    EXPECT_EQ(names, (std::vector<std::string>{"First, again", "Second"}));
    // Null relationship data reads as an empty list, just as null primary data does.
    EXPECT_TRUE(track.relationships->at("albums").data.empty());
    // An unknown relationship name gives an empty result, so callers need not test for its
    // presence before asking.
    EXPECT_TRUE(doc.related(track, "no such").empty());
    // Cursors come only from a links meta, whatever "next" says.
    EXPECT_EQ(track.relationships->at("similar").data.size(), 1u);
    EXPECT_EQ(track.relationships->at("similar").links->nextCursor(), "c2");
    // Needed before the two dereferences below, as links is optional.
    ASSERT_TRUE(doc.links.has_value());
    EXPECT_EQ(doc.links->next, "/tracks?page=2");
    // The next address carries page=2, but without a meta beside it there is no cursor; the
    // address is not parsed for one.
    EXPECT_EQ(doc.links->nextCursor(), std::nullopt);
    // The id comes first and the type second. Both are strings, so swapping them would compile and
    // simply find nothing.
    const auto* art = doc.find("a", "artworks");
    ASSERT_NE(art, nullptr);
    EXPECT_EQ(art->attributes->files->front().meta->width, 640);
    EXPECT_EQ(art->attributes->files->front().href, "https://img/1.jpg");
    // The ready-made empty document has no primary data, the same as decoding an empty list.
    EXPECT_TRUE(TidalDocument::empty().data.empty());
}
