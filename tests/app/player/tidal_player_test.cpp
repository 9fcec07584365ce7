// The TIDAL player against a scripted TIDAL: what plays is what the test shows, media
// commands and opened links are recorded, and the account's playlists are a small
// in-memory library. Time is the virtual executor's, moved by the test.
#include <gtest/gtest.h>

#include <set>

#include "app/player/tidal_error.h"
#include "app/player/tidal_player.h"
#include "app/runtime/virtual_executor.h"
#include "app/support/defaults.h"

using namespace korvel::app;

namespace {

struct ScriptedTidalLibrary final : TidalLibrary {
    std::vector<std::vector<std::string>> made;  // the tracks of each playlist made
    std::vector<std::string> deleted;
    std::set<std::string> gone;                   // deleting these: not found
    std::set<std::string> refused;                // deleting these: refused
    std::optional<std::vector<TidalPlaylistInfo>> listed;  // none: listing fails
    Task<std::string> create(std::string, std::string, std::vector<std::string> tracks) override {
        made.push_back(std::move(tracks));
        co_return "p" + std::to_string(made.size());
    }
    Task<std::vector<TidalPlaylistInfo>> mine() override {
        if (!listed) throw TidalError::failed(500);
        co_return *listed;
    }
    Task<void> remove(std::string id) override {
        deleted.push_back(id);
        if (gone.contains(id)) throw TidalError::notFound(std::nullopt);
        if (refused.contains(id)) throw TidalError::failed(503);
        co_return;
    }
};

QueueEntry tidalSong(std::int64_t uid, std::string title, std::string service = "tidal") {
    QueueEntry e;
    e.uid = uid;
    e.service = std::move(service);
    e.id = std::to_string(100 + uid);
    e.title = std::move(title);
    e.artist = "Band";
    return e;
}

struct TidalPlayerRig : ::testing::Test {
    VirtualExecutor main;
    std::shared_ptr<ScriptedTidalLibrary> library = std::make_shared<ScriptedTidalLibrary>();
    std::shared_ptr<MemoryDefaults> defaults = std::make_shared<MemoryDefaults>();
    std::shared_ptr<TidalMade> made = std::make_shared<TidalMade>(defaults);
    std::optional<NowPlaying> shown;  // what TIDAL plays
    int reads = 0;                    // of what plays
    std::vector<std::string> media;
    std::vector<std::pair<QUrl, std::vector<QueueEntry>>> opened;
    bool opens = true;
    // What TIDAL does on a media command or an opened link.
    std::function<void(const std::string&)> onMedia = [](const std::string&) {};
    std::function<void(const std::vector<QueueEntry>&)> onOpen = [](const std::vector<QueueEntry>&) {};
    std::vector<std::string> lines;
    std::shared_ptr<TidalPlayer> player;

    void SetUp() override {
        TidalPlayer::Host host;
        host.nowPlaying = [this]() -> Task<std::optional<NowPlaying>> {
            ++reads;
            co_return shown;
        };
        host.media = [this](std::string command) -> Task<void> {
            media.push_back(command);
            onMedia(command);
            co_return;
        };
        host.open = [this](const QUrl& link, const std::vector<QueueEntry>& songs) {
            opened.emplace_back(link, songs);
            if (opens) onOpen(songs);
            return opens;
        };
        player = std::make_shared<TidalPlayer>(library, host, made, std::chrono::seconds(12),
                                               QUrl("https://listen.tidal.com"), main);
        player->log = [this](const std::string& line) { lines.push_back(line); };
    }
    void TearDown() override { player->reset(); main.runUntilIdle(); }

