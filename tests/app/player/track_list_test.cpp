// The songs to come, handed to a desktop player that keeps a track list (a player scripted
// over MPRIS on a private bus, read back directly): after a set the next songs follow the
// one opened, an append goes right after what plays and isn't placed twice, all within the
// bound of songs handed on; a player whose list takes nothing, or that has none, gets the
// song alone and refuses an append before the service is asked.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>

#include "app/client/network.h"
#include "app/player/web_catalogue.h"
#include "platform/media/mpris.h"
#include "tests/app/account/account_service.h"
#include "tests/app/memory_secret_store.h"
#include "tests/app/run_task.h"
#include "tests/platform/media/scripted_player.h"

using namespace korvel::app;
using korvel::app::testing::AccountService;
using korvel::app::testing::ServedReply;
using korvel::app::testing::ServedRequest;
using korvel::testing::ScriptedPlayer;

namespace {

QueueEntry queued(const std::string& id) {
    QueueEntry entry;
    entry.uid = std::stoi(id);
    entry.service = "tidal";
    entry.id = id;
    entry.title = "Song " + id;
    entry.artist = "Band";
    return entry;
}

std::vector<QueueEntry> queuedAll(std::initializer_list<const char*> ids) {
    std::vector<QueueEntry> out;
    for (const char* id : ids) out.push_back(queued(id));
    return out;
}

struct TrackListRig : ::testing::Test {
    AccountService service{false};
    VirtualExecutor main;
    std::shared_ptr<korvel::app::testing::MemorySecretStore> secrets =
        std::make_shared<korvel::app::testing::MemorySecretStore>();
    std::unique_ptr<WebCatalogue> catalogue;
    std::unique_ptr<ScriptedPlayer> player;

    void start(ScriptedPlayer::Options options) {
        if (::access("/usr/bin/dbus-daemon", X_OK) != 0) GTEST_SKIP() << "dbus-daemon is missing (scripts/setup installs dbus)";
        player = ScriptedPlayer::start(options);
        ASSERT_TRUE(player) << "the scripted player didn't come up on a private bus";
        const QUrl base(QString::fromStdString(service.base()));
        WebCatalogue::Endpoints endpoints{base, base.resolved(QUrl("authorize")), base.resolved(QUrl("oauth/token")), "client-1"};
        catalogue = std::make_unique<WebCatalogue>(endpoints, qtTransport, secrets, main);
        secrets->write("tokens", R"({"access_token":"a1","refresh_token":"r1"})");
        catalogue->playWith(std::make_shared<DesktopPlayer>(main, DesktopPlayer::at(player->bus_address())));
        for (int id = 20; id < 40; ++id)
            service.route("GET tracks/" + std::to_string(id) + "/stream", [this, id](const ServedRequest&) {
                return ServedReply::json({{"url", address(id)}});
            });
    }
    std::string address(int id) const { return service.base() + "audio/" + std::to_string(id) + ".flac"; }
    std::vector<std::string> addresses(std::initializer_list<int> ids) const {
        std::vector<std::string> out;
        for (int id : ids) out.push_back(address(id));
        return out;
    }
    std::size_t streamsAsked() const {
        std::size_t n = 0;
        for (const auto& r : service.routes()) n += r.find("/stream") != std::string::npos;
        return n;
    }
    std::size_t added() {
        const auto calls = player->calls();
        return static_cast<std::size_t>(std::count(calls.begin(), calls.end(), "AddTrack"));
    }
    std::string failure(Task<void> task) {
        try {
            korvel::app::testing::run(main, std::move(task));
        } catch (const MusicServiceError& e) {
            return e.what();
        }
        return "";
    }
};

}  // namespace

