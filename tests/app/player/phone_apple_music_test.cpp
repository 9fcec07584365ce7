// Phones browse Apple Music on this computer, end to end: a paired phone's plain HTTP
// requests to the real korveld, the application's player bridge with Apple Music set up
// in the music services file, and a loopback stand-in of Apple's web API as its
// documents describe it. The catalogue's search, album, artist and playlist pages answer
// with this computer's developer token; the phone signs in through a page that seals its
// user token for this computer's one-time key (sealed here by another library), and its
// library then answers with that token; songs that can't play here say why. No token
// reaches a log.
#include "tests/app/player/phone_music.h"

#include "app/diagnostics/diagnostics.h"
#include "app/player/apple/apple_music.h"
#include "app/player/apple/apple_pages.h"
#include "app/support/log.h"
#include "app/system/zip_folder.h"
#include "tests/app/run_task.h"
#include "tests/app/zip_entries.h"

using namespace korvel::app;
using korvel::app::testing::PhoneMusic;
using korvel::app::testing::ServedReply;
using korvel::app::testing::ServedRequest;
namespace apple = korvel::app::testing::apple;

namespace {

struct PhoneAppleMusic : PhoneMusic {
    bool servesApple() const override { return true; }
    // The application's log, as app.log holds it.
    std::shared_ptr<std::vector<std::string>> appLines = std::make_shared<std::vector<std::string>>();
    LogSink before;
    void SetUp() override {
        before = setLogSink([lines = appLines](std::string_view line) { lines->emplace_back(line); });
        PhoneMusic::SetUp();
    }
    void TearDown() override {
        PhoneMusic::TearDown();
        setLogSink(before);
    }
    // The diagnostics archive a user would hand to support, made now from the real korveld
    // and the log of this run: its files by name.
    std::map<std::string, std::string> diagnosticsExport() {
        // A folder of the tests' own, where the application's files may be written.
        std::string pattern = (std::filesystem::temp_directory_path() / "korvel.tests.apple-XXXXXX").string();
        const std::filesystem::path scratch = ::mkdtemp(pattern.data());
        const auto logs = scratch / "logs";
        std::filesystem::create_directories(logs);
        std::ofstream log(logs / "app.log");
        for (const auto& line : *appLines) log << line << "\n";
        for (const auto& line : logged) log << line << "\n";
        log.close();
        Diagnostics diagnostics;
        diagnostics.client = client;
        diagnostics.logs = logs;
        diagnostics.zip = [](const std::filesystem::path& folder, const std::filesystem::path& to) { zipFolder(folder, to); };
        diagnostics.scratchRoot = scratch;
        const auto archive = scratch / "diagnostics.zip";
        korvel::app::testing::run(main, diagnostics.write(archive, std::chrono::system_clock::now()));
        auto files = korvel::app::testing::zipEntries(archive);
        std::filesystem::remove_all(scratch);
        return files;
    }
};

// "a=1&b=2" of an address's fragment, by key.
std::string fragmentValue(const std::string& url, const std::string& key) {
    const auto hash = url.find('#');
    return hash == std::string::npos ? "" : apple::query("?" + url.substr(hash + 1), key);
}

}  // namespace

