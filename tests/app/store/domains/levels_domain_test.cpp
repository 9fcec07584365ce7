// The levels domain alone, over a fake of what the domains share, virtual time and the
// plugin chain it reads: the live spectrum stream's levels take over from the status
// reports and hand back to them when the stream ends, the readouts keep the store's clock,
// and the limiter counts as busy only while it is on, not bypassed, and limiting over a
// fifth of the last 30 s.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/client/zov_client.h"
#include "app/runtime/virtual_executor.h"
#include "app/store/domains/levels_domain.h"
#include "app/store/domains/plugins_domain.h"
#include "app/store/domains/remote_domain.h"
#include "tests/app/store/domains/fake_store_shared.h"

using namespace korvel::app;
using namespace std::chrono_literals;
using korvel::app::testing::FakeStoreShared;

namespace {

struct LevelsAlone : ::testing::Test {
    VirtualExecutor main;
    FakeStoreShared shared{main};
    Observed<std::optional<OutputProfile>> output;
    Observed<DeviceStatus> status;
    RemoteDomain remotes{shared, {}};
    PluginsDomain chain{shared, {.output = output, .status = status, .remotes = remotes}};
    std::shared_ptr<Defaults> defaults;
    LevelsDomain levels{shared, {chain, defaults}};
    std::shared_ptr<LineFeed> reader;  // the live stream's lines, as the streams' thread hands them
    int streams = 0;

    void SetUp() override {
        shared.client().eventLines = [this](const QUrl&, std::shared_ptr<LineFeed> lines) -> std::function<void()> {
            ++streams;
            reader = std::move(lines);
            return [] {};
        };
    }
    // One analyser frame as the daemon writes it, delivered.
    void frame(const std::string& db, const std::string& level) {
        reader->line("event: spectrum");
        reader->line(R"(data: {"db":[)" + db + R"(],"level":)" + level + "}");
        reader->line("");
        main.advance(20ms);  // past the delivery spacing
    }
    static OutputLevel at(double peakDb, bool limiting = false) { return {.peakDb = peakDb, .limiting = limiting}; }
    void limiterCame(bool on, bool bypassed) {
        Plugins p;
        p.limiter = Toggled{.enabled = on};
        chain.showSettings(chain.settingsCame(p, ++revision, [](SyncField) { return false; }));
        chain.received({PluginInfo{.id = "limiter", .bypass = bypassed}});
    }
    // `seconds` of live frames, ten a second, limiting or not.
    void liveFrames(int seconds, bool limiting) {
        for (int i = 0; i < seconds * 10; ++i) {
            levels.liveLevel(at(-3, limiting));
            main.advance(100ms);
        }
    }
    std::int64_t revision = 0;
};

}  // namespace

TEST_F(LevelsAlone, TheLiveStreamsLevelsTakeOverFromTheStatusAndHandBackWhenItEnds) {
    levels.statusLevel(at(-20));
    EXPECT_EQ(levels.level(), at(-20));
    EXPECT_EQ(&levels.spectrum(), &levels.spectrum());  // made once

    std::shared_ptr<void> watch = levels.watchSpectrum();
    ASSERT_TRUE(reader);
    frame("-10,-30", R"({"peakDb":-6,"limiting":false})");
    EXPECT_EQ(levels.level(), at(-6));
    EXPECT_EQ(levels.spectrumBins(), (std::vector<double>{-10, -30}));
    levels.statusLevel(at(-18));  // kept for later, not shown over the live level
    EXPECT_EQ(levels.level(), at(-6));

    reader->end();
    main.runUntilIdle();
    EXPECT_EQ(levels.level(), at(-18));
    EXPECT_TRUE(levels.spectrumBins().empty());

    // A panel that lets go stops the stream; the feed stays for the next.
    watch.reset();
    main.advance(10s);
    watch = levels.watchSpectrum();
    EXPECT_EQ(streams, 2);
}

TEST_F(LevelsAlone, TheReadoutsKeepTheStoresClock) {
    const auto start = main.now();
    levels.liveLevel(OutputLevel{.peakDb = -1, .limiting = true, .reductionDb = 4});
    EXPECT_EQ(levels.levelAt(), start);
    EXPECT_DOUBLE_EQ(levels.heldReduction(), 4);
    EXPECT_EQ(levels.reductionFallsAt(), start + 1s);
    main.advance(400ms);
    levels.liveLevel(OutputLevel{.peakDb = -2, .limiting = true, .reductionDb = 2});
    EXPECT_DOUBLE_EQ(levels.heldReduction(), 4);  // the larger of the last second
    main.advance(700ms);
    levels.liveLevel(at(-9));
    EXPECT_DOUBLE_EQ(levels.heldReduction(), 2);
    EXPECT_EQ(levels.reductionFallsAt(), start + 1400ms);
    main.advance(600ms);  // no sample for over half a second: nothing held
    EXPECT_DOUBLE_EQ(levels.heldReduction(), 0);
}

TEST_F(LevelsAlone, TheLimiterIsBusyOnlyOnNotBypassedAndLimitingOverAFifthOfTheLast30s) {
    liveFrames(10, true);  // a third of the window
    ASSERT_TRUE(levels.readouts().limiterFramesBusy().peek());
    EXPECT_FALSE(levels.limiterBusy());  // no settings read yet
    const struct {
        const char* what;
        bool on, bypassed, busy;
    } cases[] = {{"on", true, false, true}, {"off", false, false, false}, {"bypassed", true, true, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        limiterCame(c.on, c.bypassed);
        EXPECT_EQ(levels.limiterBusy(), c.busy);
    }
    limiterCame(true, false);

    // No frame since: the limiting ages out of the window though the flag waits for a frame.
    main.advance(25s);
    EXPECT_TRUE(levels.readouts().limiterFramesBusy().peek());
    EXPECT_FALSE(levels.limiterBusy());

    liveFrames(3, false);
    liveFrames(7, true);
    ASSERT_TRUE(levels.limiterBusy());
    levels.forgetLimiterFrames();  // switched off, or another output
    EXPECT_FALSE(levels.limiterBusy());
    EXPECT_FALSE(levels.readouts().limiterFramesBusy().peek());
}