    void plays(const QueueEntry& e, bool playing = true, std::optional<double> seconds = std::nullopt,
               std::optional<double> elapsed = std::nullopt) {
        NowPlaying r;
        r.playing = playing;
        r.app = TidalPlayer::kApp;
        r.title = e.title;
        r.artist = e.artist;
        r.duration = seconds;
        r.elapsed = elapsed;
        shown = r;
    }
    // Runs `task` to its end, moving time a quarter second at a time (at most a minute).
    std::exception_ptr run(Task<void> task) {
        bool done = false;
        std::exception_ptr failure;
        spawn(main, [](Task<void> t, bool& done, std::exception_ptr& failure) -> Task<void> {
            try {
                co_await std::move(t);
            } catch (...) {
                failure = std::current_exception();
            }
            done = true;
        }(std::move(task), done, failure));
        for (int i = 0; i < 240 && !done; ++i) {
            main.runUntilIdle();
            if (!done) main.advance(std::chrono::milliseconds(250));
        }
        EXPECT_TRUE(done);
        return failure;
    }
    bool logged(const std::string& line) const { return std::find(lines.begin(), lines.end(), line) != lines.end(); }
};

// A set whose song is the next of the playlist TIDAL plays is a media "next": nothing
// opened, nothing made, the position moved on.
TEST_F(TidalPlayerRig, ASetOfTheNextSongOfThePlaylistThatPlaysSendsNext) {
    const std::vector<QueueEntry> list = {tidalSong(1, "One"), tidalSong(2, "Two"), tidalSong(3, "Three")};
    onOpen = [&](const std::vector<QueueEntry>& songs) { plays(songs.front()); };
    ASSERT_FALSE(run(player->set(list[0], {list[1], list[2]})));
    ASSERT_EQ(library->made.size(), 1u);
    EXPECT_EQ(library->made[0], (std::vector<std::string>{"101", "102", "103"}));
    // Deleted once seen playing; TIDAL holds the songs.
    EXPECT_EQ(library->deleted, std::vector<std::string>{"p1"});
    EXPECT_TRUE(made->ids().empty());
    ASSERT_TRUE(player->current());
    EXPECT_EQ(player->current()->songs, list);
    onMedia = [&](const std::string& command) {
        if (command == "next") plays(list[1]);
    };
    ASSERT_FALSE(run(player->set(list[1], {list[2]})));
    EXPECT_EQ(media, std::vector<std::string>{"next"});
    EXPECT_EQ(player->position(), 1u);
    EXPECT_EQ(opened.size(), 1u);
    EXPECT_EQ(library->made.size(), 1u);
}

TEST_F(TidalPlayerRig, ALinkNothingOpensFailsAsNotInstalledAndDeletesThePlaylist) {
    opens = false;
    const std::exception_ptr failure = run(player->set(tidalSong(1, "One"), {}));
    ASSERT_TRUE(failure);
    try {
        std::rethrow_exception(failure);
    } catch (const TidalError& e) {
        EXPECT_EQ(e.kind(), TidalError::Kind::notInstalled);
    }
    EXPECT_EQ(library->deleted, std::vector<std::string>{"p1"});
    EXPECT_TRUE(made->ids().empty());
    EXPECT_FALSE(player->current());
}

TEST_F(TidalPlayerRig, AnOpenedPlaylistThatNeverPlaysFailsAfterTheConfirmationTime) {
    const auto before = main.now();
    const std::exception_ptr failure = run(player->set(tidalSong(1, "One"), {}));
    ASSERT_TRUE(failure);
    try {
        std::rethrow_exception(failure);
    } catch (const TidalError& e) {
        EXPECT_EQ(e.kind(), TidalError::Kind::didNotStart);
    }
    const double waited = std::chrono::duration<double>(main.now() - before).count();
    EXPECT_GE(waited, 12.0);
    EXPECT_LT(waited, 13.0);
    EXPECT_EQ(library->deleted, std::vector<std::string>{"p1"});
}

TEST_F(TidalPlayerRig, APlaylistTakesTheTidalSongsUpToAnotherServicesAtMostFifty) {
    onOpen = [&](const std::vector<QueueEntry>& songs) { plays(songs.front()); };
    ASSERT_FALSE(run(player->set(tidalSong(1, "One"), {tidalSong(2, "Two"), tidalSong(3, "Three"), tidalSong(4, "Four", "apple"), tidalSong(5, "Five")})));
    std::vector<QueueEntry> eighty;
    for (int i = 0; i < 80; ++i) eighty.push_back(tidalSong(10 + i, "S"));
    // The first plays from korvel's playlist now: a set of it again would do nothing.
    ASSERT_FALSE(run(player->set(tidalSong(1, "One"), eighty)));
    EXPECT_EQ(library->made.size(), 1u);
    EXPECT_TRUE(logged("korvel: TIDAL set: the song already plays"));
    player->reset();
    ASSERT_FALSE(run(player->set(tidalSong(1, "One"), eighty)));
    ASSERT_EQ(library->made.size(), 2u);
    EXPECT_EQ(library->made[0], (std::vector<std::string>{"101", "102", "103"}));
    EXPECT_EQ(library->made[1].size(), 50u);
}

// An append prepares a playlist that opens as the song that plays nears its end: with 20 s
// left the watcher waits 2 s a pass, with 7 s left 1.5 s, with 5 s left a tenth of a
// second, and it opens the playlist once 1.5 s or less remain; an append of the same songs
// makes none.
TEST_F(TidalPlayerRig, AnAppendOpensItsPlaylistAsTheSongEndsAndASecondOfTheSameSongsDoesNothing) {
    const QueueEntry now = tidalSong(1, "One");
    plays(now, true, 100, 80);  // 20 s left
    ASSERT_FALSE(run(player->append(tidalSong(2, "Two"), {tidalSong(3, "Three")})));
    ASSERT_FALSE(run(player->append(tidalSong(2, "Two"), {tidalSong(3, "Three")})));
    EXPECT_EQ(library->made.size(), 1u);
    ASSERT_TRUE(player->prepared());
    struct Row {
        double elapsed;
        int wait;  // milliseconds until the next look
    };
    for (const Row& row : std::vector<Row>{{80, 2000}, {93, 1500}, {95, 100}}) {
        plays(now, true, 100, row.elapsed);
        // Up to the pass that reads it.
        const int before = reads;
        for (int i = 0; i < 3000 && reads == before; ++i) {
            main.advance(std::chrono::milliseconds(1));
            main.runUntilIdle();
        }
        const int read = reads;
        main.advance(std::chrono::milliseconds(row.wait - 5));
        main.runUntilIdle();
        EXPECT_EQ(reads, read) << row.elapsed;
        main.advance(std::chrono::milliseconds(10));
        main.runUntilIdle();
        EXPECT_EQ(reads, read + 1) << row.elapsed;
    }
    EXPECT_TRUE(opened.empty());
    onOpen = [&](const std::vector<QueueEntry>& songs) { plays(songs.front(), true, 100, 0); };
    plays(now, true, 100, 98.6);
    main.advance(std::chrono::milliseconds(200));
    main.runUntilIdle();
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_TRUE(opened[0].first.toString().startsWith("https://listen.tidal.com/playlist/p1?play=true&n="));
    for (int i = 0; i < 8 && library->deleted.empty(); ++i) {
        main.advance(std::chrono::milliseconds(250));
        main.runUntilIdle();
    }
    EXPECT_EQ(library->deleted, std::vector<std::string>{"p1"});
    ASSERT_TRUE(player->current());
    EXPECT_EQ(player->current()->id, "p1");
    EXPECT_FALSE(player->prepared());
}

TEST_F(TidalPlayerRig, TheWatcherDeletesAPlaylistWhoseFirstSongAlreadyPlaysAfterTheSongChanged) {
    plays(tidalSong(1, "One"), true, 100, 10);
    ASSERT_FALSE(run(player->append(tidalSong(2, "Two"), {})));
    plays(tidalSong(2, "Two"));
    main.advance(std::chrono::seconds(3));
    main.runUntilIdle();
    EXPECT_TRUE(opened.empty());
    EXPECT_EQ(library->deleted, std::vector<std::string>{"p1"});
    EXPECT_FALSE(player->prepared());
}

TEST_F(TidalPlayerRig, APauseWhileTidalDoesntPlaySendsNothingAndStillDropsThePreparedPlaylist) {
    plays(tidalSong(1, "One"), false, 100, 10);
    ASSERT_FALSE(run(player->append(tidalSong(2, "Two"), {})));
    ASSERT_TRUE(player->prepared());
    bool paused = true;
    ASSERT_FALSE(run([](std::shared_ptr<TidalPlayer> p, bool& paused) -> Task<void> { paused = co_await p->pause(); }(player, paused)));
    EXPECT_FALSE(paused);
    EXPECT_TRUE(media.empty());
    EXPECT_FALSE(player->prepared());
    EXPECT_EQ(library->deleted, std::vector<std::string>{"p1"});
}

// Listing fails: every kept id is tried, the prepared playlist's aside; one TIDAL no
// longer has is forgotten without a word, one it refuses stays kept and is logged.
TEST_F(TidalPlayerRig, ASweepWithoutTheAccountsListTriesEveryKeptIdButThePrepared) {
    plays(tidalSong(1, "One"), true, 100, 10);
    ASSERT_FALSE(run(player->append(tidalSong(2, "Two"), {})));  // p1, prepared
    made->add("old-1");
    made->add("old-2");
    library->gone = {"old-1"};
    library->refused = {"old-2"};
    ASSERT_FALSE(run(player->sweep()));
    EXPECT_EQ(library->deleted, (std::vector<std::string>{"old-1", "old-2"}));
    EXPECT_EQ(made->ids(), (std::vector<std::string>{"p1", "old-2"}));
    EXPECT_EQ(lines.back(), "korvel: couldn't delete one of korvel's TIDAL playlists: TIDAL refused it");
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.find("couldn't delete") != std::string::npos; }), 1);
}

TEST_F(TidalPlayerRig, TwoOpeningsOfAPlaylistUseDifferentNonces) {
    onOpen = [&](const std::vector<QueueEntry>& songs) { plays(songs.front()); };
    ASSERT_FALSE(run(player->set(tidalSong(1, "One"), {})));
    ASSERT_FALSE(run(player->set(tidalSong(2, "Two"), {})));
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_NE(opened[0].first.query(), opened[1].first.query());
}

}  // namespace
