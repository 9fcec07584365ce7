// The store's response curves and the Sweep Tune preview: one fetch at a time with asks
// folded into one more, the curves drawn, and only the newest preview of a session.
#include <gtest/gtest.h>

#include "tests/app/daemon_says.h"
#include "tests/app/korveld_fixture.h"
#include "tests/app/scripted_store.h"
#include "app/store/domains/measurements_domain.h"
#include "app/store/domains/plugins_domain.h"
#include "app/store/domains/sound_domain.h"
#include "app/store/state_merge.h"

using namespace korvel::app;
using namespace std::chrono_literals;
using korvel::app::testing::ScriptedStore;
using korvel::app::testing::daemonLaysOver;

namespace {
struct StoreCurves : ScriptedStore {
    // Counts requests from the transport's record of what was sent, answered or not, so a rise of
    // one right after an answer shows that a folded fetch has gone out.
    int responseReads() const {
        int n = 0;
        for (const auto& r : fake.shared->sent) n += r.url.path() == "/response" ? 1 : 0;
        return n;
    }
};

// The value of db fills every point, so two previews with the same session and revision can still
// differ: preview(1, 5) and preview(1, 5, 2) are unequal.
ResponsePreview preview(std::int64_t session, std::int64_t revision, double db = 1) {
    return ResponsePreview{"Sweep Tune draft", session, revision, {{db, db}, {db, db}}};
}
}  // namespace

TEST_F(StoreCurves, AsksWhileAFetchRunsFoldIntoOneMoreAndAReplyAfterAReconnectIsDropped) {
    store->sound.fetchPluginCurves();
    main.runUntilIdle();  // the fetch runs
    store->sound.fetchPluginCurves();
    store->sound.fetchPluginCurves();
    store->sound.fetchPluginCurves();
    main.runUntilIdle();
    // The three asks made while the first request was out have sent nothing yet. They are held
    // back until its answer, which releases a single request for all three.
    ASSERT_EQ(responseReads(), 1);
    EXPECT_EQ(fake.shared->sent[0].url.query().toStdString(), "points=240");
    answer(200, R"({"frequencies":[20,20000],"plugins":[{"id":"tone","db":[1,2]}],"preview":null})");
    EXPECT_EQ(responseReads(), 2);  // the one more
    EXPECT_EQ(store->sound.responseCurves().peek(), (std::vector<PluginCurve>{{"tone", {1, 2}, std::nullopt}}));
    EXPECT_TRUE(store->sound.curvesFetching().peek());
    // The second request went out under the old connection number, so its reply no longer counts.
    // That reply lists no plugins, so if it were taken in, the stored tone curve would vanish and
    // the size check below would fail.
    store->replyGate().connection += 1;  // the daemon was lost and found again meanwhile
    answer(200, R"({"frequencies":[20,20000],"plugins":[],"preview":null})");
    EXPECT_EQ(responseReads(), 2);
    // A dropped reply must still end the fetch. If the flag stayed up, later asks would keep
    // folding into a fetch that never finishes.
    EXPECT_FALSE(store->sound.curvesFetching().peek());
    EXPECT_EQ(store->sound.responseCurves().peek().size(), 1u);  // kept

    store->sound.fetchPluginCurves();
    main.runUntilIdle();
    answer(500, R"({"error":"no"})");  // a failure keeps the curves too
    EXPECT_EQ(store->sound.responseCurves().peek().size(), 1u);
    EXPECT_FALSE(store->sound.curvesFetching().peek());
}

TEST_F(StoreCurves, TheDrawnCurvesLeaveOutTheCorrectionInEffectAndBypassedPlugins) {
    store->sound.curvesCame(ResponseCurve{.plugins = std::vector<PluginCurve>{
                                              {"correction", {1}, std::nullopt}, {"limiter", {0}, std::nullopt},
                                              {"tone", {2}, std::nullopt}}});
    // The limiter is the only bypassed plugin. The correction has a curve but no entry in this
    // list, and it is still drawn at first, so a missing entry does not hide a curve.
    store->plugins.received({PluginInfo{.id = "limiter", .bypass = true}, PluginInfo{.id = "tone", .bypass = false}});
    store->stateMerge.select("c1");
    auto ids = [&] {
        std::vector<std::string> out;
        for (const PluginCurve& c : store->sound.pluginCurves()) out.push_back(c.id);
        return out;
    };
    EXPECT_EQ(ids(), (std::vector<std::string>{"correction", "tone"}));
    // The output's correction is now the selected preset c1, so the correction curve drops out.
    // The overlay below makes another preset play while c1 stays the output's correction, and the
    // curve returns.
    store->sound.outputCame(OutputProfile{.uid = "usb-1", .correction = "c1"}, std::nullopt);
    EXPECT_EQ(ids(), (std::vector<std::string>{"tone"}));
    daemonLaysOver(*store, ContextOverlay{.preset = "other"});  // another preset plays
    EXPECT_EQ(ids(), (std::vector<std::string>{"correction", "tone"}));
    // The filter works on what pluginCurves() returns. The stored curves keep all three entries,
    // so a changed bypass or output needs no new fetch.
    EXPECT_EQ(store->sound.responseCurves().peek().size(), 3u);
}

