// Named presets: their JSON form, checks, automatic preamp, ids and the built-in list.

#include <gtest/gtest.h>

#include <limits>
#include <set>

#include "zov/presets/builtins.h"
#include "zov/presets/named_preset.h"
#include "zov/presets/preset_file.h"
#include "zov/store/store.h"

namespace zov {
namespace {
namespace named_preset_test {

namespace eq = korvel::eq;
namespace json = korvel::json;

// Follows a preset record from JSON text through its checks to the preamp it plays with. Writing
// and reading have to be inverses except for the built-in flag, check and check_size answer with a
// problem or nothing, and resolve_preamp overwrites the global gain when the preamp is automatic.
// The built-in list goes through the same check as a user's record, and a fresh store then
// resolves its preamps. The two builders here make the inputs: one peaking band, and a row of such
// bands at the standard slider frequencies. Most tests are tables of cases with exact expected
// text or numbers.
eq::Band bell(double frequency_hz, double gain_db) {
    eq::Band band;
    band.type = eq::BandType::Peak;
    band.frequency = frequency_hz;
    band.gain = gain_db;
    band.bandwidth = 1.5;
    return band;
}

// The index wraps at ten, so a longer list starts again at the first frequency instead of reading
// past the table.
NamedPreset graphic(std::vector<double> sliders) {
    NamedPreset p;
    p.id = "g";
    p.name = "G";
    p.kind = Kind::Graphic;
    for (std::size_t i = 0; i < sliders.size(); ++i) p.preset.bands.push_back(bell(presets::kGraphicFrequenciesHz[i % 10], sliders[i]));
    return p;
}

// An empty result means the text was read. An exception of another type isn't caught here and
// fails the test that called.
std::string read_error(const std::string& text) {
    try {
        NamedPreset::from_text(text);
    } catch (const json::Error& e) {
        return e.what();
    }
    return "";
}

TEST(NamedPreset, WritesItsMembersInDeclaredOrderAndLeavesAbsentOnesOut) {
    NamedPreset p;
    p.id = "a";
    p.name = "A";
    p.preset.bands.push_back(bell(1000, 3));
    // Description, tip and tip bands are absent and leave no key behind, not even a null. The band
    // likewise shows no q or channels. Once set, the three stand between "builtin" and "global".
    EXPECT_EQ(json::write(p.to_json()),
              R"({"id":"a","name":"A","kind":"parametric","auto_preamp":false,"builtin":false,"global":0.0,)"
              R"("bands":[{"type":0,"bypass":false,"frequency":1000.0,"gain":3.0,"bandwidth":1.5}]})");
    p.description = "d";
    p.tip = "t";
    p.tip_bands.push_back(presets::TipBand{eq::BandType::HighShelf, 12000, "12 kHz", true});
    EXPECT_EQ(json::write(p.to_json()),
              R"({"id":"a","name":"A","kind":"parametric","auto_preamp":false,"builtin":false,"description":"d",)"
              R"("tip":"t","tip_bands":[{"type":10,"frequency":12000.0,"words":"12 kHz","replaces":true}],)"
              R"("global":0.0,"bands":[{"type":0,"bypass":false,"frequency":1000.0,"gain":3.0,"bandwidth":1.5}]})");
}

TEST(NamedPreset, BytesForATableOfRecordsReadBack) {
    struct Case {
        NamedPreset preset;
        const char* bytes;
    };
    NamedPreset empty_texts;
    // A present but empty text is written as "", which keeps it apart from an absent one when it
    // is read back.
    empty_texts.description = "";
    empty_texts.tip = "";
    empty_texts.kind = Kind::Graphic;
    empty_texts.auto_preamp = true;
    // The smallest normal double needs 17 significant digits to read back to the same value, so a
    // writer that rounds would fail the comparison below.
    empty_texts.preset.global = -std::numeric_limits<double>::min();
    NamedPreset tips;
    // The accented letter has to come out as plain UTF-8, not as an escape, while the quote has to
    // be escaped.
    tips.id = "\u00e9\"";
    tips.name = "n";
    tips.tip = "t";
    tips.tip_bands = {presets::TipBand{eq::BandType::Peak, std::numeric_limits<double>::max(), "", false},
                      presets::TipBand{eq::BandType::LowShelf, 0.0, "\u00e9", true}};
    const Case cases[] = {
        {empty_texts,
         R"({"id":"","name":"","kind":"graphic","auto_preamp":true,"builtin":false,"description":"","tip":"",)"
         R"("global":-2.2250738585072014e-308,"bands":[]})"},
        {tips,
         R"({"id":"é\"","name":"n","kind":"parametric","auto_preamp":false,"builtin":false,"tip":"t",)"
         R"("tip_bands":[{"type":0,"frequency":1.7976931348623157e308,"words":"","replaces":false},)"
         R"({"type":9,"frequency":0.0,"words":"é","replaces":true}],"global":0.0,"bands":[]})"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(json::write(c.preset.to_json()), c.bytes);
        // Comparing whole records works because the cases leave builtin at false, the one member
        // that reading doesn't take from the text.
        EXPECT_EQ(NamedPreset::from_text(c.bytes), c.preset);
    }
}

TEST(NamedPreset, ReadsTheLeastRecordAndDropsWhatItDoesNotKnow) {
    // Only the four required members carry a value that counts here. The null description reads as
    // absent, the unknown key is dropped, and the integer 0 is accepted for "global" and written
    // back as 0.0.
    NamedPreset p = NamedPreset::from_text(R"({"id": "a", "name": "A", "global": 0, "bands": [],
        "builtin": true, "colour": "red", "description": null})");
    EXPECT_EQ(p.kind, Kind::Parametric);
    EXPECT_FALSE(p.auto_preamp);
    EXPECT_FALSE(p.builtin) << "a record read from JSON is never a built-in";
    // A string where a boolean belongs would be an error for "auto_preamp", but "builtin" is never
    // interpreted, so its type can't fail the read.
    EXPECT_FALSE(NamedPreset::from_text(R"({"id": "a", "name": "A", "global": 0, "bands": [], "builtin": "yes"})").builtin)
        << "whatever \"builtin\" holds";
    EXPECT_FALSE(p.description);
    EXPECT_FALSE(p.tip);
    EXPECT_TRUE(p.tip_bands.empty());
    EXPECT_EQ(json::write(p.to_json()),
              R"({"id":"a","name":"A","kind":"parametric","auto_preamp":false,"builtin":false,"global":0.0,"bands":[]})");