TEST_F(TrackListRig, TheSongsToComeFollowTheSongInThePlayersListWithinTheBound) {
    start({});
    if (IsSkipped() || HasFatalFailure()) return;
    // A set with more songs to come than are handed on at once: the first of them follow.
    EXPECT_EQ(failure(catalogue->play(queued("21"), queuedAll({"22", "23", "24", "25", "26"}), false)), "");
    EXPECT_EQ(player->playing(), address(21));
    EXPECT_EQ(player->tracks(), addresses({21, 22, 23, 24}));
    EXPECT_EQ(streamsAsked(), WebCatalogue::kMostHandedOn);
    EXPECT_EQ(catalogue->player(), "scripted");

    // An append goes right after what plays, with its own songs to come.
    EXPECT_EQ(failure(catalogue->play(queued("31"), queuedAll({"32"}), true)), "");
    EXPECT_EQ(player->tracks(), addresses({21, 31, 32, 22, 23, 24}));
    EXPECT_EQ(player->playing(), address(21));
    // Handed on again (the daemon tells the next song more than once): nothing doubles.
    const std::size_t before = added();
    EXPECT_EQ(failure(catalogue->play(queued("31"), queuedAll({"32"}), true)), "");
    EXPECT_EQ(added(), before);
    EXPECT_EQ(player->tracks(), addresses({21, 31, 32, 22, 23, 24}));
    // One already next and one new: the new one goes after it.
    EXPECT_EQ(failure(catalogue->play(queued("31"), queuedAll({"32", "33"}), true)), "");
    EXPECT_EQ(player->tracks(), addresses({21, 31, 32, 33, 22, 23, 24}));

    // Songs to come end where another service's begin.
    std::vector<QueueEntry> mixed = queuedAll({"35", "36"});
    mixed[0].service = "apple";
    EXPECT_EQ(failure(catalogue->play(queued("34"), mixed, false)), "");
    EXPECT_EQ(player->tracks(), addresses({34}));
}

TEST_F(TrackListRig, AListThatTakesNothingPlaysTheSongAloneAndRefusesAnAppendBeforeAsking) {
    start({.trackList = true, .editable = false});
    if (IsSkipped() || HasFatalFailure()) return;
    EXPECT_EQ(failure(catalogue->play(queued("21"), queuedAll({"22", "23"}), false)), "");
    EXPECT_EQ(player->tracks(), addresses({21}));
    EXPECT_EQ(streamsAsked(), 1u);  // the songs to come cost nothing
    EXPECT_EQ(failure(catalogue->play(queued("31"), {}, true)), DesktopPlayer::kCantQueue);
    EXPECT_EQ(streamsAsked(), 1u);
    EXPECT_EQ(added(), 0u);
}

TEST_F(TrackListRig, APlayerWithoutAListPlaysOneSongAtATime) {
    start({.trackList = false});
    if (IsSkipped() || HasFatalFailure()) return;
    EXPECT_EQ(failure(catalogue->play(queued("31"), {}, true)), DesktopPlayer::kCantQueue);
    EXPECT_EQ(streamsAsked(), 0u);
    EXPECT_EQ(failure(catalogue->play(queued("21"), queuedAll({"22"}), false)), "");
    EXPECT_EQ(player->playing(), address(21));
    EXPECT_EQ(streamsAsked(), 1u);
}

TEST_F(TrackListRig, ALongListIsReadOnlyUpToTheBound) {
    std::vector<std::string> holding;
    for (int i = 0; i < 120; ++i) holding.push_back("https://music.example/" + std::to_string(i));
    start({.holding = holding});
    if (IsSkipped() || HasFatalFailure()) return;
    std::string why;
    auto bus = korvel::platform::media::Bus::connect_to(player->bus_address(), &why);
    ASSERT_TRUE(bus) << why;
    const auto list = bus->upcoming("org.mpris.MediaPlayer2.scripted", DesktopPlayer::kMostUpcoming);
    ASSERT_TRUE(list);
    EXPECT_TRUE(list->editable);
    EXPECT_EQ(list->current, "/org/korvel/track/1");
    ASSERT_EQ(list->urls.size(), DesktopPlayer::kMostUpcoming);
    EXPECT_EQ(list->urls.front(), holding[1]);
    EXPECT_EQ(list->urls.back(), holding[DesktopPlayer::kMostUpcoming]);
    EXPECT_EQ(list->ids.size(), list->urls.size());
}