TEST_F(StoreCurves, OnlyTheNewestPreviewOfASessionIsKept) {
    int notices = 0;
    Observation watched = store->sound.sweepPreview().observe([&] { ++notices; });
    store->sound.adoptPreview(std::nullopt);
    EXPECT_EQ(notices, 0);  // none over none
    struct Step {
        std::optional<ResponsePreview> given;
        std::optional<ResponsePreview> shown;
    };
    // The order of the steps matters, as each starts from the preview the one before left.
    // Revision 3 is refused over revision 5 in session 1 but taken when it comes with session 2.
    const std::vector<Step> steps = {
        {preview(1, 5), preview(1, 5)},
        {preview(1, 3), preview(1, 5)},            // older draft of the same session
        {preview(1, 5, 2), preview(1, 5, 2)},      // same revision, other curves
        {preview(2, 3), preview(2, 3)},            // another session, whatever its revision
        {std::nullopt, std::nullopt},              // a reply without a preview clears it
    };
    for (const Step& s : steps) {
        store->sound.adoptPreview(s.given);
        EXPECT_EQ(store->sound.sweepPreview().peek(), s.shown);
    }
    // Five steps give four notices: the older draft in the second step is ignored and must not
    // wake observers, while the other four each change the value.
    EXPECT_EQ(notices, 4);
    const int before = notices;
    store->sound.adoptPreview(std::nullopt);
    EXPECT_EQ(notices, before);
}

TEST_F(StoreCurves, TheStoreRevisionIsNoneUntilAStateWasRead) {
    // The source is taken before any state was read and is not taken again, so its later answer
    // shows that it looks up the revision at each call.
    const SweepTuneSource tune = store->measurements.sweepTuneSource();
    EXPECT_FALSE(tune.storeRevision());
    store->stateMerge.apply(korvel::app::testing::daemonState("", 0), false);  // the first state read
    // Zero is a real revision and differs from none, so callers have to test for presence and not
    // for a nonzero number.
    EXPECT_EQ(tune.storeRevision(), 0);
}

namespace {
struct CurvesOnKorveld : korvel::app::testing::KorveldTest {};
}  // namespace

TEST_F(CurvesOnKorveld, TheStoreDrawsTheStagesThatTheRealDaemonReports) {
    EQStore store(client, main);
    store.outside.log = [](const std::string&) {};
    store.sound.fetchPluginCurves();
    // The flag falls after a failed fetch too, so the end of this wait does not prove that curves
    // came. The comparison with the direct answer checks that.
    ASSERT_TRUE(main.runUntil([&] { return !store.sound.curvesFetching().peek(); }, 20s));
    // The daemon's own answer to the same question, read apart from the store.
    auto direct = call<json::Value>("GET", "/response?points=240").reply;
    // Checked before the sizes, because a missing list could pass for an empty one and the loop
    // below would then compare nothing.
    ASSERT_TRUE(direct["plugins"].is_array());
    ASSERT_EQ(store.sound.responseCurves().peek().size(), direct["plugins"].size());
    for (std::size_t i = 0; i < direct["plugins"].size(); ++i) {
        EXPECT_EQ(store.sound.responseCurves().peek()[i].id, direct["plugins"][i]["id"].get<std::string>());
        // One value for each of the 240 points the store asks for in its query.
        EXPECT_EQ(store.sound.responseCurves().peek()[i].db.size(), 240u);
    }
    EXPECT_FALSE(store.sound.sweepPreview().peek());  // no Sweep Tune session runs
}
