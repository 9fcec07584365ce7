// The built-in presets' automatic preamps, from the table at 48 kHz and kept at other
// rates, against each preset's own resolution.

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>

#include "base/number_text.h"
#include "zov/presets/builtins.h"
#include "zov/store/builtin_preamps.h"
#include "zov/store/store.h"

namespace zov {
namespace {
namespace builtin_preamps_test {

TEST(BuiltinPreamps, AreWhatEachPresetResolvesAtEveryRateAndDesign) {
    std::string table;
    for (double rate_hz : {48000.0, 44100.0, 96000.0}) {
        for (bool matched : {false, true}) {
            SCOPED_TRACE(std::to_string(rate_hz) + (matched ? " matched" : " plain"));
            PresetList kept = presets::builtins();
            // Twice: the second time from what the first kept.
            for (int round = 0; round < 2; ++round) {
                resolve_builtin_preamps(kept.edit(), matched, rate_hz);
                for (NamedPreset& own : presets::builtins()) {
                    own.resolve_preamp(matched, rate_hz);
                    const NamedPreset* got = nullptr;
                    for (const NamedPreset& k : kept)
                        if (k.id == own.id) got = &k;
                    ASSERT_NE(got, nullptr) << own.id;
                    EXPECT_EQ(got->preset.global, own.preset.global) << own.id;
                }
            }
        }
    }
    for (NamedPreset& plain : presets::builtins()) {
        NamedPreset matched = plain;
        plain.resolve_preamp(false, 48000.0);
        matched.resolve_preamp(true, 48000.0);
        const bool listed = tabled_builtin_preamp(plain.id, false) == plain.preset.global &&
                            tabled_builtin_preamp(plain.id, true) == matched.preset.global;
        EXPECT_TRUE(listed || !plain.auto_preamp) << plain.id << " is not in the table as it should be";
        if (plain.auto_preamp)
            table += "    {\"" + plain.id + "\", " + korvel::json_number_text(plain.preset.global) + ", " +
                     korvel::json_number_text(matched.preset.global) + "},\n";
    }
    if (HasFailure()) std::printf("The table should read:\n%s", table.c_str());
}

// The built-in parametric presets whose peak lies between the probe frequencies read
// the preamps their peak over those frequencies gives, with the plain design at 48 kHz.
TEST(BuiltinPreamps, AreThePeakOverTheProbeFrequencies) {
    const std::map<std::string, double> expected = {
        {"parametric-bright", -3.0},
        {"parametric-warm", -2.5},
        {"parametric-air", -3.0},
        {"parametric-jazz-classical", -1.5},
    };
    const Store fresh = Store::fresh();
    for (const auto& [id, db] : expected) {
        const NamedPreset* preset = fresh.get(id);
        ASSERT_NE(preset, nullptr) << id;
        EXPECT_EQ(preset->preset.global, db) << id;
    }
}

TEST(BuiltinPreamps, AFreshStoreAndAReadStoreCarryThem) {
    Store fresh = Store::fresh();
    for (NamedPreset& own : presets::builtins()) {
        own.resolve_preamp(false, kPreampSampleRateHz);
        EXPECT_EQ(fresh.get(own.id)->preset.global, own.preset.global) << own.id;
    }
}

}  // namespace builtin_preamps_test
}  // namespace
}  // namespace zov
