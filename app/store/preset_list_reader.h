#pragma once
// `PresetListReader`: reads the daemon's preset lists (of "presets" events and of GET
// /presets) into lists that keep the rows of the list the store shows, and says what each
// changed of it, so that the main thread takes up a list in proportion to what changed. The
// reading and the comparing run on whichever thread reads (the lists' decoding thread); the
// store tells the reader, on the main thread, each list it shows. A long list keeps the text
// of each of its presets: in the next one, a preset whose text is the same takes the row it
// was read into without being decoded again, so a list of 10,000 presets with one changed
// decodes one.

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "app/wire/preset_list.h"

namespace korvel::app {

// A list read, what it changed of `base`, and `base`: the list shown when it was read.
struct ReadPresetList {
    PresetList list;
    PresetListChange change;
    PresetList base;
    // What the list changed of `shown`, the list shown now: the change read when nothing
    // was shown since, else compared afresh (rows the two share are not looked into).
    // Main thread.
    PresetListChange changeFrom(const PresetList& shown);
};

class PresetListReader {
public:
    // Main thread: the store shows `list` now.
    void shown(const PresetList& list);
    // Any thread: the list of `text` (throws `json::CodingError` when it does not decode),
    // and the same for a list decoded already.
    ReadPresetList read(const std::string& text) const;
    ReadPresetList compared(std::vector<Preset> presets) const;

private:
    // The last long list read: its text, and by the hash of each of its items' text, that
    // text and the row it was read into.
    struct Encoded {
        std::string text;
        std::unordered_map<std::size_t, std::pair<std::string_view, PresetRow>> items;  // views into `text`
    };
    // The presets of `items` read on up to four threads, an item whose text `last` holds
    // taking its row undecoded; `hashes` gets each item's hash. None when any item does
    // not read.
    static std::optional<std::vector<PresetRow>> readItems(const std::vector<std::string_view>& items,
                                                           const Encoded* last, std::vector<std::size_t>& hashes);
    ReadPresetList comparedList(PresetList list) const;

    mutable std::mutex lock_;
    PresetList shown_;                                // guarded by lock_
    mutable std::shared_ptr<const Encoded> encoded_;  // guarded by lock_
};

}  // namespace korvel::app
