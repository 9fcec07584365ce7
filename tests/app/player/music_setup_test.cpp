// The music services file: what it sets up, what it refuses and why, and the services made
// from it.
#include <gtest/gtest.h>

#include <fstream>

#include "app/client/network.h"
#include "app/player/music_setup.h"
#include "app/runtime/virtual_executor.h"
#include "tests/app/memory_secret_store.h"
#include "tests/zov/korveld/daemon_process.h"

using namespace korvel::app;

namespace {

// A bare "tidal" member without the outer braces, so that a case can close it alone or put further
// members such as "player" after it. The client id mixes letters of both cases, a digit, "-", "_"
// and ".", which all have to be accepted.
const std::string kTidal =
    R"("tidal":{"api":"https://api.example/v2","authorize":"https://login.example/authorize",)"
    R"("token":"https://login.example/oauth/token","client_id":"Ab-1_c.d"})";

// The value is JSON text, not a plain string: an address must bring its own quotes, while null and
// 7 stay a null and a number. That is how one helper makes both a wrong value and a value of the
// wrong type. A key that isn't there yet, such as "web", is added.
std::string withTidal(const std::string& key, const std::string& value) {
    nlohmann::json tidal = nlohmann::json::parse("{" + kTidal + "}")["tidal"];
    tidal[key] = nlohmann::json::parse(value);
    return nlohmann::json{{"tidal", tidal}}.dump();
}

}  // namespace

