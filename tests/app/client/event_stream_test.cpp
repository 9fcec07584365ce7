/*
 * Tests the path from raw bytes to awaited events: splitting chunks into lines, parsing lines into
 * events, and the stream that a client hands to its consumer. The stream tests replace the
 * client's line source with a function that gets the URL and a feed and returns a callback for
 * stopping. That lets them supply lines, an end or an error without a network, and see when the
 * source is told to stop.
 */
#include "app/client/event_stream.h"

#include <gtest/gtest.h>

#include "app/client/zov_client.h"
#include "app/support/log.h"
#include "tests/app/run_task.h"

using namespace korvel::app;
using korvel::app::testing::run;

namespace {

// One parser sees all the lines, so a name or id set by one line carries over to a later data
// line.
std::vector<Event> parse(const std::vector<std::string>& lines) {
    EventParser parser;
    std::vector<Event> out;
    for (const auto& line : lines)
        if (auto e = parser.line(line)) out.push_back(*e);
    return out;
}

Event streamEv(std::string name, std::string data, std::optional<std::int64_t> id = std::nullopt) {
    return Event{std::move(name), std::move(data), id};
}

// Takes the shared pointer by value, so the coroutine keeps the stream alive while it waits.
Task<std::vector<Event>> drain(std::shared_ptr<EventStream> stream) {
    std::vector<Event> out;
    while (auto e = co_await stream->next()) out.push_back(*e);
    co_return out;
}

}  // namespace

TEST(EventParser, FramesBecomeEventsAtTheirDataLines) {
    // An event is complete at its data line, without waiting for the blank one, and name and id
    // then start over: after "event: a", the lines "data: 1" and "data: 2" give "a" and then
    // "message".
    struct Case {
        // Prefixes match exactly, in lower case and with their space, so "event:a" and "data:x"
        // are ignored, while "data:  y" keeps its second space. An id must be a whole signed
        // 64-bit number; 9223372036854775808 is one too large. A bad id also clears a good one
        // before it, as "id: 4" followed by "id: zz" shows.
        std::vector<std::string> lines;
        std::vector<Event> events;
    } cases[] = {
        {{"event: state", "id: 42", R"(data: {"a":1})", ""}, {streamEv("state", R"({"a":1})", 42)}},
        {{"data: x"}, {streamEv("message", "x")}},
        {{"event: a", "data: 1", "data: 2"}, {streamEv("a", "1"), streamEv("message", "2")}},
        {{"id: 7", "event: a", "data: 1"}, {streamEv("a", "1", 7)}},
        {{"id: 7", "data: 1", "data: 2"}, {streamEv("message", "1", 7), streamEv("message", "2")}},
        {{"id: abc", "data: 1"}, {streamEv("message", "1")}},
        {{"id: ", "data: 1"}, {streamEv("message", "1")}},
        {{"id: 1 2", "data: 1"}, {streamEv("message", "1")}},
        {{"id: 9223372036854775808", "data: 1"}, {streamEv("message", "1")}},
        {{"id: -3", "data: 1"}, {streamEv("message", "1", -3)}},
        {{"id: +5", "data: 1"}, {streamEv("message", "1", 5)}},
        {{"event: a", "id: 4", "id: zz", "data: y"}, {streamEv("a", "y")}},
        {{"event:a", "Event: b", "data:x", ": comment", "retry: 10", "data:  y"}, {streamEv("message", " y")}},
        {{"data: "}, {streamEv("message", "")}},
        {{"event: ", "data: x"}, {streamEv("", "x")}},
        {{"data: a: b"}, {streamEv("message", "a: b")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.lines));
        EXPECT_EQ(parse(c.lines), c.events);
    }
}

