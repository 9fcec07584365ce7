// The play queue on the real korveld, with a scripted player bridge on
// GET /streaming/player that answers every command as the application would.
#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <ctime>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/json.h"
#include "tests/zov/korveld/route_fixture.h"
#include "tests/zov/korveld/stream_reader.h"
#include "tests/zov/playback/scripted_bridge.h"

namespace korvel::testing {
namespace {
namespace korveld_queue_test {

// The id comes from the title's first letter: "A" is 65, so its id is "165". Titles that begin
// alike share an id, which is why the tests use a different letter for each song.
json::Value song(const std::string& title) {
    return {{"service", "apple"}, {"id", std::to_string(100 + title[0])}, {"title", title}, {"artist", "Band"}, {"duration", 200}};
}

// One song for each letter, so songs("ABC") has the ids 165, 166 and 167, and a whole queue can be
// written as a short string.
json::Value songs(const std::string& letters) {
    json::Value list = json::Value::array();
    for (char c : letters) list.push_back(song(std::string(1, c)));
    return list;
}

class KorveldQueue : public DaemonRoutes {
protected:
    // Joins the titles in queue order, so one string comparison checks both which songs are there
    // and how they are ordered.
    std::string titles(const json::Value& queue) {
        std::string out;
        for (const auto& e : queue["items"]) out += e["title"].get<std::string>();
        return out;
    }
    // The title a "set"/"append" command names, with its event: "set A".
    static std::string command_of(const std::string& told) {
        // Splits at the first space only, since the JSON after it may hold spaces too. The command
        // must carry an entry, so a browse can't be read this way.
        const auto space = told.find(' ');
        json::Value data = json::parse(told.substr(space + 1));
        return told.substr(0, space) + " " + data["entry"]["title"].get<std::string>();
    }
    // Asks the daemon each time, since uids are given out as songs are added. It returns the first
    // match, or 0 when no song has that title.
    std::uint64_t uid_of(const std::string& title) {
        const json::Value queue = get_json("/streaming/queue");
        for (const auto& e : queue["items"])
            if (e["title"] == title) return e["uid"].get<std::uint64_t>();
        return 0;
    }
};

TEST_F(KorveldQueue, EditsChangeTheQueueAndTellTheBridge) {
    start();
    ScriptedBridge bridge(daemon_->port());
    ASSERT_TRUE(bridge.attached());
    struct Row {
        // A function and not a value, because the uids and the version an edit needs exist only
        // once the rows before it have run.
        std::function<json::Value()> edit;
        std::string before;
        std::string after;
        std::string told;  // the command the bridge got, or "" for none
    };
    // Each row starts from the queue the last one left. With A playing, play_next puts N right
    // after it, and a move without a target does the same for C, so the bridge hears nothing.
    // After next, C plays and A stays in front of it. play_now then replaces what follows C,
    // turning ACB into ACXY, and undo brings B back and sets C again.
    const std::vector<Row> rows = {
        {[] { return json::Value{{"op", "add"}, {"items", songs("ABC")}}; }, "", "ABC", "set A"},
        {[] { return json::Value{{"op", "play_next"}, {"items", songs("N")}}; }, "ABC", "ANBC", ""},
        {[&] { return json::Value{{"op", "move"}, {"uid", uid_of("C")}}; }, "ANBC", "ACNB", ""},
        {[&] { return json::Value{{"op", "remove"}, {"uid", uid_of("N")}}; }, "ACNB", "ACB", ""},
        {[] { return json::Value{{"op", "next"}}; }, "ACB", "ACB", "set C"},
        {[] { return json::Value{{"op", "play_now"}, {"items", songs("XY")}, {"context", {{"kind", "album"}, {"id", "5"}, {"title", "L"}}}}; },
         "ACB", "ACXY", "set X"},
        {[&] { return json::Value{{"op", "undo"}, {"expected_version", get_json("/streaming/queue")["version"]}}; }, "ACXY", "ACB", "set C"},
    };
    for (const auto& row : rows) {
        // Stops the test if the rows have come apart, since every later row would then fail for a
        // reason that isn't its own.
        ASSERT_EQ(titles(get_json("/streaming/queue")), row.before);
        const std::size_t before = bridge.told().size();
        const json::Value edit = row.edit();
        auto reply = call("POST", "/streaming/queue", json::write(edit));
        ASSERT_TRUE(reply);
        ASSERT_EQ(reply->status, 200) << json::write(edit) << ": " << reply->body;
        const json::Value queue = json::parse(reply->body);
        EXPECT_EQ(titles(queue), row.after) << json::write(edit);
        // The version the edit made is also the queue's current one, as no other edit comes
        // between.
        EXPECT_EQ(queue["applied_version"], queue["version"]);
        if (row.told.empty()) {
            EXPECT_EQ(bridge.told().size(), before) << json::write(edit);
        } else {
            ASSERT_TRUE(bridge.wait_told(before + 1));
            EXPECT_EQ(command_of(bridge.told().back()), row.told) << json::write(edit);
        }
    }
    // A refused edit answers its sentence and tells the bridge nothing.
    auto refused = call("POST", "/streaming/queue", R"({"op":"remove","uid":999})");
    EXPECT_EQ(refused->status, 404);
    EXPECT_EQ(error_of(*refused), "That song isn't in the queue any more.");
    auto unread = call("POST", "/streaming/queue", R"({"op":"shuffle"})");
    EXPECT_EQ(unread->status, 400);
    // rfind from position 0 tests only how the message begins, leaving the rest of its wording
    // free.
    EXPECT_EQ(error_of(*unread).rfind("invalid JSON: unknown variant `shuffle`", 0), 0u) << unread->body;
}

TEST_F(KorveldQueue, APhonesPickIsBrowsedOnTheMacAndPlaysNow) {
    start();
    // Two is marked as not playable and must be left out, while One and Three say nothing about it
    // and count as playable.
    json::Value page = {{"title", "The Album"},
                        {"sections", {{{"items", {{{"kind", "song"}, {"id", "11"}, {"title", "One"}, {"subtitle", "Band"}},
                                                  {{"kind", "song"}, {"id", "12"}, {"title", "Two"}, {"playable", false}},
                                                  {{"kind", "song"}, {"id", "13"}, {"title", "Three"}, {"artist", "Band"}}}}}}}};
    ScriptedBridge bridge(daemon_->port(), page);
    ASSERT_TRUE(bridge.attached());
    auto reply = call("POST", "/streaming/play", R"({"service":"apple","album":"77"})");
    ASSERT_TRUE(reply);
    ASSERT_EQ(reply->status, 200) << reply->body;
    EXPECT_EQ(reply->body, R"({"played":2})");
    const json::Value queue = get_json("/streaming/queue");
    EXPECT_EQ(titles(queue), "OneThree");
    // Three is third on the page but has index 1: the index counts the songs that were queued, not
    // the places on the page.
    EXPECT_EQ(queue["items"][1]["from"], json::parse(R"({"id":"77","index":1,"kind":"album","title":"The Album"})"));
    // Two commands are due, in this order: the browse that fetches the album's songs, then the set
    // that starts the first of them.
    ASSERT_TRUE(bridge.wait_told(2));
    EXPECT_EQ(bridge.told()[0], R"(browse {"id":"77","kind":"album","service":"apple"})");
    EXPECT_EQ(command_of(bridge.told()[1]), "set One");
}

// No bridge is made in this test, so the player's stream has no one on it throughout.
TEST_F(KorveldQueue, WithoutTheApplicationAnEditStillLandsButAPickIsRefused) {
    start();
    auto edit = call("POST", "/streaming/queue", json::write(json::Value{{"op", "add"}, {"items", songs("A")}}));
    ASSERT_EQ(edit->status, 200);
    // The player could not take the song: the queue keeps it, paused.
    EXPECT_EQ(json::parse(edit->body)["paused"], true);
    auto pick = call("POST", "/streaming/play", R"({"service":"apple","ids":["1"]})");
    EXPECT_EQ(pick->status, 409);
    EXPECT_EQ(error_of(*pick), "korvel isn't running on the computer");
    EXPECT_EQ(get_json("/streaming")["apple"]["why"], "korvel isn't running on the computer");
}

TEST_F(KorveldQueue, QueueAndHistorySurviveARestartAsTheyWereWritten) {
    start();
    {
        // The bridge is destroyed at the end of this block, before the queue is read for
        // comparison, so no scripted player takes part in either reading.
        ScriptedBridge bridge(daemon_->port());
        ASSERT_TRUE(bridge.attached());
        ASSERT_EQ(call("POST", "/streaming/queue", json::write(json::Value{{"op", "add"}, {"items", songs("ABC")}}))->status, 200);
        // Clearing leaves an empty queue whose version has moved on, which a queue started afresh
        // after the restart would not match.
        ASSERT_EQ(call("POST", "/streaming/queue", R"({"op":"clear"})")->status, 200);
    }
    const json::Value queue = get_json("/streaming/queue");
    // The file may be written after the edit's reply, so the test waits until the saved version
    // has caught up.
    ASSERT_TRUE(eventually([&] { return state_file()["streaming"]["queue"]["version"] == queue["version"]; }));
    ASSERT_TRUE(daemon_->stop());
    const std::string saved = json::write(state_file()["streaming"]);

    start();
    EXPECT_EQ(get_json("/streaming/queue"), queue);
    EXPECT_EQ(get_json("/streaming/history"), json::parse(R"({"items":[],"version":0})"));
    ASSERT_TRUE(daemon_->stop());
    // The second run makes no edit, so loading and stopping must leave the saved section as it
    // was.
    EXPECT_EQ(json::write(state_file()["streaming"]), saved);
}

TEST_F(KorveldQueue, ATornSavedQueueIsSetAsideAndReported) {
    // This is well-formed JSON that doesn't read as a queue, so the file as a whole still parses
    // and only this part is set aside.
    const std::string torn = R"({"items":[{"service":"apple","id":"1","title":"A","artist":"x"}],"version":3})";
    // A state file as the daemon writes it, with the saved queue torn.
    start();
    ASSERT_EQ(call("POST", "/streaming/settings", "{}")->status, 200);  // writes the file
    ASSERT_TRUE(daemon_->stop());
    // The file is changed only while the daemon is stopped, so the running one can't write over
    // the change and the next start reads it.
    json::Value file = state_file();
    // The history entry has a null id and the present time, and must still read although the queue
    // beside it doesn't.
    file["streaming"] = json::parse(R"({"history":{"items":[{"service":"tidal","id":null,"title":"Old","artist":"y","played_at":)" +
                                    std::to_string(std::time(nullptr)) + R"(}],"version":4},"queue":)" + torn + "}");
    write_file(data_ / "zov.json", json::write(file));
    start();
    const json::Value state = get_json("/state");
    ASSERT_TRUE(state["queue_quarantined"].is_object()) << json::write(state["queue_quarantined"]) << daemon_->stderr_text();
    EXPECT_EQ(state["queue_quarantined"]["error"], "data error");
    EXPECT_EQ(get_json("/streaming/queue")["items"].size(), 0u);
    // The history read on its own, and the unreadable queue is kept exactly.
    EXPECT_EQ(get_json("/streaming/history")["items"][0]["title"], "Old");
    const json::Value kept = state_file()["streaming"]["quarantine"][0];
    EXPECT_EQ(kept["key"], "queue");
    EXPECT_EQ(kept["value"], json::parse(torn));
    EXPECT_NE(daemon_->stderr_text().find("zov: the saved queue doesn't read, kept in streaming.quarantine, starting empty: data error"),
              std::string::npos);
    // The daemon goes on: a new queue is made and saved beside the quarantine.
    ASSERT_EQ(call("POST", "/streaming/queue", json::write(json::Value{{"op", "add"}, {"items", songs("B")}}))->status, 200);
    // The new queue starts its count afresh, so its only song gets uid 1.
    EXPECT_TRUE(eventually([&] { return state_file()["streaming"]["queue"]["last_uid"] == 1; }));
    // Saving the new queue neither drops the quarantined one nor adds it a second time.
    EXPECT_EQ(state_file()["streaming"]["quarantine"].size(), 1u);
}

TEST_F(KorveldQueue, TheLastEditBeforeSigtermIsSaved) {
    start();
    ScriptedBridge bridge(daemon_->port());
    ASSERT_TRUE(bridge.attached());
    for (const char* letters : {"AB", "CD", "EF"})
        ASSERT_EQ(call("POST", "/streaming/queue", json::write(json::Value{{"op", "add"}, {"items", songs(letters)}}))->status, 200);
    const json::Value queue = get_json("/streaming/queue");
    // There is deliberately no wait for the file here, unlike in the restart test: stopping must
    // itself bring the last edit to disk.
    ASSERT_TRUE(daemon_->stop());
    const json::Value saved = state_file()["streaming"]["queue"];
    EXPECT_EQ(saved["version"], queue["version"]);
    EXPECT_EQ(saved["items"], queue["items"]);
}

TEST_F(KorveldQueue, PlayerReportsAndSettingsAreChecked) {
    start();
    auto no_service = call("POST", "/streaming/player/state", R"({"state":"playing"})");
    EXPECT_EQ(no_service->status, 400);
    EXPECT_EQ(error_of(*no_service), "expected a service");
    auto music = call("POST", "/streaming/player/music", R"({"service":"tidal","state":"paused"})");
    EXPECT_EQ(error_of(*music), "Music's state names no service");
    // The same report without the extra member is accepted on the next line, so it is the unknown
    // "x" that gets this one refused.
    EXPECT_EQ(call("POST", "/streaming/player/state", R"({"service":"tidal","state":"paused","x":1})")->status, 400);
    EXPECT_EQ(call("POST", "/streaming/player/state", R"({"service":"tidal","state":"paused"})")->status, 200);
    auto seq = call("POST", "/streaming/player/result", R"({"seq":-1})");
    EXPECT_EQ(error_of(*seq), "expected a seq");
    // No command was sent in this test, so nothing waits for number 5, and the result is still
    // accepted with an empty object.
    EXPECT_EQ(call("POST", "/streaming/player/result", R"({"seq":5,"played":true})")->body, "{}");
    // The report is well formed but is refused because no application holds the player's stream.
    EXPECT_EQ(call("POST", "/streaming/player/status", R"({"apple":{"available":true}})")->status, 409);

    // Read just before the change, so the header below shows that one settings edit moves the
    // revision by exactly one.
    const std::uint64_t before = revision();
    auto settings = call("POST", "/streaming/settings", R"({"autoplay":false})");
    ASSERT_EQ(settings->status, 200);
    EXPECT_EQ(settings->header("Korvel-Revision"), std::to_string(before + 1));
    EXPECT_EQ(json::parse(settings->body)["settings"], json::parse(R"({"autoplay":false,"protect_playing":false})"));
    // The reply above lists every setting with its default, but the file holds only the one that
    // was given. It is read without waiting, so it must be written by the time the reply arrives.
    EXPECT_EQ(state_file()["streaming"]["settings"], json::parse(R"({"autoplay":false})"));
}

}  // namespace korveld_queue_test
}  // namespace
}  // namespace korvel::testing