TEST_F(PhoneAppleMusic, CataloguePagesAndThePhonesOwnLibraryAnswerAndNoTokenIsLogged) {
    const json::Value found = phoneJson("GET", "/streaming/search?service=apple&q=band");
    ASSERT_TRUE(found.contains("songs")) << found.dump();
    EXPECT_EQ(found["songs"][0]["id"], "1001");
    EXPECT_EQ(found["albums"][0]["id"], "2001");

    const json::Value record = phoneJson("GET", "/streaming/browse?service=apple&kind=album&id=2001");
    EXPECT_EQ(record["title"], "Record") << record.dump();
    ASSERT_EQ(record["sections"][0]["items"].size(), 100u);
    EXPECT_EQ(record["sections"][0]["items"][0]["playable"], true);
    const json::Value band = phoneJson("GET", "/streaming/browse?service=apple&kind=artist&id=3001");
    EXPECT_EQ(band["title"], "Band") << band.dump();
    const json::Value mix = phoneJson("GET", "/streaming/browse?service=apple&kind=playlist&id=pl.u-4Jomm");
    EXPECT_EQ(mix["title"], "Mix") << mix.dump();
    EXPECT_EQ(mix["sections"][0]["items"].size(), 2u);

    // Its own library wants its own sign-in first.
    const auto early = phone("GET", "/streaming/browse?service=apple&kind=library-songs&as=me");
    EXPECT_NE(early.status, 200);
    EXPECT_NE(early.body.find("Sign in to your Apple Music first."), std::string::npos) << early.body;

    // The sign-in page is given this computer's public key after "#", never the key itself.
    const json::Value started = phoneJson("POST", "/streaming/login", R"({"service":"apple"})");
    const std::string url = started["url"].get<std::string>();
    ASSERT_EQ(url.rfind("https://sign-in.example/phones/login/apple#id=", 0), 0u) << url;
    const std::string id = fragmentValue(url, "id");
    const std::string k = fragmentValue(url, "k");
    EXPECT_EQ(id.size(), 22u);
    EXPECT_EQ(k.size(), 87u);
    if (!apple::canSeal()) GTEST_SKIP() << "python3's cryptography isn't installed";
    // A token Apple refuses: the phone is told, the log says why without it.
    const auto refused = apple::seal(k, id, "refused-token-Zz9");
    ASSERT_TRUE(refused);
    const auto no = phone("POST", "/streaming/login/finish",
                          nlohmann::json{{"service", "apple"}, {"id", id}, {"e", refused->e}, {"c", refused->c}}.dump());
    EXPECT_NE(no.body.find("Apple Music sign-in from phones isn't working on this computer yet."), std::string::npos) << no.body;

    const json::Value again = phoneJson("POST", "/streaming/login", R"({"service":"apple"})");
    const std::string second = again["url"].get<std::string>();
    const auto sealed = apple::seal(fragmentValue(second, "k"), fragmentValue(second, "id"), apple::kUser);
    ASSERT_TRUE(sealed);
    const nlohmann::json finish = {{"service", "apple"}, {"id", fragmentValue(second, "id")}, {"e", sealed->e}, {"c", sealed->c}};
    const json::Value account = phoneJson("POST", "/streaming/login/finish", finish.dump());
    EXPECT_EQ(account["account"], korvel::json::parse(R"({"name":null,"country":null,"storefront":"gb"})")) << account.dump();
    EXPECT_EQ(logins->servicesOf(phoneID), std::vector<std::string>{"apple"});
    // A box sealed for that sign-in opens once: the sign-in is used.
    EXPECT_NE(phone("POST", "/streaming/login/finish", finish.dump()).status, 200);

    const json::Value library = phoneJson("GET", "/streaming/browse?service=apple&kind=library-songs&as=me");
    ASSERT_EQ(library["sections"][0]["items"].size(), 2u) << library.dump();
    EXPECT_EQ(library["sections"][0]["items"][1]["why"], "Only in your library.");
    // Read with its own token, and its song that plays checked against this computer's
    // catalogue with the developer's alone.
    const auto requests = tidal.requests();
    const auto read = std::find_if(requests.rbegin(), requests.rend(), [](const auto& r) { return r.path.starts_with("apple/v1/me/library/songs"); });
    ASSERT_NE(read, requests.rend());
    EXPECT_EQ(read->musicUserToken, apple::kUser);
    EXPECT_EQ(requests.back().path, "apple/v1/catalog/us/songs?ids=1001");
    EXPECT_EQ(requests.back().musicUserToken, "");
    EXPECT_EQ(library["sections"][0]["items"][0]["playable"], true);
    // What its library doesn't hold, and its token refused, in the phone's words.
    tidal.route("GET apple/v1/me/library/albums", [](const ServedRequest&) {
        return ServedReply::json({{"errors", {{{"status", "404"}, {"title", "Resource Not Found"}}}}}, 404);
    });
    tidal.route("GET apple/v1/me/library/playlists", [](const ServedRequest&) {
        return ServedReply::json({{"errors", {{{"status", "403"}, {"title", "Forbidden"}}}}}, 403);
    });
    const auto absent = phone("GET", "/streaming/browse?service=apple&kind=library-albums&as=me");
    EXPECT_NE(absent.body.find("Apple Music couldn't find that in your library."), std::string::npos) << absent.body;
    const auto refusedToken = phone("GET", "/streaming/browse?service=apple&kind=library-playlists&as=me");
    EXPECT_NE(refusedToken.body.find("Apple Music refused your sign-in. Sign in again."), std::string::npos) << refusedToken.body;
    EXPECT_NE(std::find(logged.begin(), logged.end(), "korvel: Apple Music refused a phone's token (403)"), logged.end());
    EXPECT_EQ(logins->servicesOf(phoneID), std::vector<std::string>{"apple"});  // what is stored stays

    // No token of any kind in the logs or in what support would be handed.
    const std::vector<std::string> secrets = {apple::kDeveloper, apple::kUser, "refused-token-Zz9", sealed->c, refused->c};
    bool told = false;
    for (const auto& line : *appLines) told = told || line.find("refused a phone's sign-in") != std::string::npos;
    EXPECT_TRUE(told) << "the refused sign-in wasn't logged";
    const auto archive = diagnosticsExport();
    ASSERT_TRUE(archive.count("app.log")) << archive.size();
    for (const auto& [name, bytes] : archive)
        for (const auto& secret : secrets) EXPECT_EQ(bytes.find(secret), std::string::npos) << name;
    const std::string daemonLog = daemon->stderr_text();
    for (const auto& secret : secrets) EXPECT_EQ(daemonLog.find(secret), std::string::npos);
}