// Each refused TIDAL row spoils one field of a file that is otherwise accepted, so the note can
// only come from that field. One bad field leaves the whole service unset; no half-filled setup
// comes back.
TEST(MusicSetup, AFileSetsUpWhatItNamesAndRefusesWhatIsUnsafe) {
    struct Row {
        const char* what;
        std::string text;
        bool tidal;
        std::optional<std::string> web;  // the web player's origin, when set up
        std::string note;  // a part of the note; empty: none
    };
    const std::vector<Row> rows = {
        {"an older file that names a player", "{" + kTidal + R"(,"player":"../mpv"})", true, "https://listen.tidal.com", ""},
        {"the service alone", "{" + kTidal + "}", true, "https://listen.tidal.com", ""},
        {"a web player of its own", withTidal("web", R"("https://web.example/player")"), true, "https://web.example/player", ""},
        {"a loopback stand-in over plain http", withTidal("api", R"("http://127.0.0.1:8080/v2")"), true,
         "https://listen.tidal.com", ""},
        {"korvel's own client id", withTidal("client_id", "null"), true, "https://listen.tidal.com", ""},
        {"a player alone", R"({"player":"vlc"})", false, std::nullopt, "TIDAL isn't set up in the music services file"},
        {"a web player over plain http", withTidal("web", R"("http://web.example/")"), false, std::nullopt,
         "\"tidal\".\"web\" is not https"},
        {"a web player with a query", withTidal("web", R"("https://web.example/?x=1")"), false, std::nullopt,
         "\"tidal\".\"web\" must carry no query"},
        {"plain http elsewhere", withTidal("token", R"("http://login.example/oauth/token")"), false, std::nullopt,
         "\"tidal\".\"token\" is not https"},
        {"a file address", withTidal("api", R"("file:///etc/")"), false, std::nullopt, "\"tidal\".\"api\" is not an absolute address"},
        {"a user in the address", withTidal("authorize", R"("https://me:pw@login.example/authorize")"), false,
         std::nullopt, "carries a user"},
        {"an API address with a query", withTidal("api", R"("https://api.example/v2?x=1")"), false, std::nullopt,
         "must carry no query"},
        {"a client id with a space", withTidal("client_id", R"("a b")"), false, std::nullopt, "is not a client id"},
        {"a client id that isn't text", withTidal("client_id", "7"), false, std::nullopt, "has no \"client_id\" text"},
        {"not JSON", "{tidal", false, std::nullopt, "the music services file doesn't read"},
        {"not an object", "[]", false, std::nullopt, "it is not a JSON object"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Text that isn't JSON, such as "{tidal", must come back as a setup with a note; an
        // exception here would end the test.
        const MusicSetup setup = MusicSetup::parse(row.text);
        EXPECT_EQ(setup.tidal.has_value(), row.tidal);
        // Comparing optionals checks presence and address together, and never reads the address of
        // a service that isn't set up. A file without "web" must give the listen.tidal.com
        // default, and an address of its own keeps its path, as in "/player".
        EXPECT_EQ(setup.tidal ? std::optional(setup.tidal->web.toString().toStdString()) : std::nullopt, row.web);
        // An empty text is found in every string, so a search alone would accept any note; rows
        // that expect none need this branch.
        if (row.note.empty()) {
            EXPECT_EQ(setup.note, std::nullopt);
        } else {
            ASSERT_TRUE(setup.note);
            EXPECT_NE(setup.note->find(row.note), std::string::npos) << *setup.note;
        }
    }
    const MusicSetup setup = MusicSetup::parse("{" + kTidal + "}");
    ASSERT_TRUE(setup.tidal);
    EXPECT_EQ(setup.tidal->api.toString().toStdString(), "https://api.example/v2");
    EXPECT_EQ(setup.tidal->token.toString().toStdString(), "https://login.example/oauth/token");
    EXPECT_EQ(setup.tidal->clientID, "Ab-1_c.d");
    // A null client id is not refused as the number 7 is: it selects this built-in one.
    EXPECT_EQ(MusicSetup::parse(withTidal("client_id", "null")).tidal->clientID, "Qe7ZtuPd2mKrBx4W");
}

TEST(MusicSetup, TheFileInTheDataFolderSetsUpTheServicesPhonesGet) {
    korvel::testing::TempFolder folder;
    VirtualExecutor main;
    // One store is shared by every call of the lambda below, so tokens written later reach the
    // services made after that.
    auto tokens = std::make_shared<korvel::app::testing::MemorySecretStore>();
    const auto path = folder.path() / MusicSetup::kFile;
    // The file is read afresh on each call, so a step only has to rewrite it and ask again.
    auto services = [&] {
        // The player gets a bus address whose socket path isn't meant to exist, and the callback
        // returns nothing, so no browser takes part.
        return MusicSetup::read(path).services(qtTransport, tokens, BrowserPlayer::at("unix:path=/nonexistent"),
                                               [](const QUrl&) { return std::optional<std::string>(); }, main);
    };

    // No file: nothing set up, and the note names the file the user would write.
    EXPECT_TRUE(services().empty());
    EXPECT_EQ(MusicSetup::read(path).note, "TIDAL isn't set up: there's no " + path.string());

    // A file past the bound isn't read at all.
    std::ofstream(path) << std::string(MusicSetup::kMaxBytes + 1, ' ');
    // The file is one byte over the bound and all blanks. Blanks aren't JSON either, so the empty
    // result alone proves little; the "too big" note shows that the size was the reason.
    EXPECT_TRUE(services().empty());
    EXPECT_NE(MusicSetup::read(path).note.value_or("").find("too big"), std::string::npos);

    // The unnamed stream is closed at the end of this statement, so the text is on disk before
    // services() reads it.
    std::ofstream(path, std::ios::trunc) << "{" << kTidal << "}";
    auto made = services();
    // Only the service the file names is made. The check stops the test here, since at() would
    // throw on an empty map.
    ASSERT_EQ(made.size(), 1u);
    const auto& tidal = made.at("tidal");
    // Set up but this computer not signed in: phones are told why; signed in, it plays.
    EXPECT_EQ(tidal->why(), "TIDAL isn't signed in on this computer.");
    tokens->write("tokens", R"({"access_token":"a1","refresh_token":"r1"})");
    // The pointer is copied, not bound by reference as above, because this map is a temporary that
    // ends with the statement.
    const auto signedIn = services().at("tidal");  // the sign-in is read when the service is made
    EXPECT_EQ(signedIn->why(), std::nullopt);
    EXPECT_EQ(signedIn->player(), std::nullopt);
}

TEST(MusicSetup, AppleMusicIsSetUpByItsDeveloperTokenWhichNoNoteRepeats) {
    const std::string token = "eyJhbGciOiJFUzI1NiJ9.eyJpc3MiOiJ0ZWFtIn0.c2lnbmVk";
    // Wraps the fields in an "apple" object. The row without a token passes json::object(), since
    // empty braces would make a null instead.
    auto apple = [&](nlohmann::json fields) { return nlohmann::json{{"apple", fields}}.dump(); };
    struct Row {
        const char* what;
        std::string text;
        std::optional<std::string> storefront;  // none: Apple Music isn't set up
        // An empty note leaves the note unchecked in this table, where the TIDAL table demands
        // that there be none.
        std::string note;
    };
    const std::vector<Row> rows = {
        {"a developer token", apple({{"developer_token", token}}), "us", ""},
        {"and a storefront and sign-in page",
         apple({{"developer_token", token}, {"storefront", "gb"}, {"sign_in", "https://sign-in.example/phones"}}), "gb", ""},
        {"a token with a blank", apple({{"developer_token", "secret part"}}), std::nullopt, "is not a developer token"},
        {"no token", apple(nlohmann::json::object()), std::nullopt, "has no \"developer_token\" text"},
        {"a storefront that isn't one", apple({{"developer_token", token}, {"storefront", "../x"}}), std::nullopt,
         "is not a storefront"},
        {"a stand-in over plain http elsewhere", apple({{"developer_token", token}, {"api", "http://api.example/"}}),
         std::nullopt, "\"apple\".\"api\" is not https"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const MusicSetup setup = MusicSetup::parse(row.text);
        // A file that names no storefront gets "us"; a storefront that is refused takes the whole
        // service with it.
        EXPECT_EQ(setup.apple ? std::optional(setup.apple->storefront) : std::nullopt, row.storefront);
        if (!row.note.empty()) {
            ASSERT_TRUE(setup.note);
            EXPECT_NE(setup.note->find(row.note), std::string::npos) << *setup.note;
            // The row with the token "secret part" gives this check its force: the note must say
            // what is wrong with the token without quoting any of it.
            EXPECT_EQ(setup.note->find("secret"), std::string::npos) << *setup.note;
        }
    }
    VirtualExecutor main;
    const auto made = MusicSetup::parse(apple({{"developer_token", token}}))
                          .services(qtTransport, std::make_shared<korvel::app::testing::MemorySecretStore>(),
                                    BrowserPlayer::at("unix:path=/nonexistent"), [](const QUrl&) { return std::optional<std::string>(); }, main);
    ASSERT_EQ(made.count("apple"), 1u);
    EXPECT_EQ(made.at("apple")->title(), "Apple Music");
    // The services follow the file in this direction too: Apple Music alone brings no TIDAL entry,
    // not even one that says why it can't play.
    EXPECT_EQ(made.count("tidal"), 0u);
}
