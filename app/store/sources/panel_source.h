#pragma once
// `PanelSource`: what the menu-bar panel and its status item read of the store and the
// commands they send, with the sources of the panel's pages. Made by the store; once the
// store is gone every read answers nothing and every command does nothing. Reads are
// observed (see `PresetsSource`). Main thread only.

#include <functional>
#include <memory>
#include <string>

#include "app/store/sources/presets_source.h"
#include "app/store/sources/sound_source.h"

namespace korvel::app {

class Defaults;
struct Analytics;

struct PanelSource {
    // Reads: the switch, and whether the menu-bar icon shows clipping.
    std::function<bool()> enabled;
    std::function<bool()> menuBarClipping;
    // The panel's one line while it has no content of its own: how the engine is doing.
    std::function<std::string()> statusLine;
    // Where panel usage is reported, and the user's defaults (none: not kept).
    std::shared_ptr<Analytics> analytics;
    std::shared_ptr<Defaults> defaults;

    // Commands: the panel opened (its first frame) or closed; a close ends a band solo.
    std::function<void(bool open)> setOpen;

    // The panel's pages.
    PresetsSource presets;
    SoundSource sound;
};

}  // namespace korvel::app
