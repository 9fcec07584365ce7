/*
 * Checks how events pushed into a stream are gathered into batches, where an older event gives way
 * to a newer one if its name is in a chosen set. Two virtual executors stand for the two sides:
 * one runs the pump that reads the source, the other the consumer that awaits a batch. Nothing
 * moves until a test runs an executor, so the order of those calls decides what has been gathered
 * when the consumer looks.
 */
#include "app/client/event_batches.h"

#include <gtest/gtest.h>

#include "tests/app/run_task.h"

using namespace korvel::app;
using korvel::app::testing::run;

namespace {

Event ev(std::string name, std::optional<std::int64_t> id = std::nullopt, std::string data = "{}") {
    return Event{std::move(name), std::move(data), id};
}

// "apps" is left out on purpose: the tests use it as the event whose repeats must all be kept.
const std::set<std::string> kSnapshots = {"state", "presets", "volume"};

// Shows an event as its name and, if it has one, its id: "state 6" or plain "presets".
std::vector<std::string> names(const Batch& batch) {
    std::vector<std::string> out;
    for (const auto& e : batch) out.push_back(e.name + (e.id ? " " + std::to_string(*e.id) : ""));
    return out;
}

struct BatchTest : ::testing::Test {
    VirtualExecutor main;
    VirtualExecutor pumpThread;  // the pump's executor, run by hand
    std::shared_ptr<EventStream> source = std::make_shared<EventStream>();

    // Pushes everything before the pump gets a turn, so the events of one call are gathered
    // together.
    void feed(const std::vector<Event>& events) {
        for (const auto& e : events) source->push(e);
        pumpThread.runUntilIdle();
    }
    // Dereferences the result, so call it only where a batch is due and not the end of the stream.
    Batch take(EventBatches& batches) { return *run(main, batches.next()); }
};

}  // namespace

TEST_F(BatchTest, OnlyTheNewestSnapshotOfANameSurvivesAtItsOwnPlace) {
    EventBatches batches(source, kSnapshots, pumpThread);
    feed({ev("state", 5), ev("presets"), ev("apps"), ev("state", 6, R"({"revision":6})")});
    Batch first = take(batches);
    EXPECT_EQ(names(first), (std::vector<std::string>{"presets", "apps", "state 6"}));
    EXPECT_EQ(first.back().data, R"({"revision":6})");  // the survivor's own data

    // The first batch was taken, so gathering starts afresh. Both "apps" stay, while the "volume"
    // without an id gives way to the later "volume 2".
    feed({ev("apps"), ev("volume"), ev("apps"), ev("volume", 2)});
    EXPECT_EQ(names(take(batches)), (std::vector<std::string>{"apps", "apps", "volume 2"}));
}

TEST_F(BatchTest, AnEmptyLatestSetDropsNothing) {
    EventBatches batches(source, {}, pumpThread);
    feed({ev("state", 1), ev("state", 2)});
    EXPECT_EQ(names(take(batches)), (std::vector<std::string>{"state 1", "state 2"}));
}

TEST_F(BatchTest, TheLastBatchComesBeforeTheEndOrTheError) {
    {
        EventBatches batches(source, kSnapshots, pumpThread);
        feed({ev("apps")});
        source->finish();
        // The end of the source also reaches the batches through the pump, which needs another
        // turn to see it.
        pumpThread.runUntilIdle();
        EXPECT_EQ(names(take(batches)), (std::vector<std::string>{"apps"}));
        EXPECT_EQ(run(main, batches.next()), std::nullopt);
    }
    source = std::make_shared<EventStream>();
    EventBatches batches(source, kSnapshots, pumpThread);
    feed({ev("apps")});
    source->finish(std::make_exception_ptr(std::runtime_error("reset")));
    pumpThread.runUntilIdle();
    EXPECT_EQ(names(take(batches)), (std::vector<std::string>{"apps"}));
    EXPECT_THROW(run(main, batches.next()), std::runtime_error);
}

TEST_F(BatchTest, AWaitingConsumerIsWokenOnceAndStoppingItClosesTheSource) {
    EventBatches batches(source, kSnapshots, pumpThread);
    std::optional<Batch> got;
    // A named lambda, because the coroutine reaches its captures through the lambda object, which
    // must outlive every suspension.
    auto consumer = [&]() -> Task<void> { got = co_await batches.next(); };
    Job job = spawn(main, consumer());
    // Brings the consumer to its wait, so that the events below find it suspended.
    main.runUntilIdle();
    feed({ev("volume", 1), ev("volume", 2)});  // both arrive before the consumer resumes
    main.runUntilIdle();
    ASSERT_TRUE(got);
    EXPECT_EQ(names(*got), (std::vector<std::string>{"volume 2"}));

    Job waiting = spawn(main, consumer());
    main.runUntilIdle();
    waiting.cancel();
    main.runUntilIdle();
    pumpThread.runUntilIdle();
    EXPECT_TRUE(source->ended());  // the pump stopped reading and the source is closed
    EXPECT_TRUE(waiting.done());
}

TEST_F(BatchTest, ABacklogOverTheBoundEndsTheBatchesForAFullRead) {
    EventBatches batches(source, kSnapshots, pumpThread, /*maxWaitingBytes=*/4096);
    // "apps" events do not replace each other, so the backlog really grows: 200 times 100 bytes of
    // data is 20000, and the data alone passes 4096 at the 41st event. The very first next() then
    // throws, with no batch ahead of the error.
    for (int i = 0; i < 200; ++i) feed({ev("apps", i, std::string(100, 'x'))});
    EXPECT_THROW(run(main, batches.next()), StreamOverflow);
    EXPECT_TRUE(source->ended());
}
