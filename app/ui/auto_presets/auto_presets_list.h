#pragma once
// What the Auto Presets window lists, apart from drawing: a rule of the "context-eq"
// settings as a row with a readable name (from names typed in this window, else the most
// recent name in the record of music seen playing, else words for the kind of music and
// its service), the rows' order (named first, by title, then by scope and key), and the
// search over the record of music seen playing that the add sheet offers, with the
// candidates that use the typed text itself as a name. Every identity is the scope's
// word, U+001F and the identity key. Main thread only.

#include <array>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/store/seen_music.h"
#include "app/wire/context.h"
#include "app/wire/preset_list.h"

namespace korvel::app::ui::AutoPresetsList {

using Typed = std::map<ContextScope, std::map<std::string, std::string>>;

std::string scopeWord(ContextScope scope);
// The scope's word, U+001F and the key.
std::string identity(ContextScope scope, const std::string& key);

struct Label {
    std::string title;
    std::string detail;
    bool named = false;  // the title is the item's own name
    bool operator==(const Label&) const = default;
};

struct Row {
    ContextScope scope = ContextScope::track;
    std::string key;
    std::string preset;
    std::optional<std::string> presetName;  // none when no listed preset has the id
    Label label;
    std::string id() const { return identity(scope, key); }
    bool operator==(const Row&) const = default;
};

struct Found {
    ContextScope scope = ContextScope::track;
    std::string key;
    std::string name;
    std::optional<std::string> artist;
    bool typed = false;  // made from typed text
    std::string id() const { return identity(scope, key); }
    bool byName() const;
    // The detail line under the candidate.
    std::string kind() const;
    // The title of a typed candidate: Use "name" as a … name.
    static std::string use(ContextScope scope, const std::string& name);
    bool operator==(const Found&) const = default;
};

// The names known for keys: typed ones first, then the most recent from the record.
class Names {
public:
    Names(const std::vector<SeenTrack>& seen, const Typed& typed);
    std::optional<std::string> operator()(ContextScope scope, const std::string& key) const;

private:
    Typed names_;
};

enum class Service { appleMusic, tidal, musicLibrary, other };
Service service(const std::string& key);
std::string kind(ContextScope scope);
std::string byName(ContextScope scope);
std::string unknown(ContextScope scope, Service service);

std::vector<Row> rows(const ContextEQSettings& rules, const PresetList& presets,
                      const std::vector<SeenTrack>& seen, const Typed& typed);

// The candidates of the record, in groups of artists, albums and tracks, each entry with
// its name folded for matching; a key's first (most recent) occurrence wins.
struct Index {
    struct Entry {
        Found found;
        std::string folded;
        bool operator==(const Entry&) const = default;
    };
    std::array<std::vector<Entry>, 3> groups;
    explicit Index(const std::vector<SeenTrack>& seen = {});
};

inline constexpr std::size_t searchLimit = 8;
// At most 8 candidates: artists, then albums, then tracks, each kind's names that begin
// with the text before those that only contain it.
std::vector<Found> search(const std::string& text, const Index& index);
// Up to three candidates (artist, album, track) that match the typed text by name.
std::vector<Found> typedNames(const std::string& text);

}  // namespace korvel::app::ui::AutoPresetsList
