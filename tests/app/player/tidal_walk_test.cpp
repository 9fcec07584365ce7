// Walking a list TIDAL hands out by cursor against a loopback stand-in: the nearest known
// page is the start, each page walked remembers the next one's cursor, an offset that is
// no page's start or lies past the end gives an empty page, and a walk has a bound.
#include <gtest/gtest.h>

#include <QUrlQuery>

#include "app/player/tidal_walk.h"
#include "tests/app/account/account_service.h"
#include "tests/app/player/tidal_signed_in.h"
#include "tests/app/run_task.h"

using namespace korvel::app;
using korvel::app::testing::AccountService;
using korvel::app::testing::signedInTidal;
using korvel::app::testing::ServedReply;
using korvel::app::testing::ServedRequest;
using korvel::app::testing::run;

namespace {

// Seven songs, three a page; a page's cursor is "after-" and its first entry's number.
ServedReply songsPage(const ServedRequest& request) {
    const auto at = request.path.find('?');
    const QUrlQuery query(QString::fromStdString(at == std::string::npos ? "" : request.path.substr(at + 1)));
    std::string cursor;
    // Decoded in full, so the key matches even when its brackets arrive percent-encoded.
    for (const auto& [key, value] : query.queryItems(QUrl::FullyDecoded))
        if (key == "page[cursor]") cursor = value.toStdString();
    // No cursor means the first page; "after-3" loses its prefix and the page starts at song 3.
    const int first = cursor.empty() ? 0 : std::stoi(cursor.substr(std::string("after-").size()));
    nlohmann::json data = nlohmann::json::array();
    for (int i = first; i < std::min(first + 3, 7); ++i)
        data.push_back({{"id", std::to_string(100 + i)}, {"type", "tracks"}});
    nlohmann::json reply = {{"data", data}, {"included", nlohmann::json::array()}};
    // A link goes out only while songs remain: from 3 the next start is 6, under 7, so after-6 is
    // given; from 6 it would be 9, so the last page has none.
    if (first + 3 < 7)
        reply["links"] = {{"next", "/albums/1/relationships/items?page[cursor]=after-" + std::to_string(first + 3)},
                          {"meta", {{"nextCursor", "after-" + std::to_string(first + 3)}}}};
    return ServedReply::json(reply);
}

std::vector<std::string> ids(const TidalDocument& document) {
    std::vector<std::string> out;
    for (const TidalResource& r : document.data) out.push_back(r.id);
    return out;
}

}  // namespace

TEST(TidalWalk, APageIsReachedFromTheNearestKnownCursorWithinTheBound) {
    struct Row {
        const char* what;
        std::optional<std::int64_t> before;  // a walk made first, to this offset
        std::int64_t offset;
        // Bounds the pages the second walk asks for: with 2, offset 6 is given up after the pages
        // at 0 and 3.
        int most;
        std::vector<std::string> songs;
        std::optional<std::int64_t> more;
        // Sets a walk stopped by its bound apart from an offset where no page starts, since both
        // give no songs.
        bool tooFar;
        std::size_t requests;  // of the second walk
    };
    // Request counts follow from the cursors known beforehand. An earlier walk to 0 has learnt
    // only the cursor for 3, so reaching 6 takes two requests; one to 3 has learnt 6's as well, so
    // a bound of 1 is enough. Offset 4 costs three, like 9: the pages at 0, 3 and 6 are all asked
    // for first.
    const Row rows[] = {
        {"the first page", std::nullopt, 0, 4, {"100", "101", "102"}, 3, false, 1},
        {"a negative offset is the start", std::nullopt, -5, 4, {"100", "101", "102"}, 3, false, 1},
        {"the second page, walked", std::nullopt, 3, 4, {"103", "104", "105"}, 6, false, 2},
        {"the last page, walked", std::nullopt, 6, 4, {"106"}, std::nullopt, false, 3},
        {"the last page from its known cursor", 6, 6, 4, {"106"}, std::nullopt, false, 1},
        {"the last page from the nearest known one", 0, 6, 4, {"106"}, std::nullopt, false, 2},
        {"no page starts there", std::nullopt, 4, 4, {}, std::nullopt, false, 3},
        {"past the end", std::nullopt, 9, 4, {}, std::nullopt, false, 3},
        {"too far off for the bound", std::nullopt, 6, 2, {}, std::nullopt, true, 2},
        {"within the bound from a known cursor", 3, 6, 1, {"106"}, std::nullopt, false, 1},
    };
    for (const Row& row : rows) {
        AccountService service{false};
        service.route("GET v2/albums/1/relationships/items", songsPage);
        VirtualExecutor main;
        const auto api = signedInTidal(service);
        // New for each row and shared by its two walks, so what the second knows comes from the
        // first alone.
        TidalCursors cursors;
        const TidalAPI::Query include{{"include", "items"}};
        const std::string list = "album/1/items";
        const std::string path = "/albums/1/relationships/items";
        if (row.before) run(main, walkTidal(*api, cursors, list, *row.before, path, include, 4));
        // The service records both walks' requests, so the first one's are subtracted below.
        const std::size_t earlier = service.requests().size();
        const TidalWalked walked = run(main, walkTidal(*api, cursors, list, row.offset, path, include, row.most));
        EXPECT_EQ(ids(walked.document), row.songs) << row.what;
        EXPECT_EQ(walked.more, row.more) << row.what;
        EXPECT_EQ(walked.tooFar, row.tooFar) << row.what;
        EXPECT_EQ(service.requests().size() - earlier, row.requests) << row.what;
        for (const ServedRequest& r : service.requests())
            EXPECT_NE(r.path.find("include=items"), std::string::npos) << row.what << ": " << r.path;
    }
}
