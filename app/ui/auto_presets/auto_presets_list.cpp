/*
 * Turns the stored rules, the record of played tracks and typed text into the rows and search
 * results shown to the user. Rules become rows by looking each key up in a name table built from
 * typed names and played tracks, then sorting the named ones first. Searching takes two steps: an
 * index is built once from the played tracks with its names already folded, and each query is
 * folded the same way and matched against it. Typed text can also become candidates of its own,
 * whose keys carry a name prefix instead of coming from a played track. Scope and key together
 * identify an entry throughout.
 */
#include "app/ui/auto_presets/auto_presets_list.h"

#include <algorithm>
#include <set>

#include "app/client/app_message.h"
#include "app/wire/name_keys.h"

namespace korvel::app::ui::AutoPresetsList {

namespace {

std::string tr(const std::string& english) { return localized(english); }

// Strips ASCII white space from both ends only; text made of nothing else gives an empty string.
std::string trimmed(const std::string& t) {
    const auto first = t.find_first_not_of(" \t\n\r\f\v");
    if (first == std::string::npos) return {};
    const auto last = t.find_last_not_of(" \t\n\r\f\v");
    return t.substr(first, last - first + 1);
}

// Searching backwards from position 0 can match only at the start, so the rest of the text is
// never scanned.
bool startsWith(const std::string& text, std::string_view prefix) { return text.rfind(prefix, 0) == 0; }

// Marks a key made from a name. typedNames() puts it in front, and rows() and Index cut it off
// again to get a readable name, so all three must agree on it.
constexpr std::string_view namePrefix = "name:";

}  // namespace

// Not translated, unlike kind(): the word becomes part of identity(), which must not change with
// the language.
std::string scopeWord(ContextScope scope) {
    switch (scope) {
        case ContextScope::album: return "album";
        case ContextScope::artist: return "artist";
        case ContextScope::track: break;
    }
    return "track";
}

// The scope keeps equal keys apart: key "name:x" gives one identity as an album and another as an
// artist. The control character between them is unlikely to occur in a key.
std::string identity(ContextScope scope, const std::string& key) { return scopeWord(scope) + "\x1f" + key; }

// The typed names are copied in first and try_emplace never overwrites, so a typed name wins over
// a played one, and among played rows the earliest in the list wins.
Names::Names(const std::vector<SeenTrack>& seen, const Typed& typed) : names_(typed) {
    auto add = [&](ContextScope scope, const std::optional<std::string>& key, const std::optional<std::string>& name) {
        if (!key || !name || name->empty()) return;
        names_[scope].try_emplace(*key, *name);
    };
    for (const SeenTrack& row : seen) {
        add(ContextScope::track, row.track, row.title);
        add(ContextScope::album, row.album, row.albumName);
        add(ContextScope::artist, row.artist, row.artistName);
    }
}

std::optional<std::string> Names::operator()(ContextScope scope, const std::string& key) const {
    auto s = names_.find(scope);
    if (s == names_.end()) return std::nullopt;
    auto k = s->second.find(key);
    if (k == s->second.end()) return std::nullopt;
    return k->second;
}

// Judged by the part before the first colon, or the whole key if it has none: "tidal:123" gives
// "tidal". A key starting with the name prefix ends up as other.
Service service(const std::string& key) {
    const std::string head = key.substr(0, key.find(':'));
    if (startsWith(head, "apple")) return Service::appleMusic;
    if (startsWith(head, "tidal")) return Service::tidal;
    if (head == "music") return Service::musicLibrary;
    return Service::other;
}

std::string kind(ContextScope scope) {
    switch (scope) {
        case ContextScope::album: return tr("Album");
        case ContextScope::artist: return tr("Artist");
        case ContextScope::track: break;
    }
    return tr("Track");
}

std::string byName(ContextScope scope) {
    switch (scope) {
        case ContextScope::album: return tr("Album \u00b7 matched by name, may match others");
        case ContextScope::artist: return tr("Artist \u00b7 matched by name, may match others");
        case ContextScope::track: break;
    }
    return tr("Track \u00b7 matched by name, may match others");
}

std::string unknown(ContextScope scope, Service service) {
    switch (scope) {
        case ContextScope::track:
            switch (service) {
                case Service::appleMusic: return tr("An Apple Music track");
                case Service::tidal: return tr("A TIDAL track");
                case Service::musicLibrary: return tr("A track in the Music app");
                case Service::other: return tr("A track");
            }
            break;
        case ContextScope::album:
            if (service == Service::appleMusic) return tr("An Apple Music album");
            if (service == Service::tidal) return tr("A TIDAL album");
            return tr("An album");
        case ContextScope::artist:
            if (service == Service::appleMusic) return tr("An Apple Music artist");
            if (service == Service::tidal) return tr("A TIDAL artist");
            return tr("An artist");
    }
    return tr("A track");
}

std::vector<Row> rows(const ContextEQSettings& rules, const PresetList& presets, const std::vector<SeenTrack>& seen,
                      const Typed& typed) {
    const Names names(seen, typed);
    std::vector<Row> out;
    for (ContextScope scope : allContextScopes) {
        // The loop below holds references into this copy, so it has to outlive the loop.
        ContextEQSettings copy = rules;
        for (const auto& [key, preset] : scopeMap(copy, scope)) {
            Row row{scope, key, preset, std::nullopt, {}};
            // A rule whose preset is no longer in the list still gets its row, with presetName
            // left unset.
            if (const Preset* p = presets.find(preset)) row.presetName = p->name;
            const std::optional<std::string> name = names(scope, key);
            // A name key always has something to show: without a known name, "name:abba" is titled
            // "abba".
            if (startsWith(key, namePrefix)) {
                row.label = {name.value_or(key.substr(namePrefix.size())), byName(scope), true};
            } else if (name) {
                row.label = {*name, kind(scope), true};
            } else {
                row.label = {unknown(scope, service(key)),
                             tr("Not played on this computer, so its name isn't known here"), false};
            }
            out.push_back(std::move(row));
        }
    }
    // Named rows come first, by folded title. Unnamed rows skip the title, which is only a generic
    // phrase, and go by scope and key. Equal titles fall back to the same two, so the order does
    // not depend on how the rows were gathered.
    std::stable_sort(out.begin(), out.end(), [](const Row& a, const Row& b) {
        if (a.label.named != b.label.named) return a.label.named;
        if (a.label.named) {
            const std::string fa = NameKeys::fold(a.label.title), fb = NameKeys::fold(b.label.title);
            if (fa != fb) return fa < fb;
        }
        if (a.scope != b.scope) return a.scope < b.scope;
        return a.key < b.key;
    });
    return out;
}

// For entries from the played record only artists count here; an album or track with a name key
// does not, and kind() shows its artist instead.
bool Found::byName() const { return typed || (scope == ContextScope::artist && startsWith(key, namePrefix)); }

std::string Found::kind() const {
    if (typed) return tr("Matched by name. May match others with this name.");
    switch (scope) {
        case ContextScope::track: return artist ? tr("Track \u00b7") + " " + *artist : AutoPresetsList::kind(scope);
        case ContextScope::album: return artist ? tr("Album \u00b7") + " " + *artist : AutoPresetsList::kind(scope);
        case ContextScope::artist: break;
    }
    return byName() ? tr("Artist \u00b7 matched by name") : tr("Artist");
}

std::string Found::use(ContextScope scope, const std::string& name) {
    std::string tail;
    switch (scope) {
        case ContextScope::track: tail = tr(" as a track name"); break;
        case ContextScope::album: tail = tr(" as an album name"); break;
        case ContextScope::artist: tail = tr(" as an artist name"); break;
    }
    return tr("Use") + " \"" + name + "\"" + tail;
}

Index::Index(const std::vector<SeenTrack>& seen) {
    std::set<std::string> taken;
    auto add = [&](std::size_t group, Found found) {
        // The first row with an identity supplies its name and artist; later plays of the same
        // item are dropped.
        if (!taken.insert(found.id()).second) return;
        // Folded before found is moved from on the next line, and kept so that search() need not
        // fold every name for each query.
        std::string folded = NameKeys::fold(found.name);
        groups[group].push_back({std::move(found), std::move(folded)});
    };
    for (const SeenTrack& row : seen) {
        std::optional<std::string> artistName;
        if (row.artistName && !row.artistName->empty()) artistName = row.artistName;
        // A compilation's artist is not offered as a result and is left off its album, but its
        // tracks still show theirs. An unset flag counts as no compilation.
        const bool compilation = row.compilation.value_or(false);
        if (!compilation && row.artist) {
            // Without an artist name, a name key supplies one; any other key leaves it empty and
            // the artist is skipped.
            std::string name = artistName.value_or(
                startsWith(*row.artist, namePrefix) ? row.artist->substr(namePrefix.size()) : std::string());
            if (!name.empty()) add(0, {ContextScope::artist, *row.artist, name, std::nullopt, false});
        }
        if (row.album && row.albumName && !row.albumName->empty())
            add(1, {ContextScope::album, *row.album, *row.albumName, compilation ? std::nullopt : artistName, false});
        if (row.track && !row.title.empty()) add(2, {ContextScope::track, *row.track, row.title, artistName, false});
    }
}

std::vector<Found> search(const std::string& text, const Index& index) {
    const std::string query = NameKeys::fold(trimmed(text));
    std::vector<Found> out;
    if (query.empty()) return out;
    for (const auto& group : index.groups) {
        // Cannot wrap below zero: the loop ends as soon as the limit is reached. Earlier groups
        // take their places first, so many matching artists can leave none for albums or tracks.
        const std::size_t room = searchLimit - out.size();
        std::vector<Found> prefix, inside;
        for (const auto& entry : group) {
            // Matches at the start of a name go before those inside it, so the scan may stop early
            // only once the former fill the room; a full list of inside matches can still be
            // displaced.
            if (prefix.size() >= room) break;
            const std::size_t at = entry.folded.find(query);
            if (at == std::string::npos) continue;
            if (at == 0)
                prefix.push_back(entry.found);
            else if (inside.size() < room)
                inside.push_back(entry.found);
        }
        out.insert(out.end(), prefix.begin(), prefix.end());
        out.insert(out.end(), inside.begin(), inside.end());
        if (out.size() >= searchLimit) break;
    }
    // A group can add more than its room: with 5 places left, 3 prefix and 5 inside matches make
    // 8, and the last 3 inside ones are cut here.
    if (out.size() > searchLimit) out.resize(searchLimit);
    return out;
}

std::vector<Found> typedNames(const std::string& text) {
    const std::string name = trimmed(text);
    std::vector<Found> out;
    for (ContextScope scope : {ContextScope::artist, ContextScope::album, ContextScope::track}) {
        // Normalized separately for each scope, so the same text can give different keys, or none
        // for a scope where nothing remains. The row still shows the text as typed, only trimmed.
        const std::string n = NameKeys::normalize(text, scope);
        if (n.empty()) continue;
        out.push_back({scope, std::string(namePrefix) + n, name, std::nullopt, true});
    }
    return out;
}

}  // namespace korvel::app::ui::AutoPresetsList
