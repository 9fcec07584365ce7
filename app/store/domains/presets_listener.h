#pragma once
// `PresetsListener`: what the presets announce of a switch and of a deletion, for the one
// that edits the draft: the presets never reach into the editing, they only say what
// changed. The editing, which holds the presets, listens. Main thread only.

#include <string>

#include "app/wire/preset.h"

namespace korvel::app {

class PresetsListener {
public:
    // A switch to a preset of `kind` begins; `backToLast`: it is the kind's last selected
    // preset, the one whose undo history survives a switch.
    virtual void switchBegins(Kind kind, bool backToLast) = 0;
    // The switch's bookkeeping is done: the previous draft and the count are set.
    virtual void switchMade() = 0;
    // Another preset shows as the draft, in a session of its own.
    virtual void shown() = 0;
    // The preset `id` of `kind` is deleted; `wasLast`: it was the kind's last selection.
    virtual void deleted(Kind kind, const std::string& id, bool wasLast) = 0;

protected:
    ~PresetsListener() = default;
};

}  // namespace korvel::app