    // A built-in written and read back is a user preset.
    NamedPreset builtin = presets::builtins().back();
    NamedPreset back = NamedPreset::from_json(builtin.to_json());
    EXPECT_FALSE(back.builtin);
    // With the flag put back, equality covers the remaining members, so the round trip may lose
    // nothing but the flag.
    back.builtin = true;
    EXPECT_EQ(back, builtin);
}

TEST(NamedPreset, RefusesWhatDoesNotRead) {
    struct Case {
        const char* text;
        const char* error;
    };
    // Rows with two faults fix which one is reported. A missing id comes before a "global" of the
    // wrong type, and a tip band without its type is refused for that before its bad frequency is
    // looked at. Type numbers fail in three ways: -1 is negative, 256 doesn't fit in a byte, and 7
    // fits but names no band type.
    const Case cases[] = {
        {R"({"name": "A", "global": 0})", "missing field `id`"},
        {R"({"id": "a", "global": 0, "bands": []})", "missing field `name`"},
        {R"({"id": "a", "name": "A", "global": 0})", "missing field `bands`"},
        {R"({"id": "a", "name": "A", "global": 0, "bands": [], "tip_bands": null})",
         "invalid type: null, expected a sequence for `tip_bands`"},
        {R"({"id": "a", "name": "A", "kind": "other", "global": 0, "bands": []})",
         "unknown variant `other`, expected `parametric` or `graphic`"},
        {R"({"id": "a", "id": "b", "name": "A", "global": 0, "bands": []})", "duplicate field `id`"},
        {R"(["a", "A"])", "invalid type: array, expected struct NamedPreset"},
        {R"({"id": "a", "name": "A", "global": 0, "bands": [], "tip_bands": [{"type": 7, "frequency": 1, "words": "w"}]})",
         "unknown band type 7"},
        {R"({"id": "a", "name": "A", "global": 0, "bands": [], "tip_bands": [{"type": 256, "frequency": 1, "words": "w"}]})",
         "invalid value: integer `256`, expected u8 for `type`"},
        {R"({"id": "a", "name": "A", "global": 0, "bands": [], "tip_bands": [{"type": -1}]})",
         "invalid value: integer `-1`, expected a non-negative integer for `type`"},
        {R"({"id": "a", "name": "A", "global": 0, "bands": [], "tip_bands": [{"frequency": "x", "words": 1}]})",
         "missing field `type`"},
        {R"({"id": "a", "name": "A", "global": 0, "bands": [], "tip_bands": [{"type": 0, "words": 1}]})",
         "missing field `frequency`"},
        {R"({"id": "a", "name": "A", "global": 0, "bands": [], "tip_bands": [{"type": 0, "frequency": 1, "words": "w", "replaces": 1}]})",
         "invalid type: integer, expected a boolean for `replaces`"},
        {R"({"id": "a", "name": "A", "global": 0, "bands": [], "tip_bands": [[0, 1, "w"]]})",
         "invalid type: array, expected struct TipBand"},
        {R"({"id": "a", "name": "A", "global": 0, "bands": [], "tip_bands": {}})",
         "invalid type: object, expected a sequence for `tip_bands`"},
        {R"({"id": 1, "name": 2, "global": "x", "bands": []})", "invalid type: integer, expected a string for `id`"},
        {R"({"auto_preamp": 1, "id": "a", "name": "A", "global": 0, "bands": []})",
         "invalid type: integer, expected a boolean for `auto_preamp`"},
        {R"({"description": 1, "id": "a", "name": "A", "global": 0, "bands": []})",
         "invalid type: integer, expected a string for `description`"},
        {R"({"kind": 1, "id": "a", "name": "A", "global": 0, "bands": []})",
         "invalid type: integer, expected a string for `kind`"},
        {R"({"tip": false, "id": "a", "name": "A", "global": 0, "bands": []})",
         "invalid type: boolean, expected a string for `tip`"},
        {R"({"id": "a", "name": "A", "global": "x", "bands": []})", "invalid type: string, expected a number for `global`"},
        {R"({"name": "A", "global": "x", "bands": []})", "missing field `id`"},
    };
    for (const Case& c : cases) EXPECT_EQ(read_error(c.text), c.error) << c.text;
}

TEST(NamedPreset, TipBandReadsWithDefaultsAndIgnoresOtherKeys) {
    // Leaving out "replaces" gives false, yet a value of the wrong type for it is an error, as the
    // table above shows.
    auto tip = presets::tip_band_from_json(json::parse(R"({"type": 0, "frequency": 3000, "words": "3 kHz", "note": 1})"));
    EXPECT_EQ(tip, (presets::TipBand{eq::BandType::Peak, 3000, "3 kHz", false}));
}

TEST(NamedPreset, CheckRefusesWithTheFirstProblem) {
    struct Case {
        const char* what;
        NamedPreset preset;
        std::optional<std::string> problem;
    };
    // The preset is taken by value, so each case changes its own copy and the shared flat one
    // stays as it is for the next row.
    auto with = [](NamedPreset p, auto change) {
        change(p);
        return p;
    };
    const NamedPreset flat = graphic({0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    const std::string bells = "graphic presets have exactly the ten standard bells";
    // The slider limits are inclusive: 24 and -24 pass, 25 doesn't. A slider at 80 breaks the
    // general gain limit as well, and that problem is the one reported. A parametric band may have
    // 30 dB because the slider range applies to graphic presets alone. Bypass and q aren't part of
    // the layout, so changing them keeps the preset graphic.
    const Case cases[] = {
        {"ten flat sliders", flat, std::nullopt},
        {"nine bands", with(flat, [](NamedPreset& p) { p.preset.bands.pop_back(); }), bells},
        {"1 kHz at 1001 Hz", with(flat, [](NamedPreset& p) { p.preset.bands[5].frequency = 1001; }), bells},
        {"a channel list", with(flat, [](NamedPreset& p) { p.preset.bands[2].channels = std::vector<std::size_t>{0}; }), bells},
        {"a low shelf", with(flat, [](NamedPreset& p) { p.preset.bands[0].type = eq::BandType::LowShelf; }), bells},
        {"bypassed band and q", with(flat, [](NamedPreset& p) { p.preset.bands[1].bypass = true; p.preset.bands[3].q = 2; }), std::nullopt},
        {"slider at +24", with(flat, [](NamedPreset& p) { p.preset.bands[9].gain = 24; }), std::nullopt},
        {"slider at -24", with(flat, [](NamedPreset& p) { p.preset.bands[0].gain = -24; }), std::nullopt},
        {"slider at 25", with(flat, [](NamedPreset& p) { p.preset.bands[4].gain = 25; }),
         "graphic sliders go from -24 to +24 dB, not 25 dB"},
        {"slider at -30.5", with(flat, [](NamedPreset& p) { p.preset.bands[4].gain = -30.5; }),
         "graphic sliders go from -24 to +24 dB, not -30.5 dB"},
        {"slider at 80", with(flat, [](NamedPreset& p) { p.preset.bands[0].gain = 80; }),
         "invalid preset: Gain { band: 0, value: 80.0 }"},
        {"parametric 30 dB band", with(NamedPreset{}, [](NamedPreset& p) { p.preset.bands.push_back(bell(100, 30)); }),
         std::nullopt},
        {"frequency too low", with(NamedPreset{}, [](NamedPreset& p) { p.preset.bands.push_back(bell(5, 0)); }),
         "invalid preset: Frequency { band: 0, value: 5.0 }"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.preset.check(), c.problem) << c.what;
}

TEST(NamedPreset, PresetFileTextIsTheCompactEnvelope) {
    NamedPreset p;
    p.id = "not-written";
    p.name = "A";
    p.preset.global = -1.5;
    p.preset.bands.push_back(bell(1000, 3));
    p.description = "d";
    p.tip_bands.push_back(presets::TipBand{});
    // The id, the built-in flag and the tip bands stay out of the file, and the description
    // follows the bands here, whereas to_json puts it before them.
    EXPECT_EQ(import::korvel_file(p),
              R"({"format":"korvel-preset","version":1,"preset":{"name":"A","kind":"parametric","auto_preamp":false,)"
              R"("global":-1.5,"bands":[{"type":0,"bypass":false,"frequency":1000.0,"gain":3.0,"bandwidth":1.5}],)"
              R"("description":"d"}})");
}

TEST(NamedPreset, CheckSizeAllowsExactly256KiB) {
    for (bool automatic : {false, true}) {
        SCOPED_TRACE(automatic ? "automatic preamp" : "fixed preamp");
        NamedPreset p;
        p.name = "A";
        p.auto_preamp = automatic;
        p.description = "";
        NamedPreset measured = p;
        // An automatic preamp is measured with this value because no double has a longer shortest
        // form: 24 characters. The size then doesn't depend on which preamp happens to be
        // resolved.
        if (automatic) measured.preset.global = -2.2250738585072014e-308;
        // This is the size with an empty description. Every "x" added later is one byte and needs
        // no escape, so the remainder can be filled exactly.
        const std::size_t base = import::korvel_file(measured).size();
        ASSERT_LT(base, kMaxPresetFileBytes);

        p.description = std::string(kMaxPresetFileBytes - base, 'x');
        // The file is now exactly at the limit, which still passes.
        EXPECT_EQ(p.check_size(), std::nullopt);
        // The preamp resolved at the moment does not change the answer.
        p.preset.global = -23.9;
        // "-23.9" is two characters longer than "0.0", which takes the fixed preset over the
        // limit. The automatic one is measured with its own constant and still fits.
        EXPECT_EQ(p.check_size(), automatic ? std::nullopt : std::optional<StatusText>(StatusText{413, "the preset is over 256 KiB as a .korvel file"}));
        p.preset.global = 0;
        p.description->push_back('x');
        // One byte more is refused in both modes, so the limit isn't loose for automatic presets
        // either.
        EXPECT_EQ(p.check_size(), (StatusText{413, "the preset is over 256 KiB as a .korvel file"}));
        EXPECT_EQ(p.preset.global, 0.0) << "the record itself never changes";
    }
}

TEST(NamedPreset, AutomaticPreampRoundsThePeakDownToATenth) {
    struct Case {
        double peak_db;
        double preamp_db;
    };
    // The attenuation is rounded up to the next tenth so that it covers the peak: 3.04 becomes 3.1
    // and 0.05 becomes 0.1. An exact 3.0 must not step on to 3.1 through floating-point error. A
    // peak at or below zero gives 0, never a boost, and 30 stops at the floor of -24.
    const Case cases[] = {{3.04, -3.1}, {3.0, -3.0}, {2.96, -3.0}, {0.05, -0.1}, {-2.0, 0.0}, {30.0, -24.0}, {0.0, 0.0}};
    for (const Case& c : cases) EXPECT_EQ(preamp_for_peak(c.peak_db), c.preamp_db) << c.peak_db;
}

TEST(NamedPreset, ResolvePreampFollowsThePeakOfWhatPlays) {
    // A peaking band's largest change is its own gain, at its centre.
    NamedPreset p;
    p.auto_preamp = true;
    p.preset.global = 5;
    p.preset.bands.push_back(bell(1000, 6));
    // The old global of 5 is overwritten and doesn't count towards the peak; otherwise the result
    // would be -11 instead of -6.
    p.resolve_preamp(false, 48000);
    EXPECT_EQ(p.preset.global, -6.0);

    // Cuts only: no attenuation needed.
    p.preset.bands[0].gain = -1;
    p.preset.bands.push_back(bell(100, -9));
    p.resolve_preamp(true, 48000);
    EXPECT_EQ(p.preset.global, 0.0);

    // Without the automatic preamp the stored global stays, even a positive one.
    p.auto_preamp = false;
    p.preset.global = 4;
    p.resolve_preamp(false, 48000);
    EXPECT_EQ(p.preset.global, 4.0);
}

TEST(NamedPreset, NewIdsCountUpPastTakenOnes) {
    const unsigned __int128 clock = static_cast<unsigned __int128>(1765000000123456789ull);
    std::set<std::string> taken;
    auto is_taken = [&](const std::string& id) { return taken.count(id) != 0; };
    EXPECT_EQ(new_id_at(clock, is_taken), "187e8a2613ec4d15");
    // The lambda holds the set by reference, so it sees these new contents. With the ids ending in
    // 15 and 16 taken, the count moves on to 17.
    taken = {"187e8a2613ec4d15", "187e8a2613ec4d16"};
    EXPECT_EQ(new_id_at(clock, is_taken), "187e8a2613ec4d17");
    // The id is plain lower-case hexadecimal without padding, so zero is a single digit.
    EXPECT_EQ(new_id_at(0, is_taken), "0");
    // Past 64 bits the count goes on without wrapping.
    unsigned __int128 big = (static_cast<unsigned __int128>(1) << 64);
    // 2^64 is a one followed by sixteen zeros in hexadecimal; a count cut to 64 bits would give
    // "0".
    EXPECT_EQ(new_id_at(big, is_taken), "10000000000000000");
}

TEST(BuiltinPresets, ThirtyFiveDistinctPresetsGraphicFirst) {
    auto list = presets::builtins();
    // The checks on the first and last element need a list that isn't empty, so a wrong size ends
    // the test here.
    ASSERT_EQ(list.size(), 35u);
    EXPECT_EQ(list.front().id, "graphic-flat");
    EXPECT_EQ(list.back().id, "parametric-jazz-classical");
    std::set<std::string> ids;
    for (std::size_t i = 0; i < list.size(); ++i) {
        const NamedPreset& p = list[i];
        SCOPED_TRACE(p.id);
        ids.insert(p.id);
        EXPECT_TRUE(p.builtin);
        EXPECT_TRUE(p.auto_preamp);
        EXPECT_TRUE(p.description);
        // The list itself leaves the preamp at 0 although it is automatic; Store::fresh resolves
        // it, as the last test shows.
        EXPECT_EQ(p.preset.global, 0.0);
        EXPECT_EQ(p.check(), std::nullopt);
        // The first 21 entries are graphic and the other 14 parametric. A preset added to the list
        // moves this boundary or the total, and both numbers have to follow.
        EXPECT_EQ(p.kind, i < 21 ? Kind::Graphic : Kind::Parametric);
        // Searching backwards from position 0 can match only at the start, which makes this a
        // prefix test.
        EXPECT_EQ(p.id.rfind(i < 21 ? "graphic-" : "parametric-", 0), 0u);
        if (p.kind == Kind::Graphic) {
            EXPECT_TRUE(presets::is_graphic(p.preset.bands));
            EXPECT_FALSE(p.tip);
            EXPECT_TRUE(p.tip_bands.empty());
        } else {
            EXPECT_TRUE(p.tip);
        }
    }
    // A set drops repeats, so a smaller count would mean that two presets share an id.
    EXPECT_EQ(ids.size(), 35u);
}

TEST(BuiltinPresets, RowsBecomeTheirRecords) {
    auto list = presets::builtins();
    // The result refers into the list above, which has to outlive it. An unknown id throws with
    // its name instead of returning a preset that isn't there.
    auto find = [&](const std::string& id) -> const NamedPreset& {
        for (const auto& p : list)
            if (p.id == id) return p;
        throw std::runtime_error(id);
    };
    using presets::TipBand;
    EXPECT_EQ(find("parametric-vocal-clarity").tip_bands,
              (std::vector<TipBand>{{eq::BandType::Peak, 3000, "3 kHz", true}, {eq::BandType::LowShelf, 80, "80 Hz", true}}));
    EXPECT_EQ(find("parametric-rock").tip_bands,
              (std::vector<TipBand>{{eq::BandType::Peak, 4000, "4 kHz", true}, {eq::BandType::Peak, 90, "90 Hz", true}}));
    EXPECT_EQ(find("parametric-air").tip_bands, (std::vector<TipBand>{{eq::BandType::HighShelf, 12000, "12 kHz", true}}));
    EXPECT_EQ(find("parametric-warm").tip_bands,
              (std::vector<TipBand>{{eq::BandType::HighShelf, 8000, "high shelf", false}}));
    // The curly quotes are given as UTF-8 bytes. The letter after \x9C isn't a hexadecimal digit,
    // so the escape ends where it should; a letter from a to f there would be drawn into it.
    EXPECT_EQ(*find("parametric-bright").tip, "Cymbals or \xE2\x80\x9Cs\xE2\x80\x9D sounds sharp? Move the shelf up to 10 kHz or lower it.");

    // The JSON of a built-in: the tip without tip bands where the row names none.
    json::Value late = find("parametric-late-night").to_json();
    EXPECT_TRUE(late.contains("tip"));
    EXPECT_FALSE(late.contains("tip_bands"));
    EXPECT_FALSE(find("graphic-rock").to_json().contains("tip"));

    const NamedPreset& normal = find("graphic-normal");
    EXPECT_EQ(normal.preset.bands[9].gain, 1.42);
    EXPECT_EQ(normal.preset.bands[9].frequency, 16000.0);
    EXPECT_EQ(normal.preset.bands[9].bandwidth, 1.5);
    // Graphic bands are described by bandwidth alone; the parametric rows below carry both q and
    // bandwidth.
    EXPECT_FALSE(normal.preset.bands[9].q);

    // Q to bandwidth in hundredths of an octave, from the published table.
    struct Row {
        const char* id;
        std::size_t band;
        double q;
        double bandwidth;
    };
    // The pairs agree with 2 / ln 2 * asinh(1 / (2q)) rounded to two decimals: q 1.0 gives 1.388,
    // stored as 1.39, and q 2.0 gives 0.714, stored as 0.71.
    const Row rows[] = {{"parametric-bass-boost", 0, 0.71, 1.89}, {"parametric-hip-hop", 0, 0.9, 1.53},
                        {"parametric-bass-boost", 1, 1.0, 1.39},  {"parametric-vocal-clarity", 1, 1.2, 1.17},
                        {"parametric-speech", 1, 1.4, 1.01},      {"parametric-less-harsh", 1, 2.0, 0.71}};
    for (const Row& r : rows) {
        const eq::Band& band = find(r.id).preset.bands.at(r.band);
        EXPECT_EQ(band.q, r.q) << r.id;
        EXPECT_EQ(band.bandwidth, r.bandwidth) << r.id;
        EXPECT_FALSE(band.channels);
        EXPECT_FALSE(band.bypass);
    }
}

TEST(BuiltinPresets, GraphicLayoutLooksOnlyAtTypeFrequencyAndChannels) {
    // Sliders at 30 dB are beyond what check allows, but the layout test doesn't look at gains, so
    // the bands still count as graphic.
    auto ten = graphic({30, 30, 30, 30, 30, 30, 30, 30, 30, 30}).preset.bands;
    EXPECT_TRUE(presets::is_graphic(ten));
    auto nine = ten;
    nine.pop_back();
    EXPECT_FALSE(presets::is_graphic(nine));
    auto eleven = ten;
    eleven.push_back(bell(20000, 0));
    EXPECT_FALSE(presets::is_graphic(eleven));
    auto off = ten;
    // One hertz off is enough: the standard frequencies are matched without a tolerance that wide.
    off[9].frequency = 16001;
    EXPECT_FALSE(presets::is_graphic(off));
    auto bypassed = ten;
    bypassed[3].bypass = true;
    bypassed[4].q = 3;
    EXPECT_TRUE(presets::is_graphic(bypassed));
}

}  // namespace named_preset_test
}  // namespace
}  // namespace zov

namespace zov {
namespace {
namespace named_preset_test {

TEST(BuiltinPresets, AFreshStoreResolvesEveryBuiltInPreamp) {
    Store store = Store::fresh();
    for (const NamedPreset& p : store.builtins) {
        SCOPED_TRACE(p.id);
        EXPECT_LE(p.preset.global, 0.0);
        EXPECT_GE(p.preset.global, -24.0);
        if (p.kind != Kind::Graphic) continue;
        // The solved bands meet every slider at its centre to within the solver's
        // 0.01 dB, so the peak is at least the highest slider less that, and the preamp
        // at most its negation. (Without the allowance a slider on a tenth of a dB,
        // met at 5.9999 dB, would round the other way depending on the FFT plan.)
        double highest = 0;
        // Starting from 0 means that a preset with cuts alone is held to a preamp of at most 0.
        for (const auto& band : p.preset.bands) highest = std::max(highest, band.gain);
        EXPECT_LE(p.preset.global, preamp_for_peak(highest - 0.01));
        // The response between two sliders may rise above the highest of them, so up to 1 dB of
        // extra attenuation is accepted. For a highest slider of 5.27 dB the preamp has to lie
        // between -6.3 and -5.3.
        EXPECT_GE(p.preset.global, preamp_for_peak(highest) - 1.0);
    }
    EXPECT_EQ(store.get("graphic-flat")->preset.global, 0.0);
    EXPECT_EQ(store.get("parametric-de-mud")->preset.global, 0.0) << "a preset that only cuts needs no preamp";
    EXPECT_LE(store.get("graphic-dream")->preset.global, -5.3) << "its highest slider is 5.27 dB";
}

}  // namespace named_preset_test
}  // namespace
}  // namespace zov