TEST_F(PhoneAppleMusic, AnAppleMusicSongLinkNotStreamingHereIsFoundOnTidalByItsRecordingThenByItsTitle) {
    // TIDAL knows the recording of "First" under another title, and has no recording of
    // "Second" but a song of that title by the same band.
    // Neither streams in this computer's Apple Music storefront (no play parameters).
    for (const auto& [id, title] : {std::pair<std::string, std::string>{"1001", "First"}, {"1002", "Second"}})
        tidal.route("GET apple/v1/catalog/us/songs/" + id, [id, title](const ServedRequest& r) {
            if (r.authorization != std::string("Bearer ") + apple::kDeveloper) return ServedReply::error(401, "token");
            apple::Json song = apple::song(id, title);
            song["attributes"].erase("playParams");
            return ServedReply::json(apple::document({song}));
        });
    tidal.route("GET v2/tracks", [](const ServedRequest& r) {
        if (r.authorization != "Bearer a1") return ServedReply::error(401, "token");
        std::vector<korvel::app::testing::tidal::Resource> found;
        if (queryValue(r.path, "filter[isrc]") == apple::isrcOf("1001")) {
            auto remaster = korvel::app::testing::tidal::track({.id = "31",
                                                                .title = "First",
                                                                .artist = "Band",
                                                                .artistId = "7",
                                                                .album = korvel::app::testing::tidal::Album{.id = "6", .title = "Remasters"},
                                                                .availability = std::vector<std::string>{"STREAM"},
                                                                .version = "2019 Remaster",
                                                                .isrc = apple::isrcOf("1001")});
            found.push_back(remaster);
        }
        return ServedReply::json(korvel::app::testing::tidal::document(found));
    });
    auto paste = [&](const std::string& link) {
        const korvel::app::testing::PhoneReply reply = phone("GET", "/streaming/browse?service=apple&kind=link&q=" +
                                                  QUrl::toPercentEncoding(QString::fromStdString(link)).toStdString());
        EXPECT_EQ(reply.status, 200) << reply.body;
        const json::Value page = korvel::json::parse(reply.body);
        return page["sections"][0]["items"][0];
    };
    const struct {
        const char* link;
        const char* id;  // on TIDAL
        const char* title;
        std::size_t searches;  // TIDAL's searches so far
    } found[] = {
        {"https://music.apple.com/us/song/first/1001", "31", "First (2019 Remaster)", 0},
        {"https://music.apple.com/us/song/second/1002", "21", "Second", 1},
    };
    for (const auto& row : found) {
        SCOPED_TRACE(row.link);
        const json::Value item = paste(row.link);
        EXPECT_EQ(item["service"], "tidal") << item.dump();
        EXPECT_EQ(item["id"], row.id);
        EXPECT_EQ(item["title"], row.title);
        EXPECT_EQ(item["playable"], true);
        EXPECT_EQ(asked("GET v2/searchResults"), row.searches);
        EXPECT_FALSE(item.contains("isrc")) << "the recording's code stays on this computer";
    }
    const auto isrcAsks = [&] {
        std::vector<std::string> codes;
        for (const auto& r : tidal.requests())
            if (r.path.rfind("v2/tracks?", 0) == 0 && !queryValue(r.path, "filter[isrc]").empty())
                codes.push_back(queryValue(r.path, "filter[isrc]"));
        return codes;
    };
    EXPECT_EQ(isrcAsks(), (std::vector<std::string>{apple::isrcOf("1001"), apple::isrcOf("1002")}));
}
