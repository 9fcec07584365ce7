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

const std::string kTidal =
    R"("tidal":{"api":"https://api.example/v2","authorize":"https://login.example/authorize",)"
    R"("token":"https://login.example/oauth/token","client_id":"Ab-1_c.d"})";

std::string withTidal(const std::string& key, const std::string& value) {
    nlohmann::json tidal = nlohmann::json::parse("{" + kTidal + "}")["tidal"];
    tidal[key] = nlohmann::json::parse(value);
    return nlohmann::json{{"tidal", tidal}}.dump();
}

}  // namespace

TEST(MusicSetup, AFileSetsUpWhatItNamesAndRefusesWhatIsUnsafe) {
    struct Row {
        const char* what;
        std::string text;
        bool tidal;
        std::optional<std::string> player;
        std::string note;  // a part of the note; empty: none
    };
    const std::vector<Row> rows = {
        {"the service and a player", "{" + kTidal + R"(,"player":"mpv"})", true, "mpv", ""},
        {"the service alone", "{" + kTidal + "}", true, std::nullopt, ""},
        {"a loopback stand-in over plain http", withTidal("api", R"("http://127.0.0.1:8080/v2")"), true, std::nullopt, ""},
        {"korvel's own client id", withTidal("client_id", "null"), true, std::nullopt, ""},
        {"a player alone", R"({"player":"vlc"})", false, "vlc", "TIDAL isn't set up in the music services file"},
        {"plain http elsewhere", withTidal("token", R"("http://login.example/oauth/token")"), false, std::nullopt,
         "\"tidal\".\"token\" is not https"},
        {"a file address", withTidal("api", R"("file:///etc/")"), false, std::nullopt, "\"tidal\".\"api\" is not an absolute address"},
        {"a user in the address", withTidal("authorize", R"("https://me:pw@login.example/authorize")"), false,
         std::nullopt, "carries a user"},
        {"an API address with a query", withTidal("api", R"("https://api.example/v2?x=1")"), false, std::nullopt,
         "must carry no query"},
        {"a client id with a space", withTidal("client_id", R"("a b")"), false, std::nullopt, "is not a client id"},
        {"a client id that isn't text", withTidal("client_id", "7"), false, std::nullopt, "has no \"client_id\" text"},
        {"a player name with a slash", "{" + kTidal + R"(,"player":"../mpv"})", false, std::nullopt,
         "\"player\" is not a player's name"},
        {"not JSON", "{tidal", false, std::nullopt, "the music services file doesn't read"},
        {"not an object", "[]", false, std::nullopt, "it is not a JSON object"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const MusicSetup setup = MusicSetup::parse(row.text);
        EXPECT_EQ(setup.tidal.has_value(), row.tidal);
        EXPECT_EQ(setup.player, row.player);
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
    EXPECT_EQ(MusicSetup::parse(withTidal("client_id", "null")).tidal->clientID, "Qe7ZtuPd2mKrBx4W");
}

TEST(MusicSetup, TheFileInTheDataFolderSetsUpTheServicesPhonesGet) {
    korvel::testing::TempFolder folder;
    VirtualExecutor main;
    auto tokens = std::make_shared<korvel::app::testing::MemorySecretStore>();
    const auto path = folder.path() / MusicSetup::kFile;
    auto services = [&] {
        return MusicSetup::read(path).services(qtTransport, tokens, DesktopPlayer::at("unix:path=/nonexistent"), main);
    };

    // No file: nothing set up, and the note names the file the user would write.
    EXPECT_TRUE(services().empty());
    EXPECT_EQ(MusicSetup::read(path).note, "TIDAL isn't set up: there's no " + path.string());

    // A file past the bound isn't read at all.
    std::ofstream(path) << std::string(MusicSetup::kMaxBytes + 1, ' ');
    EXPECT_TRUE(services().empty());
    EXPECT_NE(MusicSetup::read(path).note.value_or("").find("too big"), std::string::npos);

    std::ofstream(path, std::ios::trunc) << "{" << kTidal << "}";
    auto made = services();
    ASSERT_EQ(made.size(), 1u);
    const auto& tidal = made.at("tidal");
    // Set up but this computer not signed in: phones are told why; signed in, it plays.
    EXPECT_EQ(tidal->why(), "TIDAL isn't signed in on this computer.");
    tokens->write("tokens", R"({"access_token":"a1","refresh_token":"r1"})");
    const auto signedIn = services().at("tidal");  // the sign-in is read when the service is made
    EXPECT_EQ(signedIn->why(), std::nullopt);
    EXPECT_EQ(signedIn->player(), std::nullopt);
}