TEST(LineSplitter, SplitsAtEveryLineEndAcrossChunksAndRefusesOverlongLines) {
    // The bound is inclusive: eight bytes without a line end are still accepted, and the ninth
    // throws at once instead of waiting for the line to finish.
    LineSplitter splitter(8);
    std::vector<std::string> lines;
    auto out = [&](std::string_view l) { lines.emplace_back(l); };
    splitter.feed("a\nb\r", out);
    splitter.feed("\nc\rd\r\n\n", out);  // the "\r\n" split over two chunks is one end
    EXPECT_EQ(lines, (std::vector<std::string>{"a", "b", "c", "d", ""}));
    splitter.feed("12345678", out);
    EXPECT_THROW(splitter.feed("9", out), StreamOverflow);
}

TEST(EventStream, LinesFromTheSourceOrNothingOffTheOrigin) {
    VirtualExecutor main;
    ZovClient client;
    std::vector<QUrl> opened;
    client.eventLines = [&](const QUrl& url, std::shared_ptr<LineFeed> feed) -> std::function<void()> {
        opened.push_back(url);
        // The lines and the end are fed before events() returns, so the stream already holds
        // everything when it is drained.
        for (const char* line : {"event: state", "id: 5", "data: {}", "", "id: 5", "data: x"}) feed->line(line);
        feed->end();
        return [] {};
    };
    auto events = run(main, drain(client.events("/events")));
    EXPECT_EQ(events, (std::vector<Event>{streamEv("state", "{}", 5), streamEv("message", "x", 5)}));
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].toString().toStdString(), "http://127.0.0.1:7531/events");

    std::vector<std::string> log;
    auto previous = setLogSink([&](std::string_view line) { log.emplace_back(line); });
    // The first path names another host by its leading "//", the second the same host on another
    // port. Both count as off the origin and give a stream that ends without events.
    for (const char* path : {"//other.example/events", "http://127.0.0.1:9/events"})
        EXPECT_TRUE(run(main, drain(client.events(path))).empty());
    // Put back before the checks, because the sink writes to a local vector.
    setLogSink(previous);
    EXPECT_EQ(log, std::vector<std::string>(2, "korvel: an event stream off zov's origin was not opened"));
    EXPECT_EQ(opened.size(), 1u);
}

TEST(EventStream, AFailingSourceEndsTheStreamWithItsErrorAfterItsEvents) {
    VirtualExecutor main;
    ZovClient client;
    client.eventLines = [](const QUrl&, std::shared_ptr<LineFeed> feed) -> std::function<void()> {
        feed->line("data: 1");
        feed->fail(std::make_exception_ptr(TransportError("connection reset")));
        return [] {};
    };
    auto stream = client.events("/events");
    // Collected outside the coroutine, since a result returned by drain() would be lost when the
    // error is thrown.
    std::vector<Event> seen;
    auto body = [&]() -> Task<void> {
        while (auto e = co_await stream->next()) seen.push_back(*e);
    };
    EXPECT_THROW(run(main, body()), TransportError);
    EXPECT_EQ(seen, (std::vector<Event>{streamEv("message", "1")}));
}

TEST(EventStream, AConsumerThatStopsStopsTheSource) {
    VirtualExecutor main;
    ZovClient client;
    bool stopped = false;
    client.eventLines = [&](const QUrl&, std::shared_ptr<LineFeed>) -> std::function<void()> {
        return [&] { stopped = true; };
    };
    // The test keeps its own pointer to the stream, so the stop seen below comes from cancelling
    // the wait and not from releasing the stream.
    auto stream = client.events("/events");
    auto body = [&]() -> Task<void> { co_await stream->next(); };
    Job job = spawn(main, body());
    main.runUntilIdle();
    EXPECT_FALSE(stopped);
    job.cancel();
    main.runUntilIdle();
    EXPECT_TRUE(stopped);
    EXPECT_TRUE(job.done());

    stopped = false;
    // The returned pointer dies at the end of this statement, and the source is stopped right
    // there, with no turn of an executor.
    client.events("/events");  // let go of at once
    EXPECT_TRUE(stopped);
}
