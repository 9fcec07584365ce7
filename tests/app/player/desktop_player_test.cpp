// The streaming service's songs play in the desktop's media player: against a real mpv
// with its MPRIS plugin on a private D-Bus bus and a loopback stand-in of the service's
// web API (which serves the song's file), a set opens the song in the player, which the
// test reads back over the bus itself; addresses the player must not open, and an
// append it can't queue, are refused with the player left as it was; a player the user
// chose is the only one asked.
#include <gtest/gtest.h>

#include <thread>

#include "app/client/network.h"
#include "app/player/web_catalogue.h"
#include "tests/app/account/account_service.h"
#include "tests/app/memory_secret_store.h"
#include "tests/app/run_task.h"
#include "platform/media/mpris.h"
#include "tests/platform/media/private_player.h"
#include "tests/zov/korveld/daemon_process.h"

using namespace korvel::app;
using korvel::app::testing::AccountService;
using korvel::app::testing::ServedReply;
using korvel::app::testing::ServedRequest;
using korvel::testing::PrivatePlayer;

namespace {

// The title is the one written into second.flac, so shows("Second") looks for the same name as the
// queue entry. The uid is the same for every song, as no test here queues two.
QueueEntry song(const std::string& id) {
    QueueEntry entry;
    entry.uid = 1;
    entry.service = "tidal";
    entry.id = id;
    entry.title = "Second";
    entry.artist = "Band";
    return entry;
}

// Members go in reverse order: the catalogue ends before the executor and the secrets it was
// given, and the folder outlives the player that has its files open. Keep that order when adding
// members.
struct DesktopRig : ::testing::Test {
    korvel::testing::TempFolder folder;
    std::unique_ptr<PrivatePlayer> mpv;
    AccountService service{false};
    VirtualExecutor main;
    std::shared_ptr<korvel::app::testing::MemorySecretStore> secrets =
        std::make_shared<korvel::app::testing::MemorySecretStore>();
    std::unique_ptr<WebCatalogue> catalogue;

