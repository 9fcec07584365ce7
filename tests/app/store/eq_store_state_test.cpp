// The store's analytics snapshot of the sound set-up.
#include <gtest/gtest.h>

#include "app/runtime/virtual_executor.h"
#include "app/store/eq_store.h"
#include "app/store/connection_loop.h"
#include "app/store/domains/health_domain.h"
#include "app/store/domains/plugins_domain.h"
#include "app/store/domains/presets_domain.h"
#include "app/store/domains/sound_domain.h"
#include "app/store/domains/usage_snapshot.h"
#include "app/store/state_merge.h"
#include "platform/audio/types.h"
#include "tests/app/daemon_says.h"

using namespace korvel::app;
using korvel::app::testing::daemonLists;
using korvel::app::testing::daemonState;
using korvel::app::testing::daemonReads;
using korvel::app::testing::daemonLaysOver;

namespace {

// Checks the eq_state event, the store's summary of the sound set-up for analytics. Each test
// feeds the store what a daemon would report, such as presets, overlays, outputs and plugins, and
// reads the resulting properties. The store has to count as connected first, because without a
// reachable daemon there is no snapshot at all.
struct StoreSnapshot : ::testing::Test {
    VirtualExecutor main;
    EQStore store{ZovClient{}, main};

    void SetUp() override {
        store.outside.log = [](const std::string&) {};
        // Needed before any snapshot is read; the last test shows that an unreachable daemon
        // leaves it empty.
        store.connectionLoop.connected();
    }
    static Preset preset(std::string id, std::vector<Band> bands, double global = 0) {
        Preset p;
        p.id = std::move(id);
        p.bands = std::move(bands);
        p.global = global;
        return p;
    }
    // The frequency is the same for every band, so type, gain and bypass are what tells the cases
    // apart.
    static Band band(FilterType type, double gain, bool bypass = false) {
        Band b;
        b.type = static_cast<std::int64_t>(type);
        b.gain = gain;
        b.bypass = bypass;
        b.frequency = 1000;
        return b;
    }
    // Dereferences the snapshot without asking whether there is one, so it may be called only
    // while the store is connected.
    bool flat() { return store.usageSnapshot.eqState()->properties["flat"].get<bool>(); }
};

}  // namespace

TEST_F(StoreSnapshot, FlatMeansNothingShapesTheSound) {
    // Gain alone does not decide. A peak or shelf at 0 dB changes nothing and is flat, while a
    // high-pass or notch at 0 dB still cuts and is not. Bypass takes a band out, so a peak of 4 dB
    // that is bypassed counts as flat. With no bands at all, a global gain of -1 dB is enough to
    // make the preset not flat.
    struct Case {
        std::vector<Band> bands;
        double global;
        bool flat;
    } cases[] = {
        {{band(FilterType::peak, 0), band(FilterType::lowShelf, 0)}, 0, true},
        {{band(FilterType::highPass, 0)}, 0, false},
        {{band(FilterType::highPass, 0, true)}, 0, true},
        {{band(FilterType::notch, 0)}, 0, false},
        {{band(FilterType::peak, 0.5)}, 0, false},
        {{band(FilterType::peak, 4, true)}, 0, true},
        {{}, -1, false},
    };
    // The daemon's switch, as its states report it.
    std::int64_t revision = 0;
    // Every state carries a higher revision than the one before, 1, 2, 3 and so on across the
    // cases, so each arrives as newer news. The assertion confirms that the switch really moved
    // before flatness is read.
    auto switched = [&](bool on) {
        EQState s = daemonState("", ++revision);
        s.enabled = on;
        store.stateMerge.apply(s, false);
        ASSERT_EQ(store.health.enabled().peek(), on);
    };
    for (const auto& c : cases) {
        daemonLists(store, {preset("d", c.bands, c.global)});
        store.stateMerge.select("d");
        switched(true);
        EXPECT_EQ(flat(), c.flat) << c.bands.size() << " bands, global " << c.global;
        switched(false);
        EXPECT_TRUE(flat());  // off is flat whatever the preset holds
    }
}

TEST_F(StoreSnapshot, ItDescribesThePlayingPresetTheCorrectionTheOutputAndTheAddOns) {
    // The draft has no bands and no gain, so it supplies the parametric kind and the flat result
    // expected below.
    store.presets.showDraft(preset("d", {}));
    Preset loud = preset("loud", {band(FilterType::peak, 3)});
    loud.kind = Kind::graphic;
    daemonReads(store, {loud, preset("fix", {band(FilterType::peak, -2)})});
    ContextOverlay o;
    o.preset = "missing";
    daemonLaysOver(store, o);  // not listed: the draft plays
    auto e = store.usageSnapshot.eqState();
    ASSERT_TRUE(e);
    EXPECT_EQ(e->name, "eq_state");
    EXPECT_EQ(e->properties["kind"], "parametric");
    EXPECT_TRUE(e->properties["flat"].get<bool>());
    // No output has been reported yet, so the transport falls back to "other".
    EXPECT_EQ(e->properties["output_transport"], "other");

    OutputProfile out;
    out.uid = "usb-dac";
    // The correction names the listed preset with a -2 dB peak. The draft itself is still flat, so
    // only the correction can turn the result.
    out.correction = "fix";
    store.sound.outputCame(out, std::nullopt);
    EXPECT_FALSE(flat());  // the correction shapes the sound
    // This time the overlay names a preset that is listed, and its graphic kind replaces the
    // draft's.
    o.preset = "loud";
    daemonLaysOver(store, o);
    EXPECT_EQ(store.usageSnapshot.eqState()->properties["kind"], "graphic");

    // Stands in for the system's audio devices and knows just the one output, so "usb" proves that
    // the current output's uid was passed.
    store.sound.transportType = [](const std::string& uid) {
        return uid == "usb-dac" ? std::optional(static_cast<std::uint32_t>(korvel::audio::Transport::usb)) : std::nullopt;
    };
    EXPECT_EQ(store.usageSnapshot.eqState()->properties["output_transport"], "usb");

    store.plugins.listedCame(std::set<std::string>{"tone", "limiter", "crossfeed", "remote"});
    store.plugins.received({PluginInfo{.id = "limiter", .bypass = true}});
    // Of the four listed, the limiter drops out because it is bypassed, and the remote is not
    // reported either. JSON arrays compare in order, so the names must come sorted.
    EXPECT_EQ(store.usageSnapshot.eqState()->properties["plugins_on"], nlohmann::json({"crossfeed", "tone"}));
    // The daily report must carry the same event as a snapshot taken directly.
    EXPECT_EQ(store.outside.analytics->dailyState(), store.usageSnapshot.eqState());

    store.connectionLoop.showUnreachable("gone");
    EXPECT_FALSE(store.usageSnapshot.eqState());
}
