/*
 * Builds the built-in presets from two constant tables, and converts tip bands and band shapes to
 * and from JSON. A graphic row is ten slider gains; a parametric row is a list of explicit bands
 * with a tip whose words point at some of them. builtins() turns each row into a full NamedPreset,
 * so changing a preset means editing its row. The tables refer to tip bands by position, which
 * builtins() resolves to a shape and a frequency, so no position gets out.
 */
#include "zov/presets/builtins.h"

#include <cmath>

#include "base/json.h"
#include "base/json/member_reading.h"
#include "base/json/record_writer.h"
#include "zov/presets/named_preset.h"

namespace zov::presets {

namespace json = korvel::json;
namespace eq = korvel::eq;

namespace {

// A row names no frequencies, because a gain's place in gains_db decides its slider. Give all ten,
// from low to high: the language fills a shorter list with zeros without complaint, so a value
// left out in the middle would move the later gains one slider down and leave the last at 0 dB.
struct GraphicRow {
    const char* id;
    const char* name;
    const char* description;
    double gains_db[10];
};

// Slider gains in dB at 32, 64, 125, 250, 500, 1k, 2k, 4k, 8k and 16k Hz.
constexpr GraphicRow kGraphic[] = {
    {"graphic-flat", "Flat", "No change.", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    {"graphic-normal", "Normal", "Gentle bass and treble lift.",
     {1.38, 1.03, -0.12, -0.68, -0.92, -0.92, -0.92, -0.71, 0.43, 1.42}},
    {"graphic-bass-boost", "Bass Boost", "Audible bass emphasis.",
     {2.54, 4.45, 3.12, -0.01, -1.46, -1.73, -1.73, -1.73, -1.73, -1.73}},
    {"graphic-treble-boost", "Treble Boost", "Brightness focused at 8 kHz.",
     {-1.45, -1.45, -1.45, -1.45, -1.45, -0.95, 0.05, 2.05, 4.05, 2.05}},
    {"graphic-vocal-boost", "Vocal Boost", "Less rumble, clearer voices.",
     {-3.55, -2.92, -2.15, -1.21, 0.15, 2.55, 3.55, 2.49, 1.05, 0.05}},
    {"graphic-podcast", "Podcast", "Less rumble and boxiness, clearer speech.",
     {-4.51, -2.69, -0.8, -0.63, -0.32, 1.75, 3.45, 3.68, 0.54, -0.46}},
    {"graphic-acoustic", "Acoustic", "Natural body, string detail.",
     {-1.55, 0.9, 1.75, -0.14, -3.07, -2.31, -0.14, 1.86, 1.86, 0.86}},
    {"graphic-classical", "Classical", "Warmth and air, softer presence.",
     {1.33, 1.61, 0.79, -0.35, -0.91, -1.27, -1.65, -2.27, 0.85, 1.85}},
    {"graphic-jazz", "Jazz", "Warm and intimate, restrained highs.",
     {0.24, 1.77, 2.15, 1.47, 0.33, -0.95, -2.25, -1.75, -0.25, -0.75}},
    {"graphic-pop", "Pop", "Tight lows, forward vocals.",
     {-0.4, 1.51, 0.98, -0.91, -2.41, -1.58, 0.59, 1.84, 0.81, -0.41}},
    {"graphic-k-pop", "K-Pop", "Tight bass, polished vocal presence.",
     {0.78, 2.21, 0.67, -1.22, -2.62, -2.89, -0.28, 1.78, 1.28, 0.28}},
    {"graphic-rock", "Rock", "Bass punch and guitar attack.",
     {0.73, 2.49, 1.4, -0.87, -2.94, -2.96, -0.96, 1.54, 1.54, 0.04}},
    {"graphic-heavy-metal", "Heavy Metal", "Kick body and pick attack.",
     {0.93, 2.69, 1.57, -1.27, -3.82, -2.85, -0.02, 2.3, 0.73, -0.27}},
    {"graphic-country", "Country", "Less sub-bass, clear vocals and strings.",
     {-2.11, 0.05, 1.2, 0.29, -1.53, -1.51, 0.74, 2, 0.87, 0}},
    {"graphic-hip-hop", "Hip Hop", "Deep bass, cleaner low mids.",
     {2.31, 2.98, 1.12, -1.01, -2.15, -2.65, -1.65, -0.15, 0.85, 0.35}},
    {"graphic-rnb", "R&B", "Warm lows, smooth highs.",
     {1.46, 2.64, 1.26, -0.63, -2.33, -2.79, -1.23, 0.37, 0.87, 0.37}},
    {"graphic-reggae", "Reggae", "Strong bass, relaxed mids.",
     {2.02, 3.45, 1.87, -0.78, -2.38, -2.65, -1.09, 0.52, 0.02, -0.98}},
    {"graphic-dance", "Dance", "Bass drive, recessed mids.",
     {1.41, 3.15, 1.48, -0.79, -2.29, -2.79, -1.79, 0.21, 1.21, 0.21}},
    {"graphic-edm", "EDM", "Bass impact, less masking.",
     {2.08, 3.2, 1.24, -1.72, -2.72, -2.22, -0.72, 0.28, 0.78, -0.22}},
    {"graphic-deep-house", "Deep House", "Bass weight, low-mid reduction.",
     {2.92, 3.6, 1.73, -0.52, -2.04, -2.54, -1.54, -0.04, -0.04, -1.54}},
    {"graphic-dream", "Dream", "Dark, lush and bass-heavy.",
     {4.74, 5.27, 3.74, 2.04, 0.48, -0.66, -2.16, -3.66, -4.66, -5.16}},
};

// The width is written as Q alone. row_band derives the width in octaves from it, so a row cannot
// hold two widths that disagree.
struct RowBand {
    eq::BandType type;
    double frequency_hz;
    double gain_db;
    double q;
};

// A tip's words and the position, from 0, of the band they name in the row's bands.
struct Named {
    // Each text occurs letter for letter in its row's tip, so rewording a tip may mean changing
    // this too.
    const char* words;
    // Inserting or reordering a row's bands means renumbering this. A position past the end makes
    // builtins() throw, but a wrong one within range goes unnoticed.
    std::size_t band;
    // In the table this is true exactly where the words give a frequency, such as "3 kHz", and
    // false where they name a shape, such as "shelf".
    bool replaces;
};

// A row describes one parametric preset in full. It holds vectors because the number of bands
// varies from row to row.
struct ParametricRow {
    const char* id;
    const char* name;
    const char* description;
    const char* tip;
    std::vector<RowBand> bands;
    // Only bands the row has are listed, not frequencies a tip suggests as a target: Rock lists
    // "90 Hz" but not the "60 Hz" to move that band to. It is empty when the tip names no band, as
    // in Late Night.
    std::vector<Named> tip_bands;  // in the order the tip names them
};

constexpr auto Peak = eq::BandType::Peak;
constexpr auto LowShelf = eq::BandType::LowShelf;
constexpr auto HighShelf = eq::BandType::HighShelf;

// The table is a static local, built on the first call, which the language makes happen once even
// with several threads. After that it is only read, and the reference stays good until the program
// ends.
const std::vector<ParametricRow>& parametric_rows() {
    static const std::vector<ParametricRow> rows = {
        {"parametric-bass-boost", "Bass Boost",
         "A low shelf adds weight; a small cut at 280 Hz keeps the extra bass from muddying.",
         "Too boomy? Lower the shelf. For punch over rumble, move it up to 150 Hz.",
         {{LowShelf, 105, 5, 0.71}, {Peak, 280, -1.5, 1}},
         {{"shelf", 0, false}}},
        {"parametric-warm", "Warm", "More body, softer top end. Gentler on bright recordings.",
         "Sounds dull? Raise the high shelf toward 0 dB before touching the bass.",
         {{LowShelf, 150, 2.5, 0.71}, {HighShelf, 8000, -2, 0.71}},
         {{"high shelf", 1, false}}},
        {"parametric-bright", "Bright",
         "A treble shelf adds detail; trimming 300 Hz removes the weight that masks it.",
         "Cymbals or \u201cs\u201d sounds sharp? Move the shelf up to 10 kHz or lower it.",
         {{Peak, 300, -1.5, 1}, {HighShelf, 8000, 3, 0.71}},
         {{"shelf", 1, false}}},
        {"parametric-air", "Air", "A gentle lift above 12 kHz for openness and sparkle, above where sibilance lives.",
         "Hear little change? Many ears and speakers roll off up here. Try raising the 12 kHz shelf, up to +5 dB.",
         {{HighShelf, 12000, 3, 0.71}},
         {{"12 kHz", 0, true}}},
        {"parametric-vocal-clarity", "Vocal Clarity",
         "Less rumble and boxiness, more presence at 3 kHz where voices are clearest.",
         "Harsh? Lower or widen the 3 kHz band. Thin? Ease the 80 Hz cut.",
         {{LowShelf, 80, -3, 0.71}, {Peak, 300, -2, 1.2}, {Peak, 3000, 3, 1}},
         {{"3 kHz", 2, true}, {"80 Hz", 0, true}}},
        {"parametric-speech", "Speech",
         "For podcasts and calls: less rumble and boxiness, clearer words, softer hiss.",
         "Solo the 250 Hz band and sweep it to find the boxiest spot, then cut there.",
         {{LowShelf, 100, -6, 0.71}, {Peak, 250, -2.5, 1.4}, {Peak, 3000, 3, 1.2}, {HighShelf, 10000, -2, 0.71}},
         {{"250 Hz", 1, true}}},
        {"parametric-de-mud", "De-mud",
         "A broad cut where bass, guitars and voices pile up, so thick mixes sound clearer.",
         "Sweep the 250 Hz band between 200 and 500 Hz, and stop where the mix sounds clearest to you.",
         {{Peak, 250, -3, 1}},
         {{"250 Hz", 0, true}}},
        {"parametric-less-harsh", "Less Harsh", "Tames bite at 3 kHz and sibilance at 6.5 kHz on fatiguing recordings.",
         "Narrow the 6.5 kHz band to target the \u201cs\u201d sounds.",
         {{Peak, 3200, -2.5, 1.2}, {Peak, 6500, -2, 2}},
         {{"6.5 kHz", 1, true}}},
        {"parametric-late-night", "Late Night", "At low volume we hear less bass and treble, so both are lifted.",
         "Use it at low volume. At normal levels it may sound boomy and bright.",
         {{LowShelf, 80, 4, 0.71}, {HighShelf, 10000, 3, 0.71}},
         {}},
        {"parametric-rock", "Rock",
         "Kick and bass weight, scooped low mids, and upper-mid bite for guitars and snare.",
         "Guitars fizzy? Lower the 4 kHz band. Kick lost? Move the 90 Hz band to 60 Hz.",
         {{Peak, 90, 3, 1}, {Peak, 400, -2, 1}, {Peak, 4000, 2.5, 1.2}, {HighShelf, 10000, 1.5, 0.71}},
         {{"4 kHz", 2, true}, {"90 Hz", 0, true}}},
        {"parametric-electronic", "Electronic",
         "Deep sub and bass, a cleaner low-mid, and crisp highs for synths and hats.",
         "Small speakers distorting? Lower the 70 Hz shelf first.",
         {{LowShelf, 70, 4.5, 0.71}, {Peak, 450, -2, 1}, {HighShelf, 10000, 2.5, 0.71}},
         {{"70 Hz", 0, true}}},
        {"parametric-hip-hop", "Hip-Hop", "Weight under the kick and 808s, with vocal presence so lyrics stay clear.",
         "Low end smeared? Raise the 60 Hz band's Q so it hits rather than hums.",
         {{Peak, 60, 4.5, 0.9}, {Peak, 300, -1.5, 1}, {Peak, 2500, 2, 1.2}},
         {{"60 Hz", 0, true}}},
        {"parametric-acoustic", "Acoustic", "Less boom from close-miked guitars, more string detail and room air.",
         "Guitar thin? Ease the 200 Hz cut. Strings sharp? Lower the 3 kHz band.",
         {{Peak, 200, -2, 1.2}, {Peak, 3000, 1.5, 1}, {HighShelf, 10000, 2, 0.71}},
         {{"200 Hz", 0, true}, {"3 kHz", 1, true}}},
        {"parametric-jazz-classical", "Jazz & Classical",
         "A light touch: a little warmth and air, leaving the natural balance alone.",
         "These recordings are usually balanced; if in doubt, switch the EQ off.",
         {{LowShelf, 120, 1.5, 0.71}, {HighShelf, 10000, 1.5, 0.71}},
         {}},
    };
    return rows;
}

// Sets both measures of width, since a band holds a Q and a bandwidth. The bandwidth is rounded to
// two decimals by scaling: 1.3885 octaves becomes 138.85, rounds to 139 and is stored as 1.39. The
// Q itself is kept as written.
eq::Band row_band(const RowBand& row) {
    eq::Band band;
    band.type = row.type;
    band.frequency = row.frequency_hz;
    band.gain = row.gain_db;
    band.q = row.q;
    // Hundredths of an octave, halves away from zero.
    band.bandwidth = std::round(eq::q_to_bandwidth(row.q) * 100.0) / 100.0;
    return band;
}

}  // namespace

json::Value tip_band_to_json(const TipBand& tip) { return json::write_record(tip); }

TipBand tip_band_from_json(const json::Value& value) { return json::read_object<TipBand>(value); }

// Tells from the bands alone whether they can be shown as the ten sliders. Each band must sit in
// its slider's place, so the right bands in another order do not count. A band limited to certain
// channels does not count either, while gain and Q are not looked at.
bool is_graphic(const std::vector<eq::Band>& bands) {
    // Must come before the loop, which indexes ten bands.
    if (bands.size() != 10) return false;
    for (std::size_t i = 0; i < 10; ++i) {
        const eq::Band& band = bands[i];
        // The frequencies are compared exactly, with no tolerance, so a band moved by even a
        // fraction of a hertz makes the whole set non-graphic.
        if (band.type != eq::BandType::Peak || band.frequency != kGraphicFrequenciesHz[i] || band.channels)
            return false;
    }
    return true;
}

// Makes a fresh list on each call, which the caller may change freely. Graphic presets come first,
// then parametric ones, each in table order. Names such as "Rock" occur in both tables, so tell
// presets apart by id, whose prefix keeps the two kinds distinct.
std::vector<NamedPreset> builtins() {
    std::vector<NamedPreset> list;
    // Room for both tables at once, 21 and 14 rows, so the list does not move its presets while it
    // grows.
    list.reserve(std::size(kGraphic) + parametric_rows().size());
    for (const GraphicRow& row : kGraphic) {
        NamedPreset preset;
        preset.id = row.id;
        preset.name = row.name;
        preset.description = row.description;
        preset.kind = Kind::Graphic;
        preset.auto_preamp = true;
        preset.builtin = true;
        // Bands are added in slider order, the order is_graphic expects. For Bass Boost, i = 1
        // gives the 64 Hz slider its 4.45 dB. Graphic rows have no tip, so none is set.
        for (std::size_t i = 0; i < 10; ++i) preset.preset.bands.push_back(eq::graphic::band(i, row.gains_db[i]));
        list.push_back(std::move(preset));
    }
    for (const ParametricRow& row : parametric_rows()) {
        NamedPreset preset;
        preset.id = row.id;
        preset.name = row.name;
        preset.description = row.description;
        preset.tip = row.tip;
        preset.kind = Kind::Parametric;
        preset.auto_preamp = true;
        preset.builtin = true;
        for (const RowBand& b : row.bands) preset.preset.bands.push_back(row_band(b));
        for (const Named& named : row.tip_bands) {
            // Vocal Clarity's "3 kHz" holds position 2, which gives the peak at 3000 Hz, and its
            // "80 Hz" holds 0, which gives the low shelf. at() checks the range, so a bad position
            // throws std::out_of_range instead of reading past the bands.
            const RowBand& b = row.bands.at(named.band);
            preset.tip_bands.push_back(TipBand{b.type, b.frequency_hz, named.words, named.replaces});
        }
        list.push_back(std::move(preset));
    }
    return list;
}

}  // namespace zov::presets

namespace korvel::json {

// A shape is written as its number, so renumbering the codes would change the meaning of JSON
// already written.
Value Coding<eq::BandType>::write(eq::BandType type) { return Value(eq::code(type)); }

// Reverses write. There are two separate refusals: a number over 255 is out of range for a code,
// and a smaller one may still name no shape.
eq::BandType Coding<eq::BandType>::read(const Value& value, std::string_view key) {
    std::uint64_t code = to_u64(value, key);
    // Tested first, so 256 is reported as not fitting a u8 and not as an unknown shape.
    if (code > 255)
        throw Error("invalid value: integer `" + std::to_string(code) + "`, expected u8 for `" + std::string(key) + "`");
    auto shape = eq::band_type_from_code(code);
    if (!shape) throw Error(eq::unknown_band_type(code));
    return *shape;
}

}  // namespace korvel::json
