// A store loaded takes its presets' automatic preamps as the file holds them, and
// `StoredPreamps` resolves them again later without undoing what a write did meanwhile.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/temp_folder.h"
#include "zov/presets/builtins.h"
#include "zov/store/builtin_preamps.h"
#include "zov/store/stored_preamps.h"
#include "zov/store/store.h"

namespace zov {
namespace {
namespace stored_preamps_test {

using testing::TempFolder;
namespace fs = std::filesystem;

// "graphic-normal" as a preset of the user's own, with an automatic preamp the file says
// is -7 dB: a preset saved by a build that resolved it otherwise.
Store loaded_with_a_stale_preamp(const fs::path& file) {
    Store fresh = Store::fresh();
    NamedPreset mine;
    for (const NamedPreset& builtin : presets::builtins())
        if (builtin.id == "graphic-normal") mine = builtin;
    mine.id = "mine";
    mine.builtin = false;
    mine.preset.global = -7.0;
    fresh.presets.edit().push_back(mine);
    mine.id = "theirs";
    fresh.presets.edit().push_back(mine);
    EXPECT_EQ(fresh.save(file), std::nullopt);
    StoreLoad load = Store::load_or_defaults(file);
    EXPECT_FALSE(load.refused);
    return std::move(load.store);
}

double table_preamp() { return *tabled_builtin_preamp("graphic-normal", false); }

TEST(StoredPreamps, ALoadTakesThePreampsAsStoredAndTheyAreResolvedLater) {
    TempFolder dir;
    Store store = loaded_with_a_stale_preamp(dir / "zov.json");
    EXPECT_EQ(store.get("mine")->preset.global, -7.0);
    ASSERT_TRUE(store.preamps_as_stored);
    // The built-ins come from their table at once.
    EXPECT_EQ(store.get("graphic-normal")->preset.global, table_preamp());

    std::optional<StoredPreamps> taken = StoredPreamps::of(store);
    ASSERT_TRUE(taken);
    taken->resolve();
    EXPECT_TRUE(taken->settle(store));
    EXPECT_EQ(store.get("mine")->preset.global, table_preamp());
    EXPECT_EQ(store.get("theirs")->preset.global, table_preamp());
    EXPECT_FALSE(store.preamps_as_stored);
    EXPECT_FALSE(StoredPreamps::of(store));
}

TEST(StoredPreamps, WhatAWriteDidMeanwhileStays) {
    struct Case {
        const char* name;
        std::function<void(Store&)> write;  // between taking and settling
        std::optional<double> mine_db;      // "mine" after settling; none once deleted
        double theirs_db;
        bool changed;
    };
    const double resolved = table_preamp();
    const Case cases[] = {
        {"nothing", [](Store&) {}, resolved, resolved, true},
        {"mine edited and resolved by its save",
         [](Store& s) {
             NamedPreset* mine = s.user("mine", nullptr);
             mine->preset.bands.front().gain += 1.0;
             mine->preset.global = -3.0;
         },
         -3.0, resolved, true},
        {"mine deleted",
         [](Store& s) { s.presets.edit().erase(s.presets.edit().begin() + 1); },
         std::nullopt, resolved, true},
        {"every preamp resolved", [](Store& s) { s.resolve_preamps(false, kPreampSampleRateHz); }, resolved, resolved,
         false},
        {"every preamp resolved otherwise",
         [](Store& s) {
             for (NamedPreset& p : s.presets.edit()) p.preset.global = -9.0;
             s.preamps_as_stored.reset();
         },
         -9.0, -9.0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder dir;
        Store store = loaded_with_a_stale_preamp(dir / "zov.json");
        std::optional<StoredPreamps> taken = StoredPreamps::of(store);
        ASSERT_TRUE(taken);
        taken->resolve();
        Store next = store;  // the write's copy, as the store service makes it
        c.write(next);
        EXPECT_EQ(taken->settle(next), c.changed);
        const NamedPreset* mine = next.get("mine");
        ASSERT_EQ(mine != nullptr, c.mine_db.has_value());
        if (mine) {
            EXPECT_EQ(mine->preset.global, *c.mine_db);
        }
        EXPECT_EQ(next.get("theirs")->preset.global, c.theirs_db);
        EXPECT_FALSE(next.preamps_as_stored);
        // The store as committed before the write is left as it was.
        EXPECT_EQ(store.get("mine")->preset.global, -7.0);
    }
}

// A write that resolves what it changed (a device action's, at the output's rate): at
// the rate the presets were resolved for it resolves only the presets it changed or
// added and leaves the stored ones to `StoredPreamps`; at another rate, every one.
TEST(StoredPreamps, AWriteAtTheSameRateResolvesOnlyThePresetsItChanged) {
    // The preset's preamp as one preset's own resolution gives it.
    const auto resolved_alone = [](NamedPreset p, double rate_hz) {
        p.resolve_preamp(false, rate_hz);
        return p.preset.global;
    };
    struct Case {
        const char* name;
        double rate_hz;
        std::function<void(Store&)> write;
        bool mine_resolved, theirs_resolved, still_as_stored;
    };
    const auto edit_mine = [](Store& s) { s.user("mine", nullptr)->preset.bands.front().gain += 1.0; };
    const auto add_new = [](Store& s) {
        NamedPreset added = *s.get("theirs");
        added.id = "new";
        s.presets.edit().push_back(added);
    };
    const Case cases[] = {
        {"no preset changed", kPreampSampleRateHz, [](Store&) {}, false, false, true},
        {"mine edited", kPreampSampleRateHz, edit_mine, true, false, true},
        {"a preset added", kPreampSampleRateHz, add_new, false, false, true},
        {"another rate", 44100.0, [](Store&) {}, true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder dir;
        const Store store = loaded_with_a_stale_preamp(dir / "zov.json");
        Store next = store;
        const PresetList before = next.presets;
        c.write(next);
        next.resolve_changed_preamps(before, false, c.rate_hz);
        EXPECT_EQ(next.get("mine")->preset.global, c.mine_resolved ? resolved_alone(*next.get("mine"), c.rate_hz) : -7.0);
        EXPECT_EQ(next.get("theirs")->preset.global, c.theirs_resolved ? resolved_alone(*next.get("theirs"), c.rate_hz) : -7.0);
        if (const NamedPreset* added = next.get("new")) {
            EXPECT_EQ(added->preset.global, resolved_alone(*added, c.rate_hz));
            EXPECT_NE(added->preset.global, -7.0);
        }
        EXPECT_EQ(static_cast<bool>(next.preamps_as_stored), c.still_as_stored);
        EXPECT_EQ(store.get("mine")->preset.global, -7.0) << "the store before the write is left as it was";
        // What `StoredPreamps` does after the start then stays as it was: the presets the
        // write left alone are resolved, the one it resolved is kept.
        std::optional<StoredPreamps> taken = StoredPreamps::of(store);
        ASSERT_TRUE(taken);
        taken->resolve();
        const double mine_now = next.get("mine")->preset.global;
        taken->settle(next);
        EXPECT_EQ(next.get("theirs")->preset.global, c.theirs_resolved ? resolved_alone(*next.get("theirs"), c.rate_hz)
                                                                       : table_preamp());
        EXPECT_EQ(next.get("mine")->preset.global, c.mine_resolved ? mine_now : table_preamp());
        EXPECT_FALSE(next.preamps_as_stored);
    }
}

TEST(StoredPreamps, PreampsStoredRightChangeNothing) {
    TempFolder dir;
    Store store = loaded_with_a_stale_preamp(dir / "zov.json");
    for (NamedPreset& p : store.presets.edit())
        if (p.id != "flat") p.preset.global = table_preamp();
    std::optional<StoredPreamps> taken = StoredPreamps::of(store);
    ASSERT_TRUE(taken);
    taken->resolve();
    EXPECT_FALSE(taken->settle(store));
    EXPECT_FALSE(store.preamps_as_stored);
}

}  // namespace stored_preamps_test
}  // namespace
}  // namespace zov
