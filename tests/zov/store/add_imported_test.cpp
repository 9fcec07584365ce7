// Presets that come from outside join the user's presets under a fresh id.

#include <gtest/gtest.h>

#include "zov/store/add_imported.h"

namespace zov {
namespace {
namespace add_imported_test {

// Only frequency and gain are set, so the band keeps its default type and width. The 3.0 dB preamp
// is a marker: a record still showing it after preparation was never resolved.
korvel::eq::Preset bell(double freq_hz, double gain_db) {
    korvel::eq::Band band;
    band.frequency = freq_hz;
    band.gain = gain_db;
    korvel::eq::Preset preset;
    preset.global = 3.0;  // replaced by the automatic preamp
    preset.bands = {band};
    return preset;
}

TEST(AddImported, FreshIdAppendedAutomaticPreampSelectionKept) {
    Store next = Store::fresh();
    NamedPreset first = imported_record(bell(1000.0, 6.0), "Import", std::string("by someone"));
    // An empty result means accepted. The record is changed in place: its preamp goes from 3.0 to
    // -6.0 dB, cancelling the bell's 6 dB peak.
    EXPECT_EQ(prepare_imported(first, false, 48000.0), std::nullopt);
    EXPECT_TRUE(first.auto_preamp);
    EXPECT_EQ(first.kind, Kind::Parametric);
    // A 6 dB bell peaks at 6 dB at its centre.
    EXPECT_NEAR(first.preset.global, -6.0, 1e-9);

    // Copied after preparation, so the second record carries the resolved preamp and needs no call
    // of its own.
    NamedPreset second = first;
    second.id = "flat";  // an id already in use
    json::Value a = add_imported_to(next, first);
    json::Value b = add_imported_to(next, second);
    // The fresh store's one preset plus the two added.
    ASSERT_EQ(next.presets.size(), 3u);
    EXPECT_EQ(next.presets[0].id, "flat");
    EXPECT_EQ(next.presets[0].name, "Flat") << "the stored preset is untouched";
    EXPECT_NE(a["id"], b["id"]);
    EXPECT_NE(b["id"], "flat");
    EXPECT_EQ(next.presets[1].to_json(), a);
    EXPECT_EQ(next.presets[2].name, "Import");
    EXPECT_EQ(a["description"], "by someone");
    EXPECT_EQ(next.selected, "flat");
}

// Preparation takes no store, so a refusal here cannot have changed one.
TEST(AddImported, ChecksRefuseBeforeTheStoreIsTouched) {
    NamedPreset too_high = imported_record(bell(30000.0, 3.0), "High", std::nullopt);
    auto refusal = prepare_imported(too_high, false, 48000.0);
    ASSERT_TRUE(refusal.has_value());
    EXPECT_EQ(refusal->status, 400);
    EXPECT_NE(refusal->text.find("Frequency"), std::string::npos) << refusal->text;

    // These bands pass on their own values (1000 Hz, 1 dB), so the refusal comes from size and
    // answers 413 rather than 400.
    korvel::eq::Preset huge;
    huge.bands.assign(100, bell(1000.0, 1.0).bands[0]);
    NamedPreset long_name = imported_record(huge, std::string(300000, 'n'), std::nullopt);
    auto too_big = prepare_imported(long_name, false, 48000.0);
    ASSERT_TRUE(too_big.has_value());
    EXPECT_EQ(too_big->status, 413);
}

}  // namespace add_imported_test
}  // namespace
}  // namespace zov
