/*
 * Maps sound cards and tone shelf shapes to ids, texts and groups, and works out which ones a set
 * of plugin settings shows. The functions keep no state beyond constant tables built on first use,
 * and several return references into those. Counting goes from cardsOn() through soundCardGroups()
 * to soundCardOn(), so a card's place in groupCards() decides whether it counts. applyShape()
 * writes a shelf's slope and Q and shapeOf() reads them back, so the two must agree on the
 * numbers.
 */
#include "app/store/sound_cards.h"

#include <cmath>
#include <map>

namespace korvel::app {

std::optional<SoundCard> soundCard(std::string_view id) {
    for (SoundCard card : allSoundCards)
        if (cardID(card) == id) return card;
    return std::nullopt;
}

bool soundCardOn(SoundCard card, const Plugins& p) {
    // Two things can be unset, the plugin's settings and the switch inside them, and either one
    // counts as off.
    auto on = [](const auto& settings) { return settings && settings->enabled.value_or(false); };
    switch (card) {
        case SoundCard::tone: return on(p.tone);
        case SoundCard::loudness: return on(p.loudness);
        case SoundCard::crossfeed:
            // The crossfeed has a level instead of a switch: an unset level is replaced by
            // Crossfeed::off, so it compares as off.
            return p.crossfeed && p.crossfeed->level.value_or(Crossfeed::off) != Crossfeed::off;
        case SoundCard::limiter: return on(p.limiter);
        case SoundCard::widener: return on(p.widener);
        case SoundCard::linearPhase: return on(p.linearPhase);
        case SoundCard::dacSync: return on(p.dacSync);
        case SoundCard::convolver: return on(p.convolver);
    }
    // Reached just by a value outside the enum. With no `default` above, compilers can warn when a
    // new card has no case.
    return false;
}

const SoundCardText& cardText(SoundCard card) {
    static const std::map<SoundCard, SoundCardText> texts = {
        {SoundCard::tone,
         {"Tone", "Warmer or brighter, after the EQ",
          "Tilt leans the whole sound brighter or darker; the shelves lift or cut the bass and treble. korvel turns "
          "the whole chain down to make room for a lift."}},
        {SoundCard::loudness,
         {"Loudness", "Keeps bass and treble full at low volume",
          "As you turn the volume down, brings back the bass and treble your ears lose at low levels"}},
        {SoundCard::crossfeed,
         {"Crossfeed", "More like speakers",
          "Blends a little of each channel into the other, like speakers do, to ease hard-panned headphone mixes "
          "(bs2b)"}},
        {SoundCard::limiter,
         {"Limiter", "Turns the loudest moments down so they don't crackle.",
          "Catches peaks before they clip. Skipped while the EQ changes nothing"}},
        {SoundCard::widener,
         {"Speaker widener", "A wider stereo picture, for this output",
          "Moves the sound of a pair of speakers out past them by cancelling what each ear hears from the far "
          "speaker. Remembered per output device; not for headphones"}},
        {SoundCard::linearPhase,
         {"Linear phase", "EQ with no phase shift. Adds a short delay.",
          "No phase shift from the EQ, but audio is delayed about 0.1 s, just under where lip-sync lag becomes "
          "noticeable"}},
        {SoundCard::dacSync,
         {"RER odud", "Output follows each track's sample rate",
          "Switches a DAC to each track's sample rate as it starts, so it plays without resampling, or to its "
          "highest. A rate another app sets stays until the next track"}},
        {SoundCard::convolver,
         {"Impulse response", "Correct a room or headphones from a file",
          "Room or headphone correction from an impulse response (WAV), chosen per output device. Adds 5–11 ms of "
          "delay"}},
    };
    // at() throws std::out_of_range for a card with no entry, so a new card needs its texts here.
    return texts.at(card);
}

std::string cardIdentifier(SoundCard card) { return "sound-card." + cardID(card); }

std::string groupTitle(SoundCardGroup group) {
    switch (group) {
        case SoundCardGroup::sound: return "Sound";
        case SoundCardGroup::correction: return "Correction";
        case SoundCardGroup::output: return "Output";
    }
    return {};
}

// The lists are static so that the returned references outlive the call. A card put in two lists
// would count twice in cardsOn().
const std::vector<SoundCard>& groupCards(SoundCardGroup group) {
    static const std::vector<SoundCard> sound = {SoundCard::tone, SoundCard::loudness, SoundCard::crossfeed,
                                                 SoundCard::widener};
    static const std::vector<SoundCard> correction = {SoundCard::convolver};
    static const std::vector<SoundCard> output = {SoundCard::dacSync, SoundCard::linearPhase};
    switch (group) {
        case SoundCardGroup::sound: return sound;
        case SoundCardGroup::correction: return correction;
        case SoundCardGroup::output: return output;
    }
    return sound;
}

std::vector<std::pair<SoundCardGroup, std::vector<SoundCard>>> soundCardGroups() {
    std::vector<std::pair<SoundCardGroup, std::vector<SoundCard>>> out;
    for (SoundCardGroup g : {SoundCardGroup::sound, SoundCardGroup::correction, SoundCardGroup::output})
        if (!groupCards(g).empty()) out.emplace_back(g, groupCards(g));
    return out;
}

int cardsOn(const Plugins& plugins) {
    int n = 0;
    // The limiter is in no group, so it adds nothing: with tone, limiter and dacSync on, the
    // result is 2.
    for (const auto& [group, cards] : soundCardGroups())
        for (SoundCard card : cards) n += soundCardOn(card, plugins) ? 1 : 0;
    return n;
}

std::string_view rawValue(ShelfShape shape) {
    switch (shape) {
        case ShelfShape::gentle: return "gentle";
        case ShelfShape::steep: return "steep";
        case ShelfShape::bump: return "bump";
        case ShelfShape::custom: return "custom";
    }
    return {};
}

std::optional<ShelfShape> shelfShape(std::string_view raw) {
    for (ShelfShape s : allShelfShapes)
        if (rawValue(s) == raw) return s;
    return std::nullopt;
}

std::string shapeTitle(ShelfShape shape) {
    switch (shape) {
        case ShelfShape::gentle: return "Gentle";
        case ShelfShape::steep: return "Steep";
        case ShelfShape::bump: return "Bump";
        case ShelfShape::custom: return "Custom";
    }
    return {};
}

namespace {
std::pair<ToneSettings::Field, ToneSettings::Field> shelfFields(ToneShelf shelf) {
    return shelf == ToneShelf::bass ? std::pair{&ToneSettings::bassSlope, &ToneSettings::bassQ}
                                    : std::pair{&ToneSettings::trebleSlope, &ToneSettings::trebleQ};
}
}  // namespace

void applyShape(ShelfShape shape, ToneSettings& tone, ToneShelf shelf) {
    const auto [slope, q] = shelfFields(shelf);
    switch (shape) {
        case ShelfShape::gentle:
            tone.*slope = 6;
            // The Q has to go, because shapeOf() looks at it first: a Q of 1 left here would still
            // show as bump despite the slope of 6.
            tone.*q = std::nullopt;
            break;
        case ShelfShape::steep:
            tone.*slope = 12;
            tone.*q = std::nullopt;
            break;
        // The slope stays as it was: a steep shelf keeps 12 under the Q, and choosing gentle or
        // steep later overwrites it.
        case ShelfShape::bump: tone.*q = 1; break;
        // Changes nothing, so a shelf at slope 12 with no Q still shows as steep unless shapeOf()
        // is told it is held.
        case ShelfShape::custom: break;
    }
}

ShelfShape shapeOf(const ToneSettings& tone, ToneShelf shelf, bool held) {
    if (held) return ShelfShape::custom;
    const auto [slope, q] = shelfFields(shelf);
    // A set Q outranks the slope: Q 1 with slope 12 is bump, Q 0.7 is custom.
    if (tone.*q) return *(tone.*q) == 1 ? ShelfShape::bump : ShelfShape::custom;
    // With no Q, an unset slope counts as 6; 12 gives steep and 9 falls through to custom.
    if (!(tone.*slope) || *(tone.*slope) == 6) return ShelfShape::gentle;
    if (*(tone.*slope) == 12) return ShelfShape::steep;
    return ShelfShape::custom;
}

const std::vector<TonePresetGroup>& tonePresetGroups() {
    static const std::vector<TonePresetGroup> groups = [] {
        auto group = [](std::string title, std::initializer_list<const char*> names) {
            TonePresetGroup g{std::move(title), {}};
            // The names set the order, and the first preset with a matching name is copied. A name
            // that matches none is skipped without notice, so renaming a preset in
            // TonePreset::all() shortens its group.
            for (const char* name : names)
                for (const TonePreset& p : TonePreset::all())
                    if (p.name == name) {
                        g.presets.push_back(p);
                        break;
                    }
            return g;
        };
        return std::vector<TonePresetGroup>{
            group("Everyday", {"Warm", "Tame bright", "Clarity", "Smile", "Lean", "Neutral"}),
            group("Reference", {"House curve", "Listener preference", "Classic bass and treble", "Sub lift"})};
    }();
    return groups;
}

bool hasSecondMids(const ToneSettings& tone) {
    const ToneSettings f = tone.filled();
    auto off = [](const std::optional<double>& v, double at) { return !v || std::isnan(*v) || *v != at; };
    // One difference is enough: 0 dB at 1000 Hz with width 2 counts as in use though the gain is
    // 0.
    return off(f.mid2, 0) || off(f.mid2Hz, 1000) || off(f.mid2Width, 1.5);
}

}  // namespace korvel::app