    void SetUp() override {
        // A computer without what the player needs skips the tests instead of failing them.
        // Skipping in SetUp also keeps the test body from running, where `mpv` would be null.
        if (auto missing = PrivatePlayer::missing()) GTEST_SKIP() << *missing;
        PrivatePlayer::write_track(folder.path() / "first.flac", "First", "Band", "Record", 600);
        PrivatePlayer::write_track(folder.path() / "second.flac", "Second", "Band", "Record", 600);
        mpv = PrivatePlayer::start({folder.path() / "first.flac"});
        // Fatal for the same reason: the tests use `mpv` without checking it.
        ASSERT_TRUE(mpv) << "mpv didn't come up on a private bus";
        const QUrl base(QString::fromStdString(service.base()));
        WebCatalogue::Endpoints endpoints{base, base.resolved(QUrl("authorize")), base.resolved(QUrl("oauth/token")), "client-1"};
        catalogue = std::make_unique<WebCatalogue>(endpoints, qtTransport, secrets, main);
        // Signs the catalogue in before any test plays: "a1" is the token that the stream route
        // below insists on.
        secrets->write("tokens", R"({"access_token":"a1","refresh_token":"r1"})");
        // Read once and copied into the route, which answers long after SetUp has returned.
        const std::string file = PrivatePlayer::track_bytes(folder.path() / "second.flac");
        service.route("GET audio/21.flac", [file](const ServedRequest&) {
            return ServedReply{200, file, {{"Content-Type", "audio/flac"}}};
        });
    }
    // Makes the service name `url` as the address of song `id`. Any token but the stored one gets
    // a 401, so a play that succeeds also shows that the token was sent.
    void streamsAt(const std::string& id, const std::string& url) {
        service.route("GET tracks/" + id + "/stream", [url](const ServedRequest& r) {
            if (r.authorization != "Bearer a1") return ServedReply::error(401, "token");
            return ServedReply::json({{"url", url}});
        });
    }
    // Runs the task to its end on the test's executor and gives the sentence the user would read,
    // or "" when it went through. Only a MusicServiceError is turned into text; another exception
    // leaves here and fails the test.
    std::string failure(Task<void> task) {
        try {
            korvel::app::testing::run(main, std::move(task));
        } catch (const MusicServiceError& e) {
            return e.what();
        }
        return "";
    }
    // Whether the player shows `title` within a bound, as the bus itself says.
    bool shows(const std::string& title) {
        // 200 tries 50 ms apart, about ten seconds. Polling is needed because the player may
        // publish its new metadata after play() has returned.
        for (int i = 0; i < 200; ++i) {
            auto metadata = mpv->property("Metadata");
            // The quotes are part of the search, so the title has to match as a whole and not as a
            // piece of a longer one.
            if (metadata && metadata->find("\"" + title + "\"") != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
};

}  // namespace

// Before playWith there is no player and play is refused with a sentence of its own. The player's
// name appears once a song has been opened, not when the player is handed over.
TEST_F(DesktopRig, ASetOpensTheSongInThePlayer) {
    EXPECT_EQ(catalogue->player(), std::nullopt);
    EXPECT_EQ(failure(catalogue->play(song("21"), {}, false)), "TIDAL can't play on this computer: there's no TIDAL player here.");

    catalogue->playWith(std::make_shared<DesktopPlayer>(main, DesktopPlayer::at(mpv->bus_address())));
    streamsAt("21", service.base() + "audio/21.flac");
    EXPECT_EQ(failure(catalogue->play(song("21"), {}, false)), "");
    EXPECT_TRUE(shows("Second"));
    EXPECT_EQ(mpv->playback_status(), "Playing");
    EXPECT_EQ(catalogue->player(), "mpv");
}

TEST_F(DesktopRig, APausedPlayerPlaysTheSongItOpens) {
    std::string why;
    auto bus = korvel::platform::media::Bus::connect_to(mpv->bus_address(), &why);
    ASSERT_TRUE(bus) << why;
    ASSERT_FALSE(bus->players().empty());
    ASSERT_EQ(bus->call(bus->players().front(), "Pause"), std::nullopt);
    // The call may return before the player has paused. The loop also ends when time runs out, so
    // the status is asserted again after it.
    for (int i = 0; i < 200 && mpv->playback_status() != "Paused"; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(mpv->playback_status(), "Paused");

    catalogue->playWith(std::make_shared<DesktopPlayer>(main, DesktopPlayer::at(mpv->bus_address())));
    streamsAt("21", service.base() + "audio/21.flac");
    EXPECT_EQ(failure(catalogue->play(song("21"), {}, false)), "");
    EXPECT_TRUE(shows("Second"));
    // The new title can show before the status changes, so the status gets a wait of its own.
    for (int i = 0; i < 200 && mpv->playback_status() != "Playing"; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(mpv->playback_status(), "Playing");
}

TEST_F(DesktopRig, WhatThePlayerMustNotOpenIsRefusedAndThePlayerKeepsPlaying) {
    catalogue->playWith(std::make_shared<DesktopPlayer>(main, DesktopPlayer::at(mpv->bus_address())));
    const std::string cannot = "TIDAL didn't give a song this computer can play. Try again.";
    struct Row {
        const char* what;
        std::string id;
        std::string url;  // empty: the service isn't asked
        bool append;
        std::string sentence;
    };
    // The first four rows differ only in the address the service names, and all end in the same
    // sentence. "x1" is refused for its form, before any address is asked for. The append uses the
    // good id "21", so that its refusal can only come from the append.
    const std::vector<Row> rows = {
        {"a file on this computer", "31", "file:///etc/passwd", false, cannot},
        {"plain http elsewhere", "32", "http://127.0.0.2:9/a.flac", false, cannot},
        {"an address without a host", "33", "https:///a.flac", false, cannot},
        {"an address too long", "34", "https://a.example/" + std::string(5000, 'a'), false, cannot},
        {"a song id that isn't the service's", "x1", "", false, "That isn't on TIDAL any more."},
        {"an append", "21", "", true, "The music player on this computer can't queue songs. Play it when it's next."},
    };
    for (const Row& row : rows) {
        if (!row.url.empty()) streamsAt(row.id, row.url);
        EXPECT_EQ(failure(catalogue->play(song(row.id), {}, row.append)), row.sentence) << row.what;
    }
    // Nothing was opened, so no player is named, even though mpv could be reached all along.
    EXPECT_EQ(catalogue->player(), std::nullopt);
    EXPECT_TRUE(shows("First"));
    // SetUp itself registers the audio route, so this holds because routes() lists the requests
    // received: the song's file was never fetched.
    for (const auto& route : service.routes()) EXPECT_EQ(route.find("audio/"), std::string::npos) << route;
}

TEST_F(DesktopRig, WithNoPlayerOnTheBusThePhoneIsToldSo) {
    // A path in the test's own folder where no bus listens. Being unable to connect gives the same
    // sentence as a bus without a player.
    const std::string elsewhere = "unix:path=" + (folder.path() / "no-bus").string();
    catalogue->playWith(std::make_shared<DesktopPlayer>(main, DesktopPlayer::at(elsewhere)));
    streamsAt("21", service.base() + "audio/21.flac");
    EXPECT_EQ(failure(catalogue->play(song("21"), {}, false)),
              "There's no music player on this computer that can play it. Open one and try again.");
    EXPECT_EQ(catalogue->player(), std::nullopt);
}

// The third argument names the chosen player, and each playWith replaces the one before. mpv is
// open on the same bus throughout, so only the name decides.
TEST_F(DesktopRig, OnlyThePlayerTheUserChosePlaysTheSong) {
    streamsAt("21", service.base() + "audio/21.flac");
    // Another player named: mpv, though open, isn't asked.
    catalogue->playWith(std::make_shared<DesktopPlayer>(main, DesktopPlayer::at(mpv->bus_address()), "vlc"));
    EXPECT_EQ(failure(catalogue->play(song("21"), {}, false)),
              "There's no music player on this computer that can play it. Open one and try again.");
    EXPECT_TRUE(shows("First"));
    // A name that only begins like it isn't it either.
    catalogue->playWith(std::make_shared<DesktopPlayer>(main, DesktopPlayer::at(mpv->bus_address()), "mp"));
    EXPECT_NE(failure(catalogue->play(song("21"), {}, false)), "");
    EXPECT_TRUE(shows("First"));

    // The exact name works with the same bus, song and route, which shows that the two refusals
    // above came from the name.
    catalogue->playWith(std::make_shared<DesktopPlayer>(main, DesktopPlayer::at(mpv->bus_address()), "mpv"));
    EXPECT_EQ(failure(catalogue->play(song("21"), {}, false)), "");
    EXPECT_TRUE(shows("Second"));
    EXPECT_EQ(catalogue->player(), "mpv");
}
