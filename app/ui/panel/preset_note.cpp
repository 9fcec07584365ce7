/*
 * Decides what is said about a preset and cuts its tip into pieces that can be drawn. `of` trims
 * the texts and matches the tip's phrases to bands, keeping the pairs in `named`; `lines` and
 * `segments` then work from the finished note alone. The band indices in `named` refer to the
 * preset given to `of`, so a note has to be made again when the bands change.
 */
#include "app/ui/panel/preset_note.h"

#include <algorithm>
#include <cmath>

#include "app/client/app_message.h"

namespace korvel::app {

namespace {

// Text made only of blanks counts as none, so callers need test only for presence.
std::optional<std::string> said(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    std::size_t from = 0, to = text->size();
    while (from < to && blank((*text)[from])) ++from;
    while (to > from && blank((*text)[to - 1])) --to;
    if (from == to) return std::nullopt;
    return text->substr(from, to - from);
}

bool startsWith(const std::string& text, const std::string& start) { return text.rfind(start, 0) == 0; }

}  // namespace

bool PresetNote::isCorrection(const Preset& preset, const std::optional<OutputProfile>& output) {
    // The id test needs an output, while the description test below works without one.
    if (output && output->correction && *output->correction == preset.id) return true;
    const std::string description = preset.description.value_or("");
    for (const char* made : {"AutoEq correction for ", "Sweep Tune for ", "Room correction for "})
        if (startsWith(description, made)) return true;
    return false;
}

std::optional<PresetNote> PresetNote::of(const Preset& preset, bool correction, bool enabled) {
    PresetNote note;
    note.name = preset.name;
    note.about = said(preset.description);
    note.tip = enabled && !correction ? said(preset.tip) : std::nullopt;
    if (note.tip)
        for (const TipBand& wanted : preset.tipBands.value_or(std::vector<TipBand>{})) {
            std::optional<int> best;
            double bestDistance = 0;
            for (std::size_t i = 0; i < preset.bands.size(); ++i) {
                const Band& band = preset.bands[i];
                if (band.type != wanted.type || band.frequency <= 0 || wanted.frequency <= 0) continue;
                const double distance = std::abs(std::log2(band.frequency / wanted.frequency));
                // A third of an octave either way: for 1000 Hz, about 794 to 1260 Hz. The small
                // addition keeps a band exactly on the edge from being lost to rounding.
                if (distance > 1.0 / 3 + 1e-9) continue;
                // The strict comparison leaves a tie with the band of lower index.
                if (!best || distance < bestDistance) {
                    best = static_cast<int>(i);
                    bestDistance = distance;
                }
            }
            // One unmatched phrase drops the whole tip, along with the references already gathered
            // for it.
            if (!best) {
                note.tip.reset();
                note.named.clear();
                break;
            }
            note.named.push_back(Named{*best, wanted.words, wanted.replaces});
        }
    if (!note.about && !note.tip) return std::nullopt;
    return note;
}

std::vector<std::string> PresetNote::lines() const {
    std::vector<std::string> made;
    if (about) made.push_back(*about);
    if (tip) made.push_back(AppMessage::filled("Tip: %@", {*tip}).text);
    return made;
}

std::vector<PresetNote::Segment> PresetNote::segments() const {
    if (!tip) return {};
    struct Found {
        std::size_t at;
        Named named;
    };
    std::vector<Found> found;
    for (const Named& n : named)
        if (auto at = tip->find(n.words); at != std::string::npos) found.push_back({at, n});
    std::stable_sort(found.begin(), found.end(), [](const Found& a, const Found& b) { return a.at < b.at; });
    std::vector<Segment> made;
    std::string rest = *tip;
    // `rest` is the tip not yet emitted. With "Cut the bass shelf a bit" and the phrase "bass
    // shelf", a replacing reference gives "Cut the ", band, " a bit"; otherwise the phrase stays
    // in `rest` and follows the reference.
    for (const Found& f : found) {
        const auto at = rest.find(f.named.words);
        // An earlier replacement may have consumed part of an overlapping phrase.
        if (at == std::string::npos) continue;
        if (at > 0) made.push_back(Segment::text(rest.substr(0, at)));
        made.push_back(Segment::reference(f.named.band));
        rest = rest.substr(f.named.replaces ? at + f.named.words.size() : at);
    }
    if (!rest.empty()) made.push_back(Segment::text(rest));
    return made;
}

}  // namespace korvel::app
