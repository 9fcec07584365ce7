// A store loaded takes its presets' automatic preamps as the file holds them, and
// `StoredPreamps` resolves them again later without undoing what a write did meanwhile.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/json.h"
#include "tests/support/temp_folder.h"
#include "zov/presets/builtins.h"
#include "zov/store/builtin_preamps.h"
#include "zov/store/preset_texts.h"
#include "zov/store/stored_preamps.h"
#include "zov/store/store.h"

namespace zov {
namespace {
namespace stored_preamps_test {

using testing::TempFolder;
namespace fs = std::filesystem;

NamedPreset graphic_normal(const std::string& id) {
    NamedPreset mine;
    for (const NamedPreset& builtin : presets::builtins())
        if (builtin.id == "graphic-normal") mine = builtin;
    mine.id = id;
    mine.builtin = false;
    return mine;
}

// The file's presets as parsed JSON, changed by `change` and written back.
void edit_file(const fs::path& file, const std::function<void(json::Value& presets)>& change) {
    json::Value value = json::parse(testing::read_bytes(file));
    change(value["presets"]);
    testing::write_bytes(file, value.dump(2));
}

std::size_t hashes_in(const fs::path& file) {
    std::size_t n = 0;
    const json::Value value = json::parse(testing::read_bytes(file));
    for (const json::Value& p : value["presets"]) n += p.contains("auto_preamp_hash");
    return n;
}

Store loaded(const fs::path& file) {
    StoreLoad load = Store::load_or_defaults(file);
    EXPECT_FALSE(load.refused);
    EXPECT_FALSE(load.recovered);
    return std::move(load.store);
}

// How many automatic preamps the start after a load resolves.
std::size_t resolved_after_start(const Store& store) {
    std::optional<StoredPreamps> taken = StoredPreamps::of(store);
    return taken ? taken->resolve() : 0;
}

// "graphic-normal" as a preset of the user's own, with an automatic preamp the file says
// is -7 dB: a preset saved by a build that resolved it otherwise, and wrote no hash.
Store loaded_with_a_stale_preamp(const fs::path& file) {
    Store fresh = Store::fresh();
    NamedPreset mine = graphic_normal("mine");
    mine.preset.global = -7.0;
    fresh.presets.edit().push_back(mine);
    mine.id = "theirs";
    fresh.presets.edit().push_back(mine);
    EXPECT_EQ(fresh.save(file), std::nullopt);
    edit_file(file, [](json::Value& presets) {
        for (json::Value& p : presets) p.erase("auto_preamp_hash");
    });
    return loaded(file);
}

// A fresh store with "mine" and "theirs" made by `preset`, every preamp resolved at 48 kHz.
Store fresh_with_two(const std::function<NamedPreset(const std::string&)>& preset) {
    Store fresh = Store::fresh();
    fresh.presets.edit().push_back(preset("mine"));
    fresh.presets.edit().push_back(preset("theirs"));
    fresh.resolve_preamps(false, kPreampSampleRateHz);
    return fresh;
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

// Preamps stored right without their hashes change nothing, and the next save writes
// the hashes all the same.
TEST(StoredPreamps, PreampsStoredRightChangeNothing) {
    TempFolder dir;
    const fs::path file = dir / "zov.json";
    loaded_with_a_stale_preamp(file);
    edit_file(file, [](json::Value& presets) {
        for (json::Value& p : presets)
            if (p["id"] != "flat") p["global"] = table_preamp();
    });
    Store store = loaded(file);
    ASSERT_EQ(store.save(file), std::nullopt);  // before the start resolved them
    EXPECT_EQ(hashes_in(file), 0u);
    std::optional<StoredPreamps> taken = StoredPreamps::of(store);
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->resolve(), 3u);
    EXPECT_FALSE(taken->settle(store));
    EXPECT_FALSE(store.preamps_as_stored);
    ASSERT_EQ(store.save(file), std::nullopt);
    EXPECT_EQ(hashes_in(file), 3u);
}

// A store saved with its automatic preamps resolved keeps each one's hash, and the next
// start resolves none of them; a file without the hashes (as older builds wrote it)
// resolves each once and its next save writes them; a preset edited by hand is
// resolved again, alone.
TEST(StoredPreamps, AStartResolvesOnlyThePreampsTheFileDoesNotHold) {
    struct Case {
        const char* name;
        std::function<void(json::Value& presets)> edit;  // the file by hand
        std::size_t resolved;
    };
    const Case cases[] = {
        {"as saved", [](json::Value&) {}, 0},
        {"no hashes",
         [](json::Value& presets) {
             for (json::Value& p : presets) p.erase("auto_preamp_hash");
         },
         3},
        {"a global edited", [](json::Value& presets) { presets[1]["global"] = -7.0; }, 1},
        {"a band edited",
         [](json::Value& presets) {
             presets[2]["bands"][0]["gain"] = presets[2]["bands"][0]["gain"].get<double>() + 6.0;
         },
         1},
        {"a hash that is not text", [](json::Value& presets) { presets[0]["auto_preamp_hash"] = 7; }, 1},
        {"no automatic preamp",
         [](json::Value& presets) {
             for (json::Value& p : presets) p["auto_preamp"] = false;
         },
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder dir;
        const fs::path file = dir / "zov.json";
        ASSERT_EQ(fresh_with_two(graphic_normal).save(file), std::nullopt);
        EXPECT_EQ(hashes_in(file), 3u);
        edit_file(file, c.edit);

        Store store = loaded(file);
        std::optional<StoredPreamps> taken = StoredPreamps::of(store);
        EXPECT_EQ(taken.has_value(), c.resolved > 0);
        EXPECT_EQ(taken ? taken->resolve() : 0, c.resolved);
        if (taken) taken->settle(store);
        for (const NamedPreset& p : store.presets) {
            NamedPreset alone = p;
            alone.resolve_preamp(false, kPreampSampleRateHz);
            EXPECT_EQ(p.preset.global, alone.preset.global) << p.id;
        }
        EXPECT_EQ(store.get("mine")->preset.global, table_preamp());

        // What the start resolved is written by the next save, and a start after it
        // resolves nothing.
        ASSERT_EQ(store.save(file), std::nullopt);
        EXPECT_EQ(hashes_in(file), c.name == std::string("no automatic preamp") ? 0u : 3u);
        EXPECT_EQ(resolved_after_start(loaded(file)), 0u);
    }
}

// "graphic-normal" with its top band 12 dB up: near the output's upper end, where its
// peak and so its automatic preamp depend on the rate.
NamedPreset lifted_top(const std::string& id) {
    NamedPreset preset = graphic_normal(id);
    preset.preset.bands.back().gain = 12.0;
    return preset;
}

// A store whose output runs at 44.1 kHz: its device action resolved every preset at
// that rate, and the file says so; the next start takes them at that rate and resolves
// none, and the output's next action at 44.1 kHz resolves nothing either. A file that
// names no rate, or one that is no sample rate, is taken at 48 kHz and every preset is
// resolved once.
TEST(StoredPreamps, AStartTakesThePreampsAtTheRateTheOutputLastHad) {
    constexpr double kOutputRateHz = 44100.0;
    struct Case {
        const char* name;
        std::function<void(json::Value& file)> edit;  // the file by hand
        std::size_t resolved;
        double rate_hz;  // what the start takes the preamps at
    };
    const Case cases[] = {
        {"as saved", [](json::Value&) {}, 0, kOutputRateHz},
        {"no rate", [](json::Value& file) { file.erase("auto_preamp_rate_hz"); }, 3, kPreampSampleRateHz},
        {"a rate that is text", [](json::Value& file) { file["auto_preamp_rate_hz"] = "44100"; }, 3, kPreampSampleRateHz},
        {"no sample rate", [](json::Value& file) { file["auto_preamp_rate_hz"] = -1.0; }, 3, kPreampSampleRateHz},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder dir;
        const fs::path file = dir / "zov.json";
        const Store fresh = fresh_with_two(lifted_top);
        ASSERT_EQ(fresh.save(file), std::nullopt);
        EXPECT_FALSE(json::parse(testing::read_bytes(file)).contains("auto_preamp_rate_hz"));
        // The output's action: every preset at its rate.
        Store at_output = fresh;
        at_output.resolve_changed_preamps(fresh.presets, false, kOutputRateHz);
        ASSERT_EQ(at_output.save(file), std::nullopt);
        json::Value saved = json::parse(testing::read_bytes(file));
        EXPECT_EQ(saved["auto_preamp_rate_hz"], kOutputRateHz);
        c.edit(saved);
        testing::write_bytes(file, saved.dump(2));

        Store store = loaded(file);
        EXPECT_EQ(store.preamps_rate_hz, c.rate_hz);
        EXPECT_EQ(resolved_after_start(store), c.resolved);
        // The output comes back at its rate: nothing more to resolve once the file's
        // rate was its.
        EXPECT_EQ(store.resolve_preamps_if_changed(false, kOutputRateHz), c.rate_hz != kOutputRateHz);
        for (const NamedPreset& p : store.presets) {
            NamedPreset alone = p;
            alone.resolve_preamp(false, kOutputRateHz);
            EXPECT_EQ(p.preset.global, alone.preset.global) << p.id;
        }
    }
    // The preamp differs between the two rates, or the case would show nothing.
    NamedPreset at_48 = lifted_top("mine"), at_44 = at_48;
    at_48.resolve_preamp(false, kPreampSampleRateHz);
    at_44.resolve_preamp(false, kOutputRateHz);
    EXPECT_NE(at_48.preset.global, at_44.preset.global);
}

}  // namespace stored_preamps_test
}  // namespace
}  // namespace zov
