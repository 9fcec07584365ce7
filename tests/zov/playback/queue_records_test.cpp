// The saved forms of the queue and history, and the time and song matching the queue
// relies on.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/json.h"
#include "zov/playback/queue/matching.h"
#include "zov/playback/queue/queue.h"

namespace zov::queue {
namespace {
namespace queue_records_test {

// Checks what the queue code reads from text and what it writes back. JSON goes through the
// readers into an Entry, a Queue, a History or a PlayerReport, and the written text is compared
// exactly, while input a reader cannot hold must end in a json::Error. The later tests cover the
// pure helpers: zoned times turned into seconds, the playing position derived from them, and the
// loose comparison of names that decides whether an item is the song now playing.
TEST(QueueRecords, AnEntryIsWrittenWithSortedKeysAndReadsBack) {
    const json::Value entry = json::parse(
        R"({"uid":7,"service":"tidal","id":"12","title":"T","artist":"A","duration":200,"from":{"kind":"album","id":null,"title":"L","index":2},"extra":1})");
    const Entry read = read_entry(entry);
    EXPECT_FALSE(read.from->id);
    // The exact text holds several rules at once: the unknown `extra` is dropped, an absent album
    // or artwork is written as null while a null id inside `from` is left out, and the integer 200
    // comes back as 200.0.
    EXPECT_EQ(json::write(write(read)),
              R"({"album":null,"artist":"A","artwork":null,"duration":200.0,"from":{"index":2,"kind":"album","title":"L"},)"
              R"("id":"12","service":"tidal","title":"T","uid":7})");
    json::Value no_from = entry;
    no_from["from"] = nullptr;
    EXPECT_FALSE(json::write(write(read_entry(no_from))).find("from") != std::string::npos);
}

TEST(QueueRecords, TheSavedQueueReadsBackTheSame) {
    Queue q;
    (void)q.apply(read_edit(json::parse(R"({"op":"add","items":[{"service":"apple","id":"1","title":"A","artist":"x"},{"service":"tidal","id":"2","title":"B","artist":"y","album":"L","duration":12.5}]})")),
                  false, 0, 0);
    (void)q.apply(read_edit(json::parse(R"({"op":"clear"})")), false, 0, 0);
    const json::Value saved = q.saved();
    // `cursor` sorts first, so these ten characters check the key order without depending on its
    // value.
    EXPECT_EQ(json::write(saved).substr(0, 10), R"({"cursor":)");
    const Queue back = Queue::read(json::parse(json::write(saved)));
    EXPECT_EQ(json::write(back.saved()), json::write(saved));
    // Two items were added to a fresh queue, whose last_uid is 0. The clear does not lower the
    // counter.
    EXPECT_EQ(back.last_uid, 2u);
    EXPECT_TRUE(back.undo);
}

TEST(QueueRecords, ReadersRefuseWhatTheFormDoesNotHold) {
    // Each top-level field may be missing and then takes its default, unlike the fields of an item
    // below.
    EXPECT_EQ(json::write(Queue::read(json::parse("{}")).saved()),
              R"({"cursor":null,"items":[],"last_uid":0,"paused":false,"played_next":[],"undo":null,"version":0})");
    const std::vector<std::pair<std::string, std::string>> queue_cases = {
        {R"({"shuffle":true})", "unknown field `shuffle`"},
        {R"({"items":[{"service":"apple","id":"1","title":"t","artist":"a"}]})", "missing field `uid`"},
        {R"({"items":[{"uid":1,"service":"apple","id":null,"title":"t","artist":"a"}]})", "`id`"},
        {R"({"version":null})", "invalid type: null"},
        {R"("a queue")", "invalid type: string"},
    };
    for (const auto& [text, message] : queue_cases) {
        try {
            (void)Queue::read(json::parse(text));
            // Reached only when the reader accepted the text; without it such a case would pass
            // unnoticed.
            ADD_FAILURE() << text;
        } catch (const json::Error& e) {
            EXPECT_NE(std::string(e.what()).find(message), std::string::npos) << text << ": " << e.what();
        }
    }
    // A null id is allowed here, though a queue item with one is refused above.
    const History history = read_history(json::parse(R"({"items":[{"service":"apple","id":null,"title":"t","artist":"a","played_at":5}]})"));
    EXPECT_EQ(history.format, 1u);
    EXPECT_FALSE(history.items[0].id);
    EXPECT_EQ(write(read_history(json::parse(R"({"format":7})")))["format"], 7);
    EXPECT_THROW((void)read_history(json::parse(R"({"items":[{"service":"apple","title":"t","artist":"a"}]})")), json::Error);
    const PlayerReport report = read_player_report(json::parse(R"({"state":"not_running"})"));
    EXPECT_FALSE(report.service);
    EXPECT_EQ(report.state, PlayerState::NotRunning);
    EXPECT_THROW((void)read_player_report(json::parse(R"({"state":"gone"})")), json::Error);
}

TEST(QueueTime, ReadsZonedTimes) {
    // 2024-05-01T08:00:00Z is 1714550400 s after 1970 (checked with `date -u -d`).
    EXPECT_EQ(unix("2024-05-01T08:00:00Z"), 1714550400.0);
    EXPECT_EQ(unix("2024-05-01T10:00:00+02:00"), 1714550400.0);
    // 03:30 at four and a half hours behind UTC is 08:00 UTC. The colon in the offset is optional
    // and the fraction is kept.
    EXPECT_EQ(unix("2024-05-01T03:30:00.25-0430"), 1714550400.25);
    EXPECT_EQ(unix("1969-12-31T23:59:59Z"), -1.0);
    // Month 13 is not refused but rolls over into January of the next year.
    EXPECT_EQ(unix("2024-13-01T00:00:00Z"), unix("2025-01-01T00:00:00Z"));
    for (const char* bad : {"2024-05-01 08:00:00Z", "2024-05-01T08:00:00+2:00", "2024-05-01T08:00Z", "2024-05-01T08:00:00", "x-05-01T08:00:00Z"})
        EXPECT_FALSE(unix(bad)) << bad;

    now_playing::State s;
    s.elapsed = 10;
    s.timestamp = "2024-05-01T08:00:00Z";
    EXPECT_EQ(position(s, 1714550405.0), 10.0);  // paused: the position stands
    s.playing = true;
    EXPECT_EQ(position(s, 1714550405.0), 15.0);
    // The clock is 100 s before the timestamp; the position stays at 10 instead of falling to -90.
    EXPECT_EQ(position(s, 1714550300.0), 10.0);
}

TEST(QueueMatching, ComparesLettersAndDigitsOnly) {
    EXPECT_EQ(normal("Hey, Jude! (Remastered 2009)"), "heyjuderemastered2009");
    // Lowercasing and the test for letters and digits reach beyond ASCII: accents stay, and the
    // Roman numeral sign counts as a character to keep.
    EXPECT_EQ(normal("ÉTÉ Ⅻ"), "étéⅻ");
    EXPECT_TRUE(named("Don't Stop", std::string("dont stop")));
    EXPECT_TRUE(named("", std::nullopt));
    EXPECT_TRUE(mixed(std::string("B-side"), "A side", "b side"));

    const Item item{Service::Apple, "1", "Song", "Band", std::nullopt, std::nullopt, 200.0};
    now_playing::State s;
    s.app = "com.apple.Music";
    s.title = "song";
    s.artist = "BAND";
    s.duration = 202.0;
    // Title and artist match despite their case, and a length 2 s off is still accepted; 2.5 s is
    // not.
    EXPECT_TRUE(plays(item, s));
    s.duration = 202.5;
    EXPECT_FALSE(plays(item, s));
    s.duration.reset();
    s.app = "com.tidal.desktop";
    EXPECT_FALSE(plays(item, s));
}

}  // namespace queue_records_test
}  // namespace
}  // namespace zov::queue
