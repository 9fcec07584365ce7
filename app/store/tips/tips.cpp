/*
 * Holds the tip catalogue and works out which tips apply to a state. fired() walks the catalogue
 * in order, runs each rule by its kind and returns the texts filled in, with the key the ledger
 * counts them under. tipped() runs just the band rules to find the bands that have something to
 * say, and cards() spreads the fired tips over the sound cards with the ledger's consent.
 * Catalogue order is priority: callers that want one tip take the first. The curves are costly
 * enough to be computed on demand and shared within a call.
 */
#include "app/store/tips/tips.h"

#include <algorithm>
#include <cmath>

#include <QLocale>
#include <QString>
#include <QStringList>

#include "app/client/app_message.h"
#include "app/store/curves.h"
#include "app/store/regions.h"
#include "app/support/format.h"
#include "eq-core/band.h"

namespace korvel::app {

namespace {

using Place = Tip::Place;
using Scope = Tip::Scope;
using Fill = Tip::Fill;

// Both fired() and tipped() test this before they run a band rule, so the rules can read a band's
// gain without looking at its filter type.
bool shaping(const Band& band) {
    const FilterType f = band.filter();
    return f == FilterType::peak || f == FilterType::lowShelf || f == FilterType::highShelf;
}

// Has no range check: callers pass an index below the preset's band count.
const Band& bandAt(const TipState& s, std::size_t i) { return s.preset.bands[i]; }

// Band i boosts from `low` Hz up to (not including) `high` Hz by more than `above` dB.
Tip::BandRule boost(double low, double high, double above) {
    // Captures by value, because the rule lives on in the catalogue after this call returns. The
    // ranges meet without overlap: 60 Hz belongs to BND-04 and not to BND-03, and a boost of
    // exactly 6 dB fires neither.
    return {[=](const TipState& s, const TipResponse&, std::size_t i) {
        const Band& b = bandAt(s, i);
        return b.frequency >= low && b.frequency < high && b.gain > above;
    }};
}

// The channel curves leave the preamp out, so it is added here: a preamp of -2 dB under a highest
// point of 6 dB gives 4 dB.
double peakLevel(const TipState& s, const TipResponse& r) { return s.preset.global + r.highest(); }

bool contains(const std::set<std::string>& set, const char* id) { return set.contains(id); }

// `maxShows` and `scope` work together: the limit is counted per key, and the scope decides what
// the key holds. A limit of 1 with Scope::output therefore means once for each output.
Tip tip(std::string id, std::optional<std::int64_t> maxShows, Tip::Rule rule, Place place, Scope scope, bool evenOff,
        std::optional<std::string> character, std::string line, std::optional<Fill> fill, std::string why,
        std::optional<Fill> whyFill = std::nullopt) {
    return Tip{std::move(id), maxShows, std::move(rule), place, scope, evenOff, std::move(character),
               std::move(line), fill, std::move(why), whyFill, Tips::helpRoot};
}

// The character of the level tips' line.
constexpr const char* overallLevel = "Overall level. Lowering it makes room.";

// The overall level: clipping and the limiter.
void levelTips(std::vector<Tip>& t) {
    // Advisor::review looks this id up by name for its closing line, so renaming it here alone
    // would lose that line. With the preamp at 0 dB a highest point of 6 dB fires; at -6 dB the
    // peak is 0 and it stays quiet.
    t.push_back(tip("PRE-03", {}, Tip::PresetRule{[](const TipState& s, const TipResponse& r) {
                        return !s.limiterCatching && !s.preset.autoPreamp && peakLevel(s, r) > 0.5;
                    }},
                    Place::line, Scope::tip, false, overallLevel, "Peaks reach %@ dB and may clip. Turn on Auto preamp.",
                    Fill::peak,
                    "Above 0 dB the signal runs out of room. Auto preamp lowers the level by the curve's highest boost."));
    // Has no show limit, but its scope makes the ledger rest it for the remainder of the day under
    // the preset's key.
    t.push_back(tip("PRE-06", {}, Tip::StateRule{[](const TipState& s) { return s.limiterBusy; }}, Place::line,
                    Scope::presetDay, false, overallLevel, "The limiter is catching a lot. Lower the preamp.", {},
                    "The limiter has been working often in the last half minute. Heavy limiting may sound like the "
                    "volume pumping; a lower preamp or Auto preamp gives it less to do."));
}

// A band's boost for its region, its width and its overlap with others.
void bandTips(std::vector<Tip>& t) {
    // Stands before the region tips, which can hold for the same band. Where one tip per band is
    // taken, the narrow boost is named first.
    t.push_back(tip("BND-02", {}, Tip::BandRule{[](const TipState& s, const TipResponse&, std::size_t i) {
                        const Band& b = bandAt(s, i);
                        return b.filter() == FilterType::peak && b.gain > 6 && Tips::q(b) > 4;
                    }},
                    Place::line, Scope::tip, false, {}, "May ring. Widen it (lower Q) or boost less.", {},
                    "A narrow, strong boost resonates, so notes near that frequency ring on."));
    t.push_back(tip("BND-03", {}, boost(0, 60, 6), Place::line, Scope::tip, false, "Felt more than heard",
                    "Eats headroom. Small speakers may distort.", {},
                    "Bass below 60 Hz takes the most power. Small speakers can't play it, so they rumble or distort "
                    "instead."));
    t.push_back(tip("BND-04", {}, boost(60, 200, 6), Place::line, Scope::tip, false, "Warmth and body",
                    "Getting boomy and may mask the mids. Boost less.", {},
                    "Boosting 60–200 Hz adds warmth and weight. Too much turns boomy and covers the low mids."));
    // The bar is lower here than for the regions beside it: 3.5 dB at 300 Hz fires, while the same
    // boost at 100 Hz or 1 kHz does not.
    t.push_back(tip("BND-05", {}, boost(200, 500, 3), Place::line, Scope::tip, false, "Fullness of voices and guitars",
                    "Getting boxy. A small cut often clears it up.", {},
                    "Boosting 200–500 Hz adds low-mid energy, which can mask vocals and sound boxy or muddy."));
    t.push_back(tip("BND-06", {}, boost(500, 2000, 4), Place::line, Scope::tip, false, "Where voices and instruments sit",
                    "Getting honky or nasal. Try boosting less.", {},
                    "Boosting 500 Hz–2 kHz pushes the midrange forward, like a telephone."));
    t.push_back(tip("BND-07", {}, boost(2000, 5000, 4), Place::line, Scope::tip, false, "Definition and bite",
                    "Adds bite, but turns harsh at volume.", {},
                    "The ear is most sensitive at 2–5 kHz, so boosts here tire quickly when it's loud."));
    // Listed ahead of BND-08 because both can hold between 8 and 10 kHz: a 5 dB peak at 9 kHz with
    // Q 4 on headphones gets this text first. An unknown output kind does not match.
    t.push_back(tip("BND-10", {}, Tip::BandRule{[](const TipState& s, const TipResponse&, std::size_t i) {
                        const Band& b = bandAt(s, i);
                        return s.outputKind == OutputKind::headphones && b.filter() == FilterType::peak &&
                               b.frequency > 8000 && Tips::q(b) > 3 && b.gain > 3;
                    }},
                    Place::line, Scope::tip, false, {}, "Narrow treble boosts may shift with fit. Try a wider one.", {},
                    "Above about 8 kHz, peaks shift with placement and ear shape, so a narrow boost may land beside "
                    "the spot you meant."));
    t.push_back(tip("BND-08", {}, boost(5000, 10000, 4), Place::line, Scope::tip, false, "Clarity and crispness",
                    "“s” and “t” may hiss. Try boosting above 10 kHz.", {},
                    "Boosting 5–10 kHz sharpens “s” and “t” sounds. Above 10 kHz adds air without the hiss."));
    // Last of the band tips, so a tip about the band's own region or width goes before the one
    // about its neighbours.
    t.push_back(tip("BND-09", {}, Tip::BandRule{[](const TipState& s, const TipResponse& r, std::size_t i) {
                        return Tips::stacked(s, r, i);
                    }},
                    Place::line, Scope::tip, false, {}, "Overlapping boosts add up. Lower one of them.", {},
                    "Where bands overlap their gains add, so the curve rises higher than either band's number. The "
                    "graph shows the real total."));
}

// The preset as a whole, the correction and the moments after a change.
void presetTips(std::vector<Tip>& t) {
    // The rule and the text's number both come from Tips::tipped, so they agree. tipped() runs
    // band rules only, which keeps this preset rule from calling itself.
    t.push_back(tip("EDT-01", {}, Tip::PresetRule{[](const TipState& s, const TipResponse& r) {
                        return s.fullEditor && Tips::tipped(s, r).size() > 1;
                    }},
                    Place::line, Scope::tip, false, {}, "%@ bands have tips. Select one to see it.", Fill::count, ""));
    // A preamp of -12 dB under a highest point of 4 dB peaks at -8 and fires; with -10 dB the peak
    // is exactly -6 and it does not.
    t.push_back(tip("PRE-07", {}, Tip::PresetRule{[](const TipState& s, const TipResponse& r) {
                        return !s.preset.autoPreamp && peakLevel(s, r) < -6;
                    }},
                    Place::line, Scope::tip, false, overallLevel, "More cut than it needs. Try Auto preamp.", {},
                    "Everything plays quieter than it has to, so you turn the volume up to make up for it. Auto sets "
                    "the cut to what your boosts need."));
    // Holds from 12 bands on. The limit of 1 and the plain tip scope make it a single showing in
    // all, whichever preset brings it up.
    t.push_back(tip("BND-13", 1, Tip::PresetRule{[](const TipState& s, const TipResponse&) {
                        return !s.fullEditor && s.preset.bands.size() > 11;
                    }},
                    Place::line, Scope::tip, false, {}, "Lots of bands. The full editor has more room.", {},
                    "Past a dozen bands the panel gets crowded. The full editor shows them all with room to work."));
    t.push_back(tip("COR-01", 1, Tip::StateRule{[](const TipState& s) { return s.correctionEdited; }}, Place::line,
                    Scope::output, false, {}, "Editing your correction? Add taste in a preset instead.", {},
                    "The correction plays under every preset on this output. Changes on top stay separate, so you can "
                    "swap them without losing the correction."));
    // `appliedCut` is a positive number of dB and may be absent, so it is tested before it is
    // read. The explanation quotes the same value through Fill::cut.
    t.push_back(tip("NEW-02", 1, Tip::StateRule{[](const TipState& s) {
                        return s.raisedAfterPreset && s.fullVolumeOffered && s.preset.autoPreamp && s.appliedCut &&
                               *s.appliedCut >= 6;
                    }},
                    Place::line, Scope::output, false, {}, "Quieter on purpose, to leave room for your boosts.", {},
                    "Auto preamp turned the level down by %@ dB so boosts don't run out of room. Turn the volume up, "
                    "or turn on Keep full volume in Settings, Outputs.",
                    Fill::cut));
    // Comparing may switch the equaliser off, and fired() drops tips for a disabled state unless
    // they are marked evenOff, as this one is. The gap counts in either direction.
    t.push_back(tip("NEW-03", 1, Tip::StateRule{[](const TipState& s) {
                        return s.comparing && !s.levelMatch && s.levelGap && std::abs(*s.levelGap) > 0.5;
                    }},
                    Place::line, Scope::tip, true, {}, "Louder tends to win. Turn on Level-Matched Bypass.", {},
                    "Even 0.5 dB louder can sound better without sounding louder. Level-matched bypass plays EQ off at "
                    "the same loudness, so you compare the sound itself."));
}

// The sound cards: a plugin left out on this output, stacked bass, what to listen for.
void soundCardTips(std::vector<Tip>& t) {
    // No limit and the plain tip scope mean the ledger does not retire it: the note stays for as
    // long as the card's sound is left out.
    t.push_back(tip("SND-04", {}, Tip::StateRule{[](const TipState& s) {
                        return s.card == "crossfeed" && s.crossfeedOn && s.outputKind == OutputKind::speakers;
                    }},
                    Place::card, Scope::tip, false, {}, "Left out on speakers.", {},
                    "With speakers each ear already hears both sides, which is what crossfeed imitates. korvel skips "
                    "it here and keeps it for headphones."));
    t.push_back(tip("SND-05", {}, Tip::StateRule{[](const TipState& s) {
                        return s.card == "widener" && s.widenerOn && s.outputKind == OutputKind::headphones;
                    }},
                    Place::card, Scope::tip, false, {}, "Left out on headphones. It needs two speakers.", {},
                    "The widener cancels sound that travels from each speaker to the far ear. Headphones have no such "
                    "path."));
    t.push_back(tip("SND-06", 1, Tip::StateRule{[](const TipState& s) {
                        if (s.bassSources.size() < 2 || !s.card) return false;
                        // Each card has its own state, so without this choice the tip would fire
                        // on several cards. It goes to the first source other than "eq": for eq,
                        // tone and loudness that is the "tone" card.
                        auto first = std::find_if(s.bassSources.begin(), s.bassSources.end(),
                                                  [](const std::string& source) { return source != "eq"; });
                        return first != s.bassSources.end() && *first == *s.card;
                    }},
                    Place::card, Scope::sources, false, {}, "Bass is lifted in %@ places. Together they may boom.",
                    Fill::sources,
                    "%@ each add bass here, and their boosts add up. Lower one if it sounds boomy; together they also "
                    "use more headroom.",
                    Fill::names));
    t.push_back(tip("NEW-25", 1, Tip::StateRule{[](const TipState& s) {
                        return s.card == "crossfeed" && contains(s.playing, "crossfeed") &&
                               contains(s.turnedOn, "crossfeed");
                    }},
                    Place::card, Scope::tip, false, {}, "Try an older stereo record.", {},
                    "It's easiest to hear when drums sit in one ear, as on many 1960s and 70s mixes. It may sound "
                    "narrower at first; many people stop noticing that after a while."));
    // An unknown `rateSwitchable` counts as no, so the tip does not promise a rate change before
    // the output is known to manage one.
    t.push_back(tip("NEW-27", 1, Tip::StateRule{[](const TipState& s) {
                        return s.card == "dac-sync" && contains(s.playing, "dac-sync") &&
                               contains(s.turnedOn, "dac-sync") && s.rateSwitchable.value_or(false) &&
                               s.rateFollowsTrack;
                    }},
                    Place::card, Scope::tip, false, {}, "Play a track at another rate. The rate shown follows it.", {},
                    // This machine resamples in its sound server, not in the operating system's mixer.
                    "Matching the rate skips the sound server's resampling. EQ and volume can still change the sound, "
                    "so it may not be bit-perfect."));
}

// The onboarding.
void onboardingTips(std::vector<Tip>& t) {
    // The rule holds for every state, so its place alone decides when it fires; fired() lets the
    // onboarding place through even with the equaliser off.
    t.push_back(tip("NEW-37", 1, Tip::StateRule{[](const TipState&) { return true; }}, Place::onboarding, Scope::tip,
                    false, {}, "A starting point. Adjust the bass to taste later.", {},
                    "Corrections come from measurements of other units on a test rig. Fit and seal change bass the "
                    "most, so a small bass change on top is expected."));
}

// The tips in the order they are tried.
std::vector<Tip> catalogue() {
    // The order of these calls is the order of priority in fired() and so in the picks made from
    // it. A tip moved between groups may win or lose against others that hold at the same time.
    std::vector<Tip> t;
    levelTips(t);
    bandTips(t);
    presetTips(t);
    soundCardTips(t);
    onboardingTips(t);
    return t;
}

// The text localised and, with a fill, its "%@" replaced.
std::string filled(const std::string& text, std::optional<Fill> fill, const TipState& state,
                   const std::function<const TipResponse&()>& response) {
    // `response` is a function so that texts which need no curves don't cause them to be computed;
    // just the peak and count fills call it.
    if (text.empty()) return {};
    std::string localised = localized(text);
    if (!fill) return localised;
    std::string argument;
    switch (*fill) {
    case Fill::peak:
        if (!state.preset.autoPreamp) argument = Format::db(peakLevel(state, response()), false, QLocale());
        break;
    case Fill::count: argument = std::to_string(Tips::tipped(state, response()).size()); break;
    case Fill::sources: argument = std::to_string(state.bassSources.size()); break;
    case Fill::cut: {
        // Up to one fraction digit, none when it is whole.
        QString shown = QLocale().toString(state.appliedCut.value_or(0), 'f', 1);
        // Built with the locale's decimal sign, so "6.0" or "6,0" becomes "6" while "6.5" stays.
        // Matching the sign along with the zero keeps the last digit of a whole "10".
        const QString zero = QLocale().decimalPoint() + QString("0");
        if (shown.endsWith(zero)) shown.chop(zero.size());
        argument = shown.toStdString();
        break;
    }
    // The locale supplies the separators and the word before the last name. A source other than
    // "eq" and "tone" is named as Loudness, so a new source needs its own case here.
    case Fill::names: {
        QStringList names;
        for (const std::string& source : state.bassSources)
            names << QString::fromStdString(localized(source == "eq" ? "Your EQ" : source == "tone" ? "Tone" : "Loudness"));
        argument = QLocale().createSeparatedList(names).toStdString();
        break;
    }
    }
    // Replaces the first "%@" alone. A translation without one is returned unchanged.
    const auto at = localised.find("%@");
    if (at != std::string::npos) localised.replace(at, 2, argument);
    return localised;
}

}  // namespace

const char* const Tips::helpRoot = "https://korvel.app/help";

// Built on the first call and not changed afterwards, so the pointers find() hands out stay valid
// until the program ends.
const std::vector<Tip>& Tips::all() {
    static const std::vector<Tip> tips = catalogue();
    return tips;
}

// Callers have to test for null, since the ledger also asks about ids taken from stored keys.
const Tip* Tips::find(const std::string& id) {
    for (const Tip& t : all())
        if (t.id == id) return &t;
    return nullptr;
}

// The first six lines repeat the character texts of BND-03 to BND-08 word for word, so a change of
// wording has to be made in both places.
const std::map<std::string, std::string>& Tips::regionLines() {
    static const std::map<std::string, std::string> lines = {
        {"Sub", "Felt more than heard"},       {"Bass", "Warmth and body"},
        {"Low Mids", "Fullness of voices and guitars"}, {"Mids", "Where voices and instruments sit"},
        {"Presence", "Definition and bite"},   {"Highs", "Clarity and crispness"},
        {"Air", "Air and sparkle"}};
    return lines;
}

// An explicit Q wins over the bandwidth, which is converted when the band has none. Rules compare
// this value so that both ways of stating a width meet the same bar.
double Tips::q(const Band& band) {
    return band.q.value_or(eq::bandwidth_to_q(band.bandwidth));
}

// The ledger reads these keys back: it takes the id up to the first "|" and the sources after the
// last one. An id must therefore hold no "|", and the sources must come last. A missing output
// leaves its part empty, as in "COR-01|".
std::string Tips::key(const Tip& tip, const TipState& state) {
    switch (tip.scope) {
    case Scope::tip: return tip.id;
    case Scope::output: return tip.id + "|" + state.output.value_or("");
    case Scope::presetDay: return tip.id + "|" + state.preset.id;
    case Scope::sources: {
        std::string joined;
        for (const std::string& source : state.bassSources) joined += (joined.empty() ? "" : ",") + source;
        return tip.id + "|" + state.output.value_or("") + "|" + joined;
    }
    }
    return tip.id;
}

// Applies the same conditions as fired() does to band rules: nothing for a correction, and no
// bypassed band or filter other than a peak or shelf. The indices come out in ascending order.
std::vector<std::size_t> Tips::tipped(const TipState& state, const TipResponse& response) {
    std::vector<std::size_t> found;
    if (state.correction) return found;
    for (std::size_t b = 0; b < state.preset.bands.size(); ++b) {
        const Band& band = state.preset.bands[b];
        if (band.bypass || !shaping(band)) continue;
        for (const Tip& t : all()) {
            const auto* rule = std::get_if<Tip::BandRule>(&t.rule);
            if (rule && rule->holds(state, response, b)) {
                found.push_back(b);
                // One hit is enough: a band with three tips is still one band in the count that
                // EDT-01 shows.
                break;
            }
        }
    }
    return found;
}

// The realised bands and the curves are separate lists in the response, so the index is checked
// against both before either is read.
bool Tips::stacked(const TipState&, const TipResponse& response, std::size_t i) {
    if (i >= response.realized.size() || i >= response.bands.size()) return false;
    const Band& band = response.realized[i];
    if (band.bypass || !shaping(band) || !(band.gain > 0)) return false;
    const std::vector<double>& own = response.bands[i];
    for (std::size_t c = 0; c < response.stacks.size(); ++c) {
        const bool applies =
            !band.channels || std::find(band.channels->begin(), band.channels->end(), static_cast<std::int64_t>(c)) !=
                                  band.channels->end();
        if (!applies) continue;
        // A band is blamed for a stack only where it gives at least half its own gain: a 6 dB
        // boost needs 3 dB at the point, so its far skirt does not count.
        for (std::size_t p : response.stacks[c])
            if (p < own.size() && own[p] >= band.gain / 2) return true;
    }
    return false;
}

std::optional<std::string> Tips::character(const TipState& state) {
    // The sign is tested before the cast, as a negative index would turn into a huge one. A
    // selection outside the bands counts as none and falls through to the graphic hint.
    if (state.selected && *state.selected >= 0 &&
        static_cast<std::size_t>(*state.selected) < state.preset.bands.size()) {
        const Region& region = Region::containing(state.preset.bands[static_cast<std::size_t>(*state.selected)].frequency);
        auto line = regionLines().find(region.name);
        // A region without a line ends here with nothing; the drag hint is not used while a band
        // is selected.
        if (line == regionLines().end()) return std::nullopt;
        return localized(line->second);
    }
    if (state.preset.kind == Kind::graphic) return localized("Drag to boost or cut. Double-click for 0 dB.");
    return std::nullopt;
}

// Either sign is enough: the output names this preset as its correction, or the description opens
// with one of the fixed phrases. The phrases are compared exactly, capitals included, so text that
// creates such presets has to keep them.
bool Tips::isCorrection(const Preset& preset, const std::optional<OutputProfile>& output) {
    if (output && output->correction && *output->correction == preset.id) return true;
    if (!preset.description) return false;
    for (const char* prefix : {"AutoEq correction for ", "Sweep Tune for ", "Room correction for "})
        if (preset.description->starts_with(prefix)) return true;
    return false;
}

// The order of the result matters: SND-06 goes to the first source after "eq", and its text lists
// them as they stand here.
std::vector<std::string> Tips::bassSources(const std::optional<std::vector<std::vector<double>>>& eq,
                                           const std::optional<std::vector<double>>& tone,
                                           const std::optional<std::vector<double>>& loudness) {
    const auto& grid = Curves::frequencies();
    auto lifts = [&](const std::vector<double>& curve, double atLeast) {
        const std::size_t n = std::min(grid.size(), curve.size());
        // Relies on the grid rising, as it stops at the first frequency of 150 Hz or more. The
        // shorter length bounds the loop if a curve and the grid differ in size.
        for (std::size_t j = 0; j < n && grid[j] < 150; ++j)
            if (curve[j] >= atLeast) return true;
        return false;
    };
    std::vector<std::string> sources;
    // One lifted channel is enough. The tiny allowance lets a boost set to exactly 3 dB count when
    // the curve's arithmetic lands a hair below it.
    if (eq && std::any_of(eq->begin(), eq->end(), [&](const auto& c) { return lifts(c, 3 - 1e-9); }))
        sources.push_back("eq");
    if (tone && lifts(*tone, 2 - 1e-9)) sources.push_back("tone");
    if (loudness && lifts(*loudness, 3 - 1e-9)) sources.push_back("loudness");
    return sources;
}

std::vector<ShownTip> Tips::fired(const TipState& state, Tip::Place place,
                                  const std::optional<std::vector<std::size_t>>& bands,
                                  const std::optional<TipResponse>& given) {
    // Which bands the band rules see: the caller's list, else the selected band, else all of them
    // for a graphic preset. Any other preset without a selection gets no band tips.
    std::vector<std::size_t> indices;
    if (bands)
        indices = *bands;
    else if (state.selected && *state.selected >= 0)
        indices = {static_cast<std::size_t>(*state.selected)};
    else if (state.preset.kind == Kind::graphic)
        for (std::size_t i = 0; i < state.preset.bands.size(); ++i) indices.push_back(i);

    std::optional<TipResponse> computed;
    // Computes the curves at most once per call, and not at all when the caller passed them or no
    // rule or text asks. The text fills go through it too, so rule and number rest on the same
    // curves.
    auto response = [&]() -> const TipResponse& {
        if (given) return *given;
        if (!computed) computed = TipResponse::of(state);
        return *computed;
    };
    std::vector<ShownTip> out;
    auto shown = [&](const Tip& t, std::optional<std::int64_t> band) {
        ShownTip s;
        s.tip = t.id;
        s.band = band;
        s.text = filled(t.line, t.fill, state, response);
        s.why = filled(t.why, t.whyFill, state, response);
        s.key = key(t, state);
        s.surface = TipSurface{TipSurface::Kind::glance, {}};
        out.push_back(std::move(s));
    };
    // Tips are the outer loop and bands the inner one, so the result is grouped by tip: BND-04 on
    // band 3 comes before BND-09 on band 0. Advisor::review sorts again for that reason.
    for (const Tip& t : all()) {
        if (t.place != place) continue;
        if (!state.enabled && !t.evenOff && place != Place::onboarding) continue;
        if (const auto* rule = std::get_if<Tip::StateRule>(&t.rule)) {
            if (rule->holds(state)) shown(t, std::nullopt);
        } else if (const auto* rule = std::get_if<Tip::PresetRule>(&t.rule)) {
            if (rule->holds(state, response())) shown(t, std::nullopt);
        } else if (const auto* rule = std::get_if<Tip::BandRule>(&t.rule)) {
            if (state.correction) continue;
            for (std::size_t i : indices) {
                // A selection can point past the preset's bands, so the index is tested before the
                // band is read.
                if (i >= state.preset.bands.size()) continue;
                const Band& band = state.preset.bands[i];
                if (band.bypass || !shaping(band)) continue;
                if (rule->holds(state, response(), i)) shown(t, static_cast<std::int64_t>(i));
            }
        }
    }
    return out;
}

// Works in two rounds. Unlimited tips come first and may show on several cards at once; if there
// are none, a single one-time tip may show on a single card.
std::map<std::string, ShownTip> Tips::cards(const std::vector<TipState>& states, const TipLedger* ledger,
                                            const std::set<std::string>& keeping) {
    std::vector<std::pair<std::string, std::vector<ShownTip>>> fired;
    for (const TipState& state : states)
        if (state.card) fired.emplace_back(*state.card, Tips::fired(state, Place::card));
    std::map<std::string, ShownTip> result;
    for (const auto& [card, tips] : fired) {
        for (const ShownTip& s : tips) {
            const Tip* t = find(s.tip);
            if (!t || t->maxShows) continue;
            if (keeping.contains(s.key) || !ledger || !ledger->isRetired(*t, s.key)) {
                // emplace keeps an existing entry, so if two states name the same card the earlier
                // one's tip stands.
                result.emplace(card, s);
                break;
            }
        }
    }
    // One-time tips wait while any standing note is up, and are not mixed in on the other cards.
    if (!result.empty()) return result;
    std::vector<std::pair<std::string, ShownTip>> once;
    for (const auto& [card, tips] : fired)
        for (const ShownTip& s : tips)
            if (const Tip* t = find(s.tip); t && t->maxShows) once.emplace_back(card, s);
    // A one-time tip already counted in an open window goes first, so it stays on its card instead
    // of giving way to another that fires earlier.
    for (const auto& [card, s] : once)
        if (keeping.contains(s.key)) return {{card, s}};
    // Each candidate is put to the ledger alone, which keeps its card at hand. pick() applies the
    // rules on retirement, open windows and one new tip a day; without a ledger the first
    // candidate shows.
    for (const auto& [card, s] : once)
        if (TipLedger::pick({s}, ledger, keeping)) return {{card, s}};
    return {};
}

}  // namespace korvel::app
