// The queue following what the computer's player shows: one table row per story, each a
// series of observations with what the queue tells the player and where it stands.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/json.h"
#include "zov/playback/queue/queue.h"

namespace zov::queue {
namespace {
namespace queue_follow_test {

// Plays made-up observations into Queue::observe and checks what the queue answers, without a real
// player or clock. The steps of a story share one queue, so each depends on what the earlier ones
// left behind, and time is just the number passed in. The tests after the table use the same
// observations to check when a song counts as played, how the history is pruned, and what the JSON
// views report. The application id in an observation tells the queue which service's player is
// showing the song.
constexpr const char* kMusic = "com.apple.Music";
constexpr const char* kTidal = "com.tidal.desktop";

// Title and artist must be spelled as in shows(), which sets no song id, so the queue has only
// those to recognise its song by. 'A' gives "Song A" with id "165".
Item song(char letter, Service service) {
    return Item{service, std::to_string(100 + letter), std::string("Song ") + letter, std::string("Artist ") + letter,
                std::nullopt, std::nullopt, 200.0};
}

// What the player shows: a song by its letter ('?' for one of the user's own).
now_playing::State shows(char letter, const char* app, bool playing, double elapsed) {
    now_playing::State s;
    s.available = true;
    s.playing = playing;
    s.title = std::string("Song ") + letter;
    s.artist = std::string("Artist ") + letter;
    s.app = app;
    s.elapsed = elapsed;
    // The same length as the queued songs, so a position of 185 means 15 s are left.
    s.duration = 200.0;
    return s;
}

// Songs are named by the last letter of their title. A Set's follow-on run isn't printed, but an
// Append's is: "append B then C".
std::string told(const Commands& commands) {
    std::string out;
    for (const auto& c : commands) {
        if (!out.empty()) out += "; ";
        if (const auto* set = std::get_if<Set>(&c)) {
            out += std::string("set ") + set->entry.item.title.back();
            if (set->pause) out += " pause " + std::string(name(*set->pause));
        } else if (const auto* append = std::get_if<Append>(&c)) {
            out += std::string("append ") + append->entry.item.title.back() + " then ";
            for (const auto& t : append->then) out += t.item.title.back();
        } else if (const auto* end = std::get_if<PauseAtEnd>(&c)) {
            out += "pause at end " + std::string(name(end->service));
        } else if (const auto* wait = std::get_if<Wait>(&c)) {
            // Whole hundredths of a second keep the text free of decimals: 1.25 s reads "wait 125
            // cs".
            out += "wait " + std::to_string(static_cast<int>(wait->seconds * 100)) + " cs";
        }
    }
    return out;
}

// The first three fields go into observe(); the last three are expected right after it. `player`
// is the player's own report, empty when there is none, and may contradict `state`. `now` is
// independent of the position in the song, so a story can jump to 185 s into a song at time 2.
struct Step {
    now_playing::State state;
    std::optional<PlayerState> player;
    double now;
    std::string command;
    std::optional<std::size_t> cursor;
    bool paused;
};

// `what` is used unchanged as the test's name, so it must be unique and hold no spaces.
struct Story {
    const char* what;
    std::string songs;  // letters; upper case Apple Music, lower case TIDAL
    bool autoplay_off;
    std::vector<Step> steps;
};

class QueueFollows : public ::testing::TestWithParam<Story> {};

TEST_P(QueueFollows, ThePlayer) {
    const Story& story = GetParam();
    Queue q;
    q.autoplay_off = story.autoplay_off;
    json::Value items = json::Value::array();
    // Letter case only picks the service. The title is upper-cased either way, so 'a' becomes a
    // TIDAL "Song A" that shows('A', ...) matches.
    for (char c : story.songs)
        items.push_back(write(song(static_cast<char>(std::toupper(c)), std::islower(c) ? Service::Tidal : Service::Apple)));
    // Adding to the empty queue makes the first song current at time 0, so the first step already
    // runs with the cursor at 0.
    auto added = q.apply(read_edit({{"op", "add"}, {"items", items}}), false, 0.0, 0.0);
    ASSERT_TRUE(std::holds_alternative<Commands>(added));
    for (std::size_t i = 0; i < story.steps.size(); ++i) {
        const Step& step = story.steps[i];
        const Commands commands = q.observe(step.state, step.player, step.now);
        EXPECT_EQ(told(commands), step.command) << "step " << i;
        // The cursor is read only if there is a current entry; otherwise the step must expect
        // none.
        EXPECT_EQ(q.current() ? std::optional(*q.cursor) : std::nullopt, step.cursor) << "step " << i;
        EXPECT_EQ(q.paused, step.paused) << "step " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, QueueFollows,
    ::testing::Values(
        Story{"MovesOnWhenThePlayerSkipsAhead", "ABC", false,
              {{shows('A', kMusic, true, 10), std::nullopt, 1, "", 0, false},
               {shows('B', kMusic, true, 1), std::nullopt, 2, "", 1, false}}},
        Story{"SetsTheNextWhenTheSongEndsAndThePlayerStops", "ABC", false,
              {{shows('A', kMusic, true, 10), std::nullopt, 1, "", 0, false},
               {shows('A', kMusic, false, 200), PlayerState::Stopped, 200, "set B", 1, false}}},
        Story{"FollowsTheSongThePlayerIsSeenPlayingThoughItsReportSaysStopped", "abc", false,
              {{shows('A', kTidal, true, 10), std::nullopt, 1, "", 0, false},
               {shows('A', kTidal, true, 198.5), PlayerState::Stopped, 2, "append B then C", 0, false},
               {shows('B', kTidal, true, 1), PlayerState::Playing, 3, "", 1, false},
               {shows('B', kTidal, true, 2), PlayerState::Stopped, 4, "", 1, false},
               {shows('B', kTidal, false, 200), PlayerState::Stopped, 200, "set C", 2, false}}},
        Story{"StaysPutWhileThePlayerLoadsWhatWasSet", "AB", false,
              {{shows('Z', kMusic, true, 50), std::nullopt, 1, "", 0, false},
               {shows('Z', kMusic, true, 60), std::nullopt, 19, "", 0, false},
               {shows('Z', kMusic, true, 80), std::nullopt, 21, "", 0, true}}},
        Story{"PausesWhenTheUserPlaysSomethingElse", "ABC", false,
              {{shows('A', kMusic, true, 10), std::nullopt, 1, "", 0, false},
               {shows('Q', kMusic, true, 1), std::nullopt, 2, "", 0, true}}},
        Story{"SetsTheNextWhenThePlayerGoesOnToASongOfItsOwnAtTheEnd", "abc", false,
              {{shows('A', kTidal, true, 10), std::nullopt, 1, "", 0, false},
               {shows('A', kTidal, true, 185), std::nullopt, 2, "append B then C", 0, false},
               {shows('A', kTidal, true, 198.5), std::nullopt, 3, "", 0, false},
               {shows('Q', kTidal, true, 0.5), PlayerState::Playing, 4, "set B", 1, false}}},
        Story{"PausesWhenAnotherApplicationTakesOver", "ABC", false,
              {{shows('A', kMusic, true, 10), std::nullopt, 1, "", 0, false},
               {shows('Q', "org.other.player", true, 1), std::nullopt, 2, "", 0, true}}},
        Story{"PausesWhenThePlayerQuits", "AB", false,
              {{shows('A', kMusic, true, 10), std::nullopt, 1, "", 0, false},
               {shows('A', kMusic, false, 11), PlayerState::NotRunning, 2, "", 0, true}}},
        Story{"CrossesToTidalJustBeforeTheEnd", "Ab", false,
              {{shows('A', kMusic, true, 10), std::nullopt, 1, "", 0, false},
               {shows('A', kMusic, true, 199.2), std::nullopt, 2, "set B pause apple", 1, false}}},
        Story{"HandsTheNextTidalSongsOnFifteenSecondsBeforeTheEnd", "abc", false,
              {{shows('A', kTidal, true, 10), std::nullopt, 1, "", 0, false},
               {shows('A', kTidal, true, 184), std::nullopt, 2, "", 0, false},
               {shows('A', kTidal, true, 185), std::nullopt, 3, "append B then C", 0, false},
               {shows('A', kTidal, true, 186), std::nullopt, 4, "", 0, false},
               {shows('B', kTidal, true, 1), std::nullopt, 5, "", 1, false}}},
        Story{"WithAutoplayOffWaitsAtTheEndThenPausesThePlayersOwnTrack", "A", true,
              {{shows('A', kMusic, true, 10), std::nullopt, 1, "", 0, false},
               {shows('A', kMusic, true, 198.5), std::nullopt, 2, "wait 125 cs", 0, false},
               {shows('Q', kMusic, true, 0.5), std::nullopt, 4, "pause at end apple", 0, true}}},
        Story{"WithAutoplayOnTheEndOfTheQueueOnlyPausesIt", "A", false,
              {{shows('A', kMusic, true, 10), std::nullopt, 1, "", 0, false},
               {shows('A', kMusic, true, 198.5), std::nullopt, 2, "", 0, false},
               {shows('Q', kMusic, true, 0.5), std::nullopt, 4, "", 0, true}}}),
    [](const auto& info) { return std::string(info.param.what); });

TEST(QueueHistory, ASongCountsFromItsFirstShowAndBecomesARowWhenTheNextCounts) {
    Queue q;
    auto added = q.apply(read_edit({{"op", "add"}, {"items", {write(song('A', Service::Apple)), write(song('B', Service::Apple))}}}),
                         false, 1000.0, 0.0);
    ASSERT_TRUE(std::holds_alternative<Commands>(added));
    (void)q.observe(shows('A', kMusic, true, 1), std::nullopt, 1001.5);
    ASSERT_TRUE(q.play);
    // The time of the look, 1001.5, is kept in whole seconds; the 1 s already played isn't taken
    // off.
    EXPECT_EQ(q.play->started_at, 1001u);
    // The song being played is held in `play` and isn't in the history yet; it moves there once B
    // counts.
    EXPECT_TRUE(q.history.items.empty());
    (void)q.observe(shows('B', kMusic, true, 1), std::nullopt, 1203.0);
    ASSERT_EQ(q.history.items.size(), 1u);
    EXPECT_EQ(q.history.items[0].title, "Song A");
    EXPECT_EQ(q.history.items[0].played_at, 1001u);
    EXPECT_EQ(q.history.version, 1u);
}

TEST(QueueHistory, OutsideTheQueueTwoSecondsOfAdvancingPlayCount) {
    Queue q;  // nothing queued: what the Music app plays goes through the candidate
    (void)q.observe(shows('Q', kMusic, true, 0.0), std::nullopt, 100.0);
    (void)q.observe(shows('Q', kMusic, true, 1.0), std::nullopt, 101.0);
    (void)q.observe(shows('Q', kMusic, true, 1.5), std::nullopt, 101.5);
    EXPECT_FALSE(q.play) << "1.5 s heard";
    (void)q.observe(shows('Q', kMusic, true, 2.0), std::nullopt, 102.0);
    // The looks add 1 + 0.5 + 0.5 = 2 s heard, which is enough. The start time is still that of
    // the first look, 100, and there is no uid because the song isn't from the queue.
    ASSERT_TRUE(q.play);
    EXPECT_FALSE(q.play->uid);
    EXPECT_EQ(q.play->started_at, 100u);

    // A stalled player whose position does not move adds at most 1 s a look.
    Queue stalled;
    // Two looks, at 500 and 502, with the position stuck at 5. The 2 s between them count as 1,
    // which is short of the 2 s needed.
    for (double t = 0; t <= 1.0; t += 1.0) (void)stalled.observe(shows('R', kMusic, true, 5.0), std::nullopt, 500.0 + t * 2);
    EXPECT_FALSE(stalled.play);
    EXPECT_DOUBLE_EQ(stalled.candidate->heard, 1.0);
}

TEST(QueueHistory, PruningKeepsTheNewestTenAndTheLastDayUpTo500) {
    History h;
    const double now = 10.0 * 86400;
    // Rows are ordered newest first: ten from a minute ago, then two that are two days old.
    for (int i = 0; i < 12; ++i) h.items.push_back(Played{Service::Apple, {}, "t", "a", {}, {}, {}, static_cast<std::uint64_t>(i < 10 ? now - 60 : now - 2 * 86400)});
    h.items[4].played_at = static_cast<std::uint64_t>(now - 2 * 86400);  // old, but among the newest ten
    h.prune(now);
    // Rows 10 and 11 go, being both past the tenth place and older than a day. Row 4 is just as
    // old, but its place in the list protects it.
    EXPECT_EQ(h.items.size(), 10u);
    EXPECT_EQ(h.items[4].played_at, static_cast<std::uint64_t>(now - 2 * 86400));

    History many;
    for (int i = 0; i < 600; ++i) many.items.push_back(Played{Service::Apple, {}, std::to_string(i), "a", {}, {}, {}, static_cast<std::uint64_t>(now)});
    many.prune(now);
    ASSERT_EQ(many.items.size(), 500u);
    // Rows beyond 500 are cut from the end, the oldest side, even though all of them are recent.
    EXPECT_EQ(many.items.back().title, "499");
    // The public view lists ten rows however many are kept.
    EXPECT_EQ(public_view(many)["items"].size(), 10u);
}

TEST(QueueViews, PlayingNamesTheQueueSongAndWhatIsPending) {
    Queue q;
    (void)q.apply(read_edit({{"op", "add"}, {"items", {write(song('A', Service::Apple))}}}), false, 0.0, 0.0);
    // A has been set but the player still shows Z, so A's uid is reported as pending and not as
    // what is playing.
    json::Value pending = q.playing(shows('Z', kMusic, true, 3));
    EXPECT_EQ(pending["pending"]["queue_uid"], 1);
    EXPECT_TRUE(pending["queue_uid"].is_null());
    (void)q.observe(shows('A', kMusic, true, 3), std::nullopt, 1.0);
    json::Value playing = q.playing(shows('A', kMusic, true, 3));
    EXPECT_TRUE(playing["pending"].is_null());
    EXPECT_EQ(playing["queue_uid"], 1);
    EXPECT_EQ(playing["service"], "apple");
    EXPECT_EQ(playing["occurrence"], 1000);
    (void)q.pause();
    json::Value paused = q.playing(shows('A', kMusic, true, 3));
    // Once paused, the queue no longer claims the song, though the player still shows it. The
    // occurrence stays the same because it is still the same play.
    EXPECT_TRUE(paused["queue_uid"].is_null());
    EXPECT_EQ(paused["occurrence"], 1000);
    EXPECT_EQ(q.summary(), "current #0 (Some(200.0) s), paused true");
}

}  // namespace queue_follow_test
}  // namespace
}  // namespace zov::queue
