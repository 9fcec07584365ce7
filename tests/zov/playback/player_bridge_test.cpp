// The daemon's end of the player bridge: commands down the application's stream, the
// answers that come back, and the refusals when the application is not there, is
// replaced, or answers badly.
#include <gtest/gtest.h>

#include <future>
#include <string>

#include "base/json.h"
#include "zov/playback/streaming/player.h"

namespace zov::streaming {
namespace {
namespace player_bridge_test {

// The seq of the newest command frame in `frames`, draining them.
std::uint64_t last_seq(Frames& frames) {
    // Zero can mean "no command": a player's numbers start one above the number it was built with,
    // which is at least 1 here.
    std::uint64_t seq = 0;
    // drain takes what is already queued, where next_command below waits for a frame to come.
    for (const auto& frame : frames.drain()) {
        const auto data = frame.find("data: ");
        if (data == std::string::npos) continue;
        // Skips the 6 characters of "data: " and leaves off the two line breaks that end a frame:
        // for "data: {}\n\n", 10 characters long, that is 10 - 0 - 8 = 2, just the {}.
        json::Value value = json::parse(frame.substr(data + 6, frame.size() - data - 8));
        // Later frames overwrite earlier ones, and a frame without a seq, such as the list of
        // phones, leaves the number as it was.
        if (value.contains("seq")) seq = value["seq"].get<std::uint64_t>();
    }
    return seq;
}

// Waits until a command frame has been written and gives its seq.
std::uint64_t next_command(Frames& frames) {
    // Goes round again for frames that carry no seq, so a caller needn't know whether the list of
    // phones was sent first.
    for (;;) {
        auto frame = frames.receive();
        // No frame means the stream has nothing more to give; 0 then tells the caller that no
        // command came.
        if (!frame) return 0;
        const auto data = frame->find("data: ");
        json::Value value = json::parse(frame->substr(data + 6, frame->size() - data - 8));
        if (value.contains("seq")) return value["seq"].get<std::uint64_t>();
    }
}

// A set of one song in which just the id and the service vary, enough to tell one test's sets
// apart.
queue::Set set_of(const std::string& id, Service service = Service::Apple) {
    return queue::Set{queue::Entry{queue::Item{service, id, "T", "A", {}, {}, {}}, std::nullopt, 1}, {}, std::nullopt};
}

TEST(PlayerBridge, WithoutTheApplicationEveryCommandIsRefusedAtOnce) {
    // The 25 s are how long a command waits for its answer; with no stream attached the refusal
    // doesn't wait for them.
    Player player(std::chrono::seconds(25), 1);
    // std::get throws if the call succeeded after all, which fails the test as well.
    EXPECT_EQ(std::get<Failure>(player.ask("search", json::Value::object(), "search", Service::Apple)),
              (Failure{409, "korvel isn't running on the computer"}));
    EXPECT_EQ(player.info()["tidal"]["why"], "korvel isn't running on the computer");
    EXPECT_EQ(player.info()["apple"]["available"], false);
    // The callback pauses the other players before a set. It must not run for a refused set, or
    // the music would stop with nothing to replace it.
    bool paused_others = false;
    EXPECT_EQ(player.feed(set_of("1"), [&] { paused_others = true; })->status, 409);
    EXPECT_FALSE(paused_others);
}

TEST(PlayerBridge, TheFirstFrameNamesThePhonesAndCommandsAreNumberedInOrder) {
    // Numbering goes on from the 41 given here, so the first command is 42; the frame naming the
    // phones uses up no number.
    Player player(std::chrono::seconds(25), 41);
    auto [generation, frames] = player.attach_with_phones("us", std::nullopt, std::vector<std::string>{"p1", "p2"});
    EXPECT_EQ(generation, 1u);
    EXPECT_EQ(*frames->receive(), "event: phones\ndata: {\"ids\":[\"p1\",\"p2\"]}\n\n");
    // ask blocks until its answer comes, so it needs a thread of its own. Without launch::async
    // the call could be put off until get(), and next_command would wait for a frame nobody
    // writes. The future is declared after the player, so its destructor waits for the thread
    // while the player still exists.
    auto asked = std::async(std::launch::async, [&] {
        return player.ask("search", {{"service", "apple"}, {"q", "abba"}}, "search", Service::Apple);
    });
    const std::uint64_t seq = next_command(*frames);
    EXPECT_EQ(seq, 42u);
    // "search" is the field that ask was told to expect, and the value under it is what the caller
    // gets, without the seq around it.
    player.answer(seq, {{"seq", seq}, {"search", {{"hits", 1}}}});
    EXPECT_EQ(std::get<json::Value>(asked.get()), json::parse(R"({"hits":1})"));
    // A late answer finds nobody waiting and changes nothing.
    player.answer(seq, {{"seq", seq}, {"search", 2}});
}

TEST(PlayerBridge, BadAnswersAreRefusedWithWhatTheyLack) {
    Player player(std::chrono::seconds(25), 1);
    auto [generation, frames] = player.attach_with_phones("us", std::nullopt, std::nullopt);
    // An error wins even when the expected field is there too, and a null field counts as missing.
    const std::vector<std::pair<json::Value, Failure>> cases = {
        {{{"error", "No such song"}, {"search", 1}}, {502, "No such song"}},
        {{{"search", nullptr}}, {502, "the computer's player answered without search"}},
        {json::Value::object(), {502, "the computer's player answered without search"}},
    };
    for (const auto& [answer, failure] : cases) {
        auto asked = std::async(std::launch::async, [&] { return player.ask("search", json::Value::object(), "search", Service::Apple); });
        // Copied because the table is const and the seq isn't known until the command has been
        // written.
        json::Value body = answer;
        const std::uint64_t seq = next_command(*frames);
        body["seq"] = seq;
        player.answer(seq, body);
        EXPECT_EQ(std::get<Failure>(asked.get()), failure);
    }
}

TEST(PlayerBridge, ANewerSetOrANewStreamEndsTheWait) {
    Player player(std::chrono::seconds(25), 1);
    auto [generation, frames] = player.attach_with_phones("us", std::nullopt, std::nullopt);
    auto first = std::async(std::launch::async, [&] { return player.feed(set_of("1"), {}); });
    (void)next_command(*frames);
    // Started after the first set's command was read, so this one is surely the newer.
    auto second = std::async(std::launch::async, [&] { return player.feed(set_of("2"), {}); });
    const std::uint64_t seq = next_command(*frames);
    // The first set ends without an answer of its own: feeding the second is what wakes it.
    EXPECT_EQ(*first.get(), (Failure{409, "Another phone picked something just after you."}));
    player.answer(seq, {{"seq", seq}, {"played", true}});
    // feed gives a Failure or nothing, so an empty optional is success.
    EXPECT_FALSE(second.get());

    // This command belongs to no service, hence the nullopt, and it is still waiting when the next
    // stream takes over.
    auto waiting = std::async(std::launch::async, [&] { return player.ask("accounts", json::Value::object(), "accounts", std::nullopt); });
    (void)next_command(*frames);
    // Apple is described by a storefront when it can be used, or by the reason why it can't, as
    // here.
    auto [newer, newer_frames] = player.attach_with_phones(std::nullopt, "Not signed in", std::nullopt);
    EXPECT_EQ(std::get<Failure>(waiting.get()), (Failure{409, "The computer's player stopped."}));
    EXPECT_TRUE(frames->closed());
    player.detach(generation);  // the old stream's end leaves the new one attached
    EXPECT_TRUE(player.attached());
    EXPECT_EQ(player.info()["apple"]["why"], "Not signed in");
    EXPECT_EQ(player.info()["tidal"]["why"], "TIDAL isn't signed in on the computer.");
    // The refusal comes from what is known of the service, before anything is written: the new
    // stream stays empty.
    EXPECT_EQ(*player.feed(set_of("3", Service::Tidal), {}), (Failure{409, "TIDAL isn't signed in on the computer."}));
    EXPECT_TRUE(newer_frames->drain().empty());
}

TEST(PlayerBridge, NoAnswerInTimeIsATimeOut) {
    // Nobody answers, so the wait of 1 ms has to run out.
    Player player(std::chrono::milliseconds(1), 1);
    auto [generation, frames] = player.attach_with_phones("us", std::nullopt, std::nullopt);
    EXPECT_EQ(std::get<Failure>(player.ask("search", json::Value::object(), "search", Service::Apple)),
              (Failure{504, "The computer didn't answer in time."}));
    // The command did go down the stream before the wait ended; last_seq would give 0 otherwise.
    EXPECT_GT(last_seq(*frames), 0u);
}

TEST(PlayerBridge, StatusReportsReplaceOnlyWhatTheyCarry) {
    Player player(std::chrono::seconds(25), 1);
    // A report needs an attached application; without one it is refused like a command.
    EXPECT_EQ(std::get<Failure>(player.status(R"({"tidal":{"available":true}})")).status, 409);
    auto [generation, frames] = player.attach_with_phones("us", std::nullopt, std::nullopt);
    // The report speaks of TIDAL alone, so Apple keeps the storefront given when the stream was
    // attached.
    auto info = std::get<json::Value>(player.status(R"({"tidal":{"available":true,"account":"me","country":"NO"}})"));
    EXPECT_EQ(info["tidal"]["available"], true);
    EXPECT_TRUE(info["tidal"]["why"].is_null());
    EXPECT_EQ(info["apple"]["storefront"], "us");
    // The same eleven that the refusal of an unknown TIDAL kind lists, from search to
    // recommendations.
    EXPECT_EQ(info["tidal"]["kinds"].size(), 11u);
    // A service's part of a report needs `available`; a reason by itself isn't enough.
    EXPECT_EQ(std::get<Failure>(player.status(R"({"apple":{"why":"x"}})")).message, "invalid JSON: missing field `available`");
    EXPECT_EQ(std::get<Failure>(player.status(R"({"spotify":{}})")).status, 400);
}

TEST(PlayerBridge, PickedSongsComeFromTheBrowsedPage) {
    // Songs 1 and 5 survive. The others fall out for an id that isn't a number, an empty title,
    // playable false and a kind other than song. A null playable doesn't hold a song back, and the
    // second section, whose items aren't a list, is passed over without losing the first.
    const json::Value page = json::parse(R"({"sections":[{"items":[
        {"kind":"song","id":"1","title":"A","subtitle":"Sub","duration":61},
        {"kind":"song","id":"12x","title":"Bad id"},
        {"kind":"song","id":"2","title":""},
        {"kind":"song","id":"3","title":"C","playable":false},
        {"kind":"album","id":"4","title":"D"},
        {"kind":"song","id":"5","title":"E","artist":"Art","album":"Al","playable":null}]},{"items":"none"}]})");
    const auto items = songs(page, Service::Tidal);
    ASSERT_EQ(items.size(), 2u);
    // Song 1 has no artist, so its subtitle takes that place.
    EXPECT_EQ(items[0].artist, "Sub");
    EXPECT_EQ(items[0].duration, 61.0);
    EXPECT_EQ(items[1].album, "Al");
    EXPECT_EQ(items[1].service, Service::Tidal);

    // Nothing is attached, yet the bodies below get 400 and not 409: they are checked before the
    // application is needed.
    Player player(std::chrono::seconds(25), 1);
    // Carrying both ids and album, or neither, gets the same message. An empty list breaks the
    // lower bound of 1 to 200 songs.
    const std::vector<std::pair<std::string, std::string>> refusals = {
        {R"({"service":"spotify","ids":["1"]})", "no service \"spotify\": apple or tidal"},
        {R"({"service":"apple","ids":["1"],"album":"2"})", "expected ids or album, not both"},
        {R"({"service":"apple"})", "expected ids or album, not both"},
        {R"({"service":"apple","ids":[]})", "ids must be 1 to 200 songs"},
        {R"({"service":"apple","ids":["1","x"]})", "bad song id \"x\""},
        {R"({"service":"apple","album":"a1"})", "bad album id \"a1\""},
    };
    for (const auto& [body, message] : refusals)
        EXPECT_EQ(std::get<Failure>(player.lookup(body)), (Failure{400, message})) << body;
}

