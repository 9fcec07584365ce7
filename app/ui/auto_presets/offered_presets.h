#pragma once
// `OfferedPresets`: the items a window's add sheets offer in their "Use preset" pop-up, one
// a preset of the store's list, titled with its name and standing for its id, without an
// action. They are kept from one sheet to the next and follow the list in proportion to
// what changed; each sheet shows them derived with actions of its own, made for the
// chunks it reaches. The first are made off the main thread, from the list of the moment,
// while the first sheet is looked at; a window that goes while they are being made does not
// wait for them. Main thread only.

#include <optional>

#include "app/runtime/aside.h"
#include "app/wire/preset_list.h"
#include "app/ui/kit/popup/popup_entries.h"

namespace korvel::app::ui {

class OfferedPresets {
public:
    // Begins making the items of `presets` aside, when none are kept or being made.
    void prepare(const PresetList& presets);
    // The items of `presets`: the kept ones, their changed rows made again.
    const PopUpEntries& follow(const PresetList& presets);

private:
    std::optional<PresetList> list_;  // what `items_`, or the items being made, were made of
    PopUpEntries items_;
    Aside<PopUpEntries> ahead_;
};

}  // namespace korvel::app::ui
