#pragma once
// The sound drawer's catalogue: one card per plugin stage (`SoundCard`, store_rules.h) with
// its fixed texts, the drawer's groups, whether a card's plugin is on, and the tone card's
// shelf shapes and starting points.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/store/store_rules.h"
#include "app/wire/plugins.h"
#include "app/wire/tone.h"

namespace korvel::app {

inline constexpr std::array<SoundCard, 8> allSoundCards = {
    SoundCard::tone,   SoundCard::loudness,    SoundCard::crossfeed, SoundCard::limiter,
    SoundCard::widener, SoundCard::linearPhase, SoundCard::dacSync,   SoundCard::convolver};

// The card of a plugin id (exact match); none for any other text.
std::optional<SoundCard> soundCard(std::string_view id);
// Whether the card's plugin is on in these settings (an unset switch is off; the crossfeed
// is on at "light", "medium" or "strong").
bool soundCardOn(SoundCard card, const Plugins& plugins);

struct SoundCardText {
    std::string title;
    std::string line;
    std::string help;
};
// In English: views look them up in the translations with the English text as the key.
const SoundCardText& cardText(SoundCard card);
// The accessibility identifier of the card's view: "sound-card." and the plugin id.
std::string cardIdentifier(SoundCard card);

// The drawer's sections, in order; the limiter belongs to none.
enum class SoundCardGroup { sound, correction, output };
std::string groupTitle(SoundCardGroup group);
const std::vector<SoundCard>& groupCards(SoundCardGroup group);
std::vector<std::pair<SoundCardGroup, std::vector<SoundCard>>> soundCardGroups();
// How many of the grouped cards are on.
int cardsOn(const Plugins& plugins);

// The tone card's shelves and their named shapes.
enum class ToneShelf { bass, treble };
enum class ShelfShape { gentle, steep, bump, custom };
inline constexpr std::array<ShelfShape, 4> allShelfShapes = {ShelfShape::gentle, ShelfShape::steep, ShelfShape::bump,
                                                             ShelfShape::custom};
std::string_view rawValue(ShelfShape shape);
std::optional<ShelfShape> shelfShape(std::string_view raw);
std::string shapeTitle(ShelfShape shape);
// Writes the shape into the shelf's slope and Q; gain and turn frequency stay.
void applyShape(ShelfShape shape, ToneSettings& tone, ToneShelf shelf);
// The shape the settings show for the shelf (`held`: the user holds it in custom mode).
ShelfShape shapeOf(const ToneSettings& tone, ToneShelf shelf, bool held = false);

// The starting points in the groups and order the tone card lists them.
struct TonePresetGroup {
    std::string title;
    std::vector<TonePreset> presets;
};
const std::vector<TonePresetGroup>& tonePresetGroups();

// Whether the second mids bell is in use: off its defaults (0 dB at 1000 Hz, width 1.5).
bool hasSecondMids(const ToneSettings& tone);
inline constexpr std::array<ToneSettings::Field, 3> secondMidsFields = {&ToneSettings::mid2, &ToneSettings::mid2Hz,
                                                                        &ToneSettings::mid2Width};

}  // namespace korvel::app
