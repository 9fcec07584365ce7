// The queue's edits: what each does to the entries and the cursor, the command it hands
// the player, and its refusals.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/json.h"
#include "zov/playback/queue/queue.h"

namespace zov::queue {
namespace {
namespace queue_edit_test {

// Runs edits through the path a request takes: a JSON object is read by read_edit, handed to
// Queue::apply, and the variant that comes back holds either Commands for the player or a Failure.
// Queues are built directly with make() and compared as strings, one letter per song, so "XAYZ" is
// the whole list in order. The table covers edits that succeed, the tests after it refusals, uids,
// bounds and undo, and the last test the reading of JSON alone. Song ids are digits made from the
// title's first letter ('A' gives "1065"), because an id with a letter in it is refused.
Item song(const std::string& title, Service service = Service::Apple) {
    return Item{service, std::to_string(1000 + title[0]), title, "Artist " + title, std::nullopt, std::nullopt, 200.0};
}

// A queue of Apple Music songs named by the letters of `titles`, uids 1, 2, ...; an
// entry written in lower case came with play-now (it has an origin).
Queue make(const std::string& titles, std::optional<std::size_t> cursor) {
    // Entries are written straight into the queue without apply(), so a new queue has no undo
    // record and its version hasn't moved.
    Queue q;
    for (char c : titles) {
        Entry e;
        e.item = song(std::string(1, static_cast<char>(std::toupper(c))));
        // Advancing last_uid along with the entries keeps the counter right for later edits: after
        // "XYZ" it stands at 3, and the next song added gets 4.
        e.uid = ++q.last_uid;
        // The last field is the song's zero-based place in its album, here one less than its uid.
        if (std::islower(c)) e.from = Origin{Kind::Album, "9", "Album", e.uid - 1};
        q.items.push_back(e);
    }
    q.cursor = cursor;
    return q;
}

// Takes in played, current and waiting entries alike, so a check on this string also catches a
// change to songs behind the cursor.
std::string titles(const Queue& q) {
    std::string out;
    for (const auto& e : q.items) out += e.item.title;
    return out;
}

// Letters are used as given, without the upper-casing make() does, so write them in upper case to
// match the titles in the expected strings.
json::Value items_json(const std::string& letters) {
    json::Value list = json::Value::array();
    for (char c : letters) list.push_back(write(song(std::string(1, c))));
    return list;
}

// What a command list tells the player, in short: "set X", "set X pause apple", "".
std::string told(const Commands& commands) {
    // Only Set and Append are put into words. The run of songs that a Set carries in `then` is
    // left out too, so a test about that run has to read the command itself.
    std::string out;
    for (const auto& c : commands) {
        if (!out.empty()) out += "; ";
        if (const auto* set = std::get_if<Set>(&c)) {
            out += "set " + set->entry.item.title;
            if (set->pause) out += " pause " + std::string(name(*set->pause));
        } else if (const auto* append = std::get_if<Append>(&c)) {
            out += "append " + append->entry.item.title;
        }
    }
    return out;
}

// One row: the queue before, the edit, and the state expected after it. `before` follows make()'s
// letter case, while `after` is upper case throughout because titles() prints only titles. An
// empty `command` means the player must be told nothing.
struct EditCase {
    const char* what;
    std::string before;
    std::optional<std::size_t> cursor;
    json::Value edit;
    std::string after;
    std::optional<std::size_t> cursor_after;
    std::string command;
};

// The table's tests register as Table/QueueEdits, apart from the plain QueueEdits tests further
// down, which don't use this class.
class QueueEdits : public ::testing::TestWithParam<EditCase> {};

TEST_P(QueueEdits, ChangeTheQueueAndTellThePlayer) {
    const EditCase& c = GetParam();
    Queue q = make(c.before, c.cursor);
    q.last_service = Service::Tidal;  // an edit never pauses the other player
    const std::uint64_t version = q.version;
    // The last two arguments are the time and the position in the song. With false and position
    // 0.0, `previous` steps back an entry; the restart case has its own test, which passes true
    // and 12.0.
    auto outcome = q.apply(read_edit(c.edit), false, 1000.0, 0.0);
    // The message is evaluated only when the assertion fails, so std::get<Failure> isn't reached
    // while the outcome holds Commands.
    ASSERT_TRUE(std::holds_alternative<Commands>(outcome)) << std::get<Failure>(outcome).message;
    EXPECT_EQ(titles(q), c.after);
    EXPECT_EQ(q.cursor, c.cursor_after);
    EXPECT_EQ(told(std::get<Commands>(outcome)), c.command);
    // An accepted edit counts as one version even if the order stays the same, as when uid 2 is
    // moved after uid 1 in "XYZ".
    EXPECT_EQ(q.version, version + 1);
}

// With no fields given, the default empty object makes op("next") into {"op":"next"}.
json::Value op(const std::string& name, json::Value fields = json::Value::object()) {
    fields["op"] = name;
    return fields;
}

// Play now on "XYZ" at 0 with "ABC" and start 1 keeps X, drops Y and Z and puts the new songs
// behind X; the cursor becomes 1 + 1 = 2, which is B. In the last row, next moves from index 10 to
// 11, then A is dropped from the front, so the cursor reads 10 again but points at L. In "Xab" the
// lower-case songs came with an album, so an added S goes ahead of them, right after X.
INSTANTIATE_TEST_SUITE_P(
    Table, QueueEdits,
    ::testing::Values(
        EditCase{"add to an empty queue plays the first", "", std::nullopt, op("add", {{"items", items_json("ABC")}}), "ABC", 0, "set A"},
        EditCase{"add while a song plays only queues", "X", 0, op("add", {{"items", items_json("S")}}), "XS", 0, ""},
        EditCase{"add goes after other added songs, ahead of an album", "Xab", 0, op("add", {{"items", items_json("S")}}), "XSAB", 0, ""},
        EditCase{"play next goes ahead of everything", "XYZ", 0, op("play_next", {{"items", items_json("A")}}), "XAYZ", 0, ""},
        EditCase{"play now replaces what waits", "XYZ", 0,
                 op("play_now", {{"items", items_json("ABC")}, {"start", 1}, {"context", {{"kind", "album"}, {"title", "T"}}}}),
                 "XABC", 2, "set B"},
        EditCase{"move to the front of what waits", "XYZ", 0, op("move", {{"uid", 3}}), "XZY", 0, ""},
        EditCase{"move after the current song stays put", "XYZ", 0, op("move", {{"uid", 2}, {"after_uid", 1}}), "XYZ", 0, ""},
        EditCase{"move after a later song", "XYZW", 0, op("move", {{"uid", 2}, {"after_uid", 4}}), "XZWY", 0, ""},
        EditCase{"remove a waiting song", "XYZ", 0, op("remove", {{"uid", 2}}), "XZ", 0, ""},
        EditCase{"jump back to a played song", "WXYZ", 2, op("jump", {{"uid", 1}}), "WXYZ", 0, "set W"},
        EditCase{"next", "XYZ", 0, op("next"), "XYZ", 1, "set Y"},
        EditCase{"previous goes back near the start", "XYZ", 1, op("previous"), "XYZ", 0, "set X"},
        EditCase{"previous at the first entry restarts it", "XYZ", 0, op("previous"), "XYZ", 0, "set X"},
        EditCase{"clear drops what waits", "XYZ", 0, op("clear"), "X", 0, ""},
        EditCase{"next at index 10 drops the oldest played", "ABCDEFGHIJKL", 10, op("next"), "BCDEFGHIJKL", 10, "set L"}),
    [](const auto& info) {
        // GoogleTest wants names made of letters, digits and underscores, so a space or other sign
        // becomes '_': "remove a waiting song" turns into remove_a_waiting_song. Two rows with the
        // same text would clash.
        std::string name;
        for (const char* p = info.param.what; *p; ++p) name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
        return name;
    });

// Status and message are compared whole, so rewording a refusal in the queue means changing its
// row here.
struct RefusalCase {
    std::string before;
    std::optional<std::size_t> cursor;
    json::Value edit;
    std::uint16_t status;
    std::string message;
};

TEST(QueueEdits, RefusalsLeaveTheQueueAsItWas) {
    json::Value bad_ids = json::Value::array();
    // Malformed input gives 400, a uid that isn't in the queue 404, and an edit that doesn't fit
    // the queue's present state 409. With the cursor at 1 in "WXYZ", uid 1 is already played, so
    // moving a song after it is refused, while moving one after the current song is allowed in the
    // table above.
    const std::vector<RefusalCase> cases = {
        {"", std::nullopt, op("add", {{"items", json::Value::array()}}), 400, "items must be 1 to 200 songs"},
        {"", std::nullopt, op("add", {{"items", {{{"service", "apple"}, {"id", ""}, {"title", "t"}, {"artist", "a"}}}}}), 400, "bad song id \"\""},
        {"", std::nullopt, op("add", {{"items", {{{"service", "apple"}, {"id", "123456789012345678901"}, {"title", "t"}, {"artist", "a"}}}}}), 400, "bad song id \"123456789012345678901\""},
        {"", std::nullopt, op("add", {{"items", {{{"service", "apple"}, {"id", "12a"}, {"title", "t"}, {"artist", "a"}}}}}), 400, "bad song id \"12a\""},
        {"", std::nullopt, op("add", {{"items", {{{"service", "apple"}, {"id", "12"}, {"title", ""}, {"artist", "a"}}}}}), 400, "song 12 has no title"},
        {"", std::nullopt, op("play_now", {{"items", items_json("ABC")}, {"start", 3}, {"context", {{"kind", "album"}, {"title", "T"}}}}), 400, "start must be below 3"},
        {"", std::nullopt, op("play_now", {{"items", items_json("A")}, {"context", {{"kind", "album"}, {"title", ""}}}}), 400, "the context needs a title"},
        {"XY", 0, op("remove", {{"uid", 9}}), 404, "That song isn't in the queue any more."},
        {"XY", 1, op("remove", {{"uid", 1}}), 409, "Only songs still to play can be removed."},
        {"XY", 0, op("move", {{"uid", 1}}), 409, "Only songs still to play can be moved."},
        {"WXYZ", 1, op("move", {{"uid", 3}, {"after_uid", 1}}), 409, "Only songs still to play can be moved after."},
        {"XY", 0, op("move", {{"uid", 2}, {"after_uid", 9}}), 404, "That song isn't in the queue any more."},
        {"XY", std::nullopt, op("next"), 409, "Nothing's playing from the queue."},
        {"XY", 1, op("next"), 409, "Nothing's up next."},
        {"", std::nullopt, op("previous"), 409, "Nothing's playing from the queue."},
        {"XY", 0, op("undo", {{"expected_version", 0}}), 409, "Nothing to undo."},
    };
    for (const auto& c : cases) {
        Queue q = make(c.before, c.cursor);
        // Taken before the edit, so that the comparison at the end catches an edit that changed
        // something before it was refused.
        const json::Value saved = q.saved();
        auto outcome = q.apply(read_edit(c.edit), false, 0.0, 0.0);
        ASSERT_TRUE(std::holds_alternative<Failure>(outcome)) << json::write(c.edit);
        // The extra parentheses keep the comma inside the braces from splitting the macro's
        // arguments.
        EXPECT_EQ(std::get<Failure>(outcome), (Failure{c.status, c.message})) << json::write(c.edit);
        EXPECT_EQ(q.saved(), saved) << json::write(c.edit);
    }
}

TEST(QueueEdits, UidsCountOnAcrossEditsAndAreNeverReused) {
    Queue q;
    // Starting at 41 shows that numbering follows the stored counter and not the number of
    // entries.
    q.last_uid = 41;
    (void)q.apply(read_edit(op("add", {{"items", items_json("ABC")}})), false, 0, 0);
    // Captures the queue by reference, so a later call lists the uids as they are by then.
    auto uids = [&q] {
        std::vector<std::uint64_t> out;
        for (const auto& e : q.items) out.push_back(e.uid);
        return out;
    };
    EXPECT_EQ(uids(), (std::vector<std::uint64_t>{42, 43, 44}));
    (void)q.apply(read_edit(op("play_now", {{"items", items_json("DE")}, {"context", {{"kind", "album"}, {"id", "7"}, {"title", "T"}}}})), false, 0, 0);
    // Song 42 is current and stays; 43 and 44 were waiting and are replaced by 45 and 46.
    EXPECT_EQ(uids(), (std::vector<std::uint64_t>{42, 45, 46}));
    ASSERT_TRUE(q.items[2].from);
    // The place 1 is E's position in the list that was sent, not its index in the queue, which is
    // 2.
    EXPECT_EQ(*q.items[2].from, (Origin{Kind::Album, "7", "T", 1}));
    (void)q.apply(read_edit(op("remove", {{"uid", 46}})), false, 0, 0);
    (void)q.apply(read_edit(op("add", {{"items", items_json("F")}})), false, 0, 0);
    // 46 was the highest uid and has just been removed, yet the new song gets 47. Taking the
    // highest uid present plus one would give 46 again, and a client still holding the old 46
    // would then act on the wrong song.
    EXPECT_EQ(q.items.back().uid, 47u);
}

TEST(QueueEdits, PlayNextKeepsTheOrderItCameIn) {
    Queue q = make("XYZ", 0);
    (void)q.apply(read_edit(op("play_next", {{"items", items_json("A")}})), false, 0, 0);
    (void)q.apply(read_edit(op("play_next", {{"items", items_json("B")}})), false, 0, 0);
    // The second play_next goes behind the first one's song, not directly behind the current one,
    // which would give "XBAYZ".
    EXPECT_EQ(titles(q), "XABYZ");
}

TEST(QueueEdits, TheWaitingBoundNamesTheRoomLeft) {
    Queue q = make("X", 0);
    // X is current and doesn't count as waiting, so 495 songs wait and 500 - 495 = 5 fit. Six are
    // sent, and the batch is refused as a whole instead of being cut to five.
    for (int i = 0; i < 495; ++i) q.items.push_back(Entry{song("W"), std::nullopt, ++q.last_uid});
    auto outcome = q.apply(read_edit(op("play_next", {{"items", items_json("ABCDEF")}})), false, 0, 0);
    EXPECT_EQ(std::get<Failure>(outcome), (Failure{409, "The queue holds 500 songs to play: 5 more fit."}));
    // This brings the waiting songs to 501, past the bound, where the room left must read 0 and
    // not fall below it.
    for (int i = 0; i < 6; ++i) q.items.push_back(Entry{song("W"), std::nullopt, ++q.last_uid});
    outcome = q.apply(read_edit(op("add", {{"items", items_json("A")}})), false, 0, 0);
    EXPECT_EQ(std::get<Failure>(outcome), (Failure{409, "The queue holds 500 songs to play: 0 more fit."}));
}

TEST(QueueEdits, PreviousWhileWellIntoTheSongRestartsIt) {
    Queue q = make("XYZ", 1);
    auto outcome = q.apply(read_edit(op("previous")), true, 0, 12.0);
    // The table's row from the same cursor goes back to X; here the cursor stays on Y, and Y is
    // set again to start over.
    EXPECT_EQ(q.cursor, 1u);
    EXPECT_EQ(told(std::get<Commands>(outcome)), "set Y");
}

TEST(QueueEdits, UndoRestoresWhatPlayNowAndClearReplaced) {
    Queue q = make("XYZ", 0);
    (void)q.apply(read_edit(op("clear")), false, 0, 0);
    const std::uint64_t after_clear = q.version;
    // A clear with nothing waiting keeps the older undo record.
    (void)q.apply(read_edit(op("clear")), false, 0, 0);
    EXPECT_TRUE(q.undo);
    // The second clear dropped nothing but still raised the version, so the number noted after the
    // first one is out of date. The refusal leaves the undo record in place for the next attempt.
    auto stale = q.apply(read_edit(op("undo", {{"expected_version", after_clear}})), false, 0, 0);
    EXPECT_EQ(std::get<Failure>(stale), (Failure{409, "The queue changed. Nothing was undone."}));
    EXPECT_TRUE(q.undo);
    auto undone = q.apply(read_edit(op("undo", {{"expected_version", q.version}})), false, 0, 0);
    EXPECT_EQ(titles(q), "XYZ");
    EXPECT_EQ(told(std::get<Commands>(undone)), "");  // the same song is still current
    // An undo uses up its record and leaves none of its own, so it can't be undone in turn.
    auto again = q.apply(read_edit(op("undo", {{"expected_version", q.version}})), false, 0, 0);
    EXPECT_EQ(std::get<Failure>(again), (Failure{409, "Nothing to undo."}));

    Queue p = make("XYZ", 0);
    (void)p.apply(read_edit(op("play_now", {{"items", items_json("AB")}, {"context", {{"kind", "songs"}, {"title", "T"}}}})), false, 0, 0);
    EXPECT_EQ(titles(p), "XAB");
    auto back = p.apply(read_edit(op("undo", {{"expected_version", p.version}})), false, 0, 0);
    EXPECT_EQ(titles(p), "XYZ");
    EXPECT_EQ(p.cursor, 0u);
    // Play now had made A current, so going back to X has to tell the player to set it, unlike the
    // undo of a clear.
    EXPECT_EQ(told(std::get<Commands>(back)), "set X");
}

TEST(QueueEdits, TidalSongsCarryTheirFollowOnRun) {
    Queue q;
    std::vector<Item> items = {song("A", Service::Tidal), song("B", Service::Tidal), song("C", Service::Apple), song("D", Service::Tidal)};
    json::Value list = json::Value::array();
    for (const auto& i : items) list.push_back(write(i));
    auto outcome = q.apply(read_edit(op("add", {{"items", list}})), false, 0, 0);
    const auto& set = std::get<Set>(std::get<Commands>(outcome).front());
    // The run behind A stops at the first song of another service: B is taken, C is Apple Music,
    // and D isn't reached although it is a TIDAL song.
    ASSERT_EQ(set.then.size(), 1u);
    EXPECT_EQ(set.then[0].item.title, "B");
    EXPECT_FALSE(set.pause);
}

// Covers the shape of the JSON only. An empty `items` list passes here and is refused later by
// apply(), which is why the play_now row without a context complains about `context`. An explicit
// null for `start` is an error, though leaving the field out is allowed.
TEST(EditReading, RefusesWhatIsNotAnEdit) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"({})", "missing field `op`"},
        {R"({"op":"skip"})", "unknown variant `skip`, expected one of `play_now`, `play_next`, `add`, `remove`, `move`, `jump`, `next`, `previous`, `clear`, `undo`"},
        {R"({"op":3})", "invalid type: integer"},
        {R"({"op":"remove","uid":"3"})", "invalid type: string"},
        {R"({"op":"remove","uid":-1})", "non-negative"},
        {R"({"op":"remove","uid":3,"x":1})", "unknown field `x`, expected `uid`"},
        {R"({"op":"play_now","items":[]})", "missing field `context`"},
        {R"({"op":"play_now","items":[],"start":null,"context":{"kind":"album","title":"t"}})", "invalid type: null"},
        {R"({"op":"add","items":[{"service":"apple","id":"1","title":"t","artist":"a","uid":1}]})",
         "unknown field `uid`, expected one of `service`, `id`, `title`, `artist`, `album`, `artwork`, `duration`"},
        {R"({"op":"add","items":[{"service":"Apple","id":"1","title":"t","artist":"a"}]})", "unknown variant `Apple`, expected `apple` or `tidal`"},
        {R"({"op":"add","items":[{"service":"apple","id":"1","title":"t"}]})", "missing field `artist`"},
    };
    for (const auto& [text, message] : cases) {
        try {
            (void)read_edit(json::parse(text));
            // Reached only if the text was read without an error, which is the failure here.
            ADD_FAILURE() << text << " read";
        } catch (const json::Error& e) {
            // Looks for a part of the text, so the error may say more around it.
            EXPECT_NE(std::string(e.what()).find(message), std::string::npos) << text << ": " << e.what();
        }
    }
    // Unlike `remove`, `next` accepts fields it doesn't know.
    EXPECT_TRUE(std::holds_alternative<Next>(read_edit(json::parse(R"({"op":"next","whatever":1})"))));
    const Edit move = read_edit(json::parse(R"({"op":"move","uid":4})"));
    // No after_uid is a valid move: it puts the song at the front of what waits.
    EXPECT_FALSE(std::get<Move>(move).after_uid);
}

}  // namespace queue_edit_test
}  // namespace
}  // namespace zov::queue
