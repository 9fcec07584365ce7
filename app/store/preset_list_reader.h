#pragma once
// `PresetListReader`: reads the daemon's preset lists (of "presets" events and of GET
// /presets) into lists that keep the rows of the list the store shows, and says what each
// changed of it, so that the main thread takes up a list in proportion to what changed. The
// reading and the comparing run on whichever thread reads (the lists' decoding thread); the
// store tells the reader, on the main thread, each list it shows.

#include <mutex>
#include <string>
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
    mutable std::mutex lock_;
    PresetList shown_;  // guarded by lock_
};

}  // namespace korvel::app
