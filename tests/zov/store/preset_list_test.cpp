// The shared preset list against a plain vector doing the same: random edits, renames,
// repeated ids, additions, drops and copies, after each of which finding a preset by id
// gives the first place a linear search gives, and what a list says changed since an
// earlier copy covers every place whose preset differs from that copy's.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <random>
#include <string>
#include <vector>

#include "zov/store/preset_list.h"
#include "zov/store/preset_texts.h"
#include "zov/support/shared_out.h"

namespace zov {
namespace {
namespace preset_list_test {

NamedPreset preset(std::string id, double gain = 0.0) {
    NamedPreset p;
    p.id = std::move(id);
    p.name = p.id;
    p.preset.global = gain;
    return p;
}

std::size_t linear_place(const std::vector<NamedPreset>& presets, const std::string& id) {
    for (std::size_t i = 0; i < presets.size(); ++i)
        if (presets[i].id == id) return i;
    return presets.size();
}

// Each earlier copy with the vector it held, to check what the list says changed since.
struct Earlier {
    PresetList list;
    std::vector<NamedPreset> held;
};

TEST(PresetListChanges, FindsAndTellsChangesAsAVectorDoesThroughRandomChanges) {
    std::mt19937 random(7);
    auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random); };
    std::vector<NamedPreset> reference;
    // Runs of 64 are the list's unit of sharing: 200 presets spread over four.
    for (int i = 0; i < 200; ++i) reference.push_back(preset("p" + std::to_string(i)));
    PresetList list = reference;
    std::vector<Earlier> earlier;
    int known = 0;
    for (int round = 0; round < 3000; ++round) {
        const std::size_t n = reference.size();
        const std::size_t what = pick(20);
        PresetList::Items& items = list.edit();
        if (what < 12) {  // the common change: one preset edited in place
            const std::size_t at = pick(n);
            items[at].preset.global = round;
            reference[at].preset.global = round;
        } else if (what < 14) {  // renamed, sometimes to an id another place holds
            const std::size_t at = pick(n);
            const std::string id = what == 12 ? reference[pick(n)].id : "r" + std::to_string(round);
            items[at].id = id;
            reference[at].id = id;
        } else if (what == 14) {
            reference.push_back(preset("a" + std::to_string(round)));
            items.push_back(reference.back());
        } else if (what == 15 && n > 2) {
            const std::size_t at = pick(n);
            items.erase(items.begin() + static_cast<std::ptrdiff_t>(at));
            reference.erase(reference.begin() + static_cast<std::ptrdiff_t>(at));
        } else if (what == 16) {
            const std::size_t at = pick(n);
            items.insert(items.begin() + static_cast<std::ptrdiff_t>(at), preset("i" + std::to_string(round)));
            reference.insert(reference.begin() + static_cast<std::ptrdiff_t>(at), preset("i" + std::to_string(round)));
        } else if (what == 17) {
            const double gain = round;
            items.erase_if([&](const NamedPreset& p) { return p.preset.global == gain - 1; });
            std::erase_if(reference, [&](const NamedPreset& p) { return p.preset.global == gain - 1; });
        } else {  // a copy kept, as a cache or the committed store keeps one
            earlier.push_back({list, reference});
            if (earlier.size() > 12) earlier.erase(earlier.begin());
        }
        ASSERT_EQ(list.size(), reference.size());
        for (int probe = 0; probe < 4; ++probe) {
            const std::string id = probe == 3 ? "missing" : reference[pick(reference.size())].id;
            ASSERT_EQ(list.place_of(id), linear_place(reference, id)) << "round " << round << ", id " << id;
        }
        for (const Earlier& e : earlier) {
            // Kept copies never change.
            ASSERT_EQ(e.list.copied(), e.held);
            const auto changed = list.changed_since(e.list);
            if (!changed) continue;
            ++known;
            ASSERT_EQ(e.held.size(), reference.size());
            for (std::size_t i = 0; i < reference.size(); ++i) {
                const bool listed = std::find(changed->begin(), changed->end(), i) != changed->end();
                if (!listed) {
                    ASSERT_TRUE(list.same_at(i, e.list, i)) << "round " << round << ", place " << i;
                }
            }
        }
    }
    // The case the caches rely on came up often.
    EXPECT_GT(known, 1000);
}

// A drag among ten thousand: each step copies the list and edits one preset, and the
// texts kept per preset write that one preset's text again, not the others'.
TEST(PresetListChanges, TheKeptTextsOfTenThousandWriteOnlyThePresetEachStepChanged) {
    std::vector<NamedPreset> presets;
    for (int i = 0; i < 10000; ++i) presets.push_back(preset("p" + std::to_string(i)));
    PresetList list = std::move(presets);
    PresetTexts texts;
    std::atomic<int> written = 0;  // many at once are written on several threads
    auto write = [&](const NamedPreset& p) {
        ++written;
        return "{\"id\":\"" + p.id + "\",\"g\":" + std::to_string(p.preset.global) + "}";
    };
    auto whole = [&] {
        std::string joined;
        texts.each(list, write, [&](const auto& text, std::size_t) { joined += *text; });
        return joined;
    };
    (void)whole();
    ASSERT_EQ(written.load(), 10000);
    for (int step = 1; step <= 20; ++step) {
        written = 0;
        list.edit()[9999 - step].preset.global = step;
        const PresetTexts::Totals totals = texts.totals(list, write);
        EXPECT_EQ(written.load(), 1) << "step " << step;
        std::string expected;
        for (const NamedPreset& p : list) expected += write(p);
        EXPECT_EQ(whole(), expected);
        EXPECT_EQ(totals.bytes, expected.size());
        // Found in the copy without a look at every preset, and right.
        EXPECT_EQ(list.find("p" + std::to_string(9999 - step))->preset.global, step);
    }
}

// Presets changed side by side on several threads, as the store resolves preamps: the
// places handed out first are each the list's own and noted, so what the list says
// changed since an earlier copy is exactly those places, and the copy is untouched.
// (Reached one by one from the workers, neighbouring places share a run, and the notes
// and runs were changed by two threads at once; a thread-sanitizer build of this case
// names that.)
TEST(PresetListChanges, PresetsHandedOutForChangeOnSeveralThreadsAreEachNotedOnce) {
    std::vector<NamedPreset> presets;
    for (int i = 0; i < 512; ++i) presets.push_back(preset("p" + std::to_string(i)));
    PresetList list = std::move(presets);
    const PresetList before = list;
    std::vector<std::size_t> places;
    for (std::size_t i = 3; i < 512 && places.size() < 40; i += 13) places.push_back(i);
    const std::vector<NamedPreset*> each = list.edit().to_change(places);
    ASSERT_EQ(each.size(), places.size());
    shared_out(each.size(), 2, 8, [&](std::size_t k) { each[k]->preset.global = 1.0 + static_cast<double>(k); });

    const auto changed = list.changed_since(before);
    ASSERT_TRUE(changed);
    std::vector<std::size_t> said(changed->begin(), changed->end());
    std::sort(said.begin(), said.end());
    EXPECT_EQ(said, places);
    for (std::size_t k = 0; k < places.size(); ++k) {
        EXPECT_EQ(list[places[k]].preset.global, 1.0 + static_cast<double>(k));
        EXPECT_EQ(before[places[k]].preset.global, 0.0);
        EXPECT_FALSE(list.same_at(places[k], before, places[k]));
    }
    for (std::size_t i = 0; i < 512; ++i) {
        if (std::find(places.begin(), places.end(), i) == places.end()) {
            EXPECT_TRUE(list.same_at(i, before, i)) << i;
        }
    }

    // Every place at once: each preset the list's own, the copy still as it was.
    const std::vector<NamedPreset*> all = list.edit().to_change_all();
    ASSERT_EQ(all.size(), 512u);
    shared_out(all.size(), 2, 8, [&](std::size_t i) { all[i]->preset.global = -1.0; });
    for (std::size_t i = 0; i < 512; ++i) {
        EXPECT_EQ(list[i].preset.global, -1.0);
        EXPECT_EQ(before[i].preset.global, 0.0);
    }
}

}  // namespace preset_list_test
}  // namespace
}  // namespace zov
