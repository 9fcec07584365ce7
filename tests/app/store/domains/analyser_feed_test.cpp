// The live analyser's reader hands frames from the streams' thread to the main thread. A
// reader stopped or orphaned while a line is on its way must hand nothing over: the main
// thread's executor may be gone by the time the line arrives (the store, the panel and the
// executor end together when the program quits, and between two tests).
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "app/client/zov_client.h"
#include "app/runtime/virtual_executor.h"
#include "app/store/domains/analyser_feed.h"

using namespace korvel::app;

namespace {

struct Analyser : ::testing::Test {
    VirtualExecutor main;
    ZovClient client;
    std::shared_ptr<LineFeed> reader;  // the streams' thread's end, kept as that thread does
    int stops = 0;
    std::unique_ptr<SpectrumFeed> feed;

    // A feed whose reader is the test's.
    void begin() {
        client.eventLines = [this](const QUrl&, std::shared_ptr<LineFeed> lines) -> std::function<void()> {
            reader = std::move(lines);
            return [this] { ++stops; };
        };
        feed = std::make_unique<SpectrumFeed>(client, main, nullptr, SpectrumFeed::Levels{});
    }
    // One analyser frame of `db` as the daemon writes it.
    void frame(const std::string& db) {
        reader->line("event: spectrum");
        reader->line("data: {\"db\":[" + db + "]}");
        reader->line("");
    }
};

TEST_F(Analyser, AReaderStoppedOrOrphanedWhileALineIsOnItsWayHandsNothingToTheMainThread) {
    const struct {
        const char* how;
        bool destroy;  // the feed goes (the store ends) rather than only stopping its reader
    } cases[] = {{"stopped", false}, {"orphaned", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        begin();
        auto watch = feed->watchPanel();
        ASSERT_TRUE(reader);
        frame("-10,-20");
        main.runUntilIdle();
        EXPECT_EQ(feed->bins().peek(), (std::vector<double>{-10, -20}));

        // The panel lets go (or the store goes under it) while the streams' thread still reads.
        stops = 0;
        if (c.destroy)
            feed.reset();
        else
            watch.reset();
        EXPECT_EQ(stops, 1);
        frame("-30,-40");
        reader->end();
        // Nothing was posted: an executor already gone would have been called otherwise.
        EXPECT_EQ(main.runUntilIdle(), 0u);
        if (feed) {
            EXPECT_TRUE(feed->bins().peek().empty());
        }
        watch.reset();
        reader.reset();
        feed.reset();
    }
}

}  // namespace