TEST(PlayerBridge, SongsTheServiceHasButThisComputerCantPlayAreToldWhy) {
    // The page a pick was browsed to; what the phone is told when none of it plays.
    const std::string long_why(kMostWhy + 1, 'x');
    struct Case {
        std::string items;
        std::optional<std::string> told;
    };
    // A reason is told just for songs that can't be played, so an album's is ignored, as is a
    // playable song's. The first song decides: in the row with two, it gives no reason, and the
    // second's "later" isn't used. An empty reason, one with a line break, one that is too long
    // and one that isn't text all fall back to kCantPlayHere.
    const Case cases[] = {
        {R"([])", std::nullopt},
        {R"([{"kind":"album","id":"4","title":"D","playable":false,"why":"Albums aren't songs."}])", std::nullopt},
        {R"([{"kind":"song","id":"3","title":"C","playable":true,"why":"ignored"}])", std::nullopt},
        {R"([{"kind":"song","id":"3","title":"C","playable":false,"why":"Only in your library."}])", "Only in your library."},
        {R"([{"kind":"song","id":"3","title":"C","playable":false},{"kind":"song","id":"5","title":"E","playable":false,"why":"later"}])",
         kCantPlayHere},
        {R"([{"kind":"song","id":"3","title":"C","playable":false,"why":""}])", kCantPlayHere},
        {R"([{"kind":"song","id":"3","title":"C","playable":false,"why":"two\nlines"}])", kCantPlayHere},
        {R"([{"kind":"song","id":"3","title":"C","playable":false,"why":")" + long_why + R"("}])", kCantPlayHere},
        {R"([{"kind":"song","id":"3","title":"C","playable":false,"why":7}])", kCantPlayHere},
    };
    for (const auto& c : cases) {
        const json::Value page = json::parse(R"({"sections":[{"items":)" + c.items + "}]}");
        EXPECT_EQ(held_back(page), c.told) << c.items;
    }
    // Sections that aren't a list hold no songs, so there is nothing to tell.
    EXPECT_EQ(held_back(json::parse(R"({"sections":"none"})")), std::nullopt);
}

TEST(PlayerBridge, ASongsCatalogueFactsComeBackAsALookup) {
    Player player(std::chrono::seconds(25), 1);
    EXPECT_EQ(std::get<Failure>(player.identity(Service::Tidal, "7")), (Failure{409, "korvel isn't running on the computer"}));
    auto [generation, frames] = player.attach_with_phones("us", std::nullopt, std::nullopt);
    struct Case {
        json::Value answer;
        std::variant<identity::Lookup, Failure> expected;
    };
    // The facts may stand at the top of the answer or under "identity", and an absent field means
    // the same as a null one. An id must be text: the number 56 fails the whole lookup with 502
    // and isn't converted.
    const Case cases[] = {
        {json::parse(R"({"album_id":"12","artist_id":"34","compilation":false})"), identity::Lookup{"12", "34", false}},
        {json::parse(R"({"album_id":null})"), identity::Lookup{}},
        {json::parse(R"({"identity":{"album_id":"56","artist_id":null,"compilation":true}})"),
         identity::Lookup{"56", std::nullopt, true}},
        {json::parse(R"({"identity":{"album_id":56}})"), Failure{502, ""}},
        {json::parse(R"({"album_id":12})"), Failure{502, ""}},
        {json::parse(R"({"error":"no such song"})"), Failure{502, "no such song"}},
    };
    for (const Case& c : cases) {
        auto asked = std::async(std::launch::async, [&] { return player.identity(Service::Tidal, "7"); });
        // Read directly, not through next_command, because the event's name is checked too. No
        // phones were given on attaching, so the command is the first frame.
        auto frame = frames->receive();
        ASSERT_TRUE(frame);
        const auto data = frame->find("data: ");
        ASSERT_EQ(frame->substr(0, data), "event: identity\n");
        json::Value sent = json::parse(frame->substr(data + 6, frame->size() - data - 8));
        const std::uint64_t seq = sent["seq"].get<std::uint64_t>();
        // Compares the whole body, so a field added to the command shows up here.
        EXPECT_EQ(sent, (json::Value{{"id", "7"}, {"seq", seq}, {"service", "tidal"}}));
        json::Value body = c.answer;
        body["seq"] = seq;
        player.answer(seq, body);
        const auto got = asked.get();
        if (const auto* lookup = std::get_if<identity::Lookup>(&c.expected)) {
            ASSERT_TRUE(std::holds_alternative<identity::Lookup>(got)) << json::write(c.answer);
            EXPECT_EQ(std::get<identity::Lookup>(got), *lookup);
        } else {
            ASSERT_TRUE(std::holds_alternative<Failure>(got)) << json::write(c.answer);
            const Failure& expected = std::get<Failure>(c.expected);
            EXPECT_EQ(std::get<Failure>(got).status, expected.status);
            // An empty message in the table means that the wording isn't checked, just the status.
            if (!expected.message.empty()) {
                EXPECT_EQ(std::get<Failure>(got).message, expected.message);
            }
        }
    }
}

}  // namespace player_bridge_test
}  // namespace
}  // namespace zov::streaming
