#pragma once
// The application's own windows in place of the kept windows' plain shells: the editor (the
// panel's sound cards, faders, advice and level row inside it), Manage Presets, Auto Presets,
// Measure Room and the settings. Main thread only.

#include <functional>
#include <memory>

#include "app/desktop/kept_windows.h"
#include "app/runtime/executor.h"

namespace korvel::app {

class Defaults;
struct PanelSource;

// `panel` gives the panel's source, asked for as each of the editor's parts is made;
// `defaults` are the user's, which the settings window reads and writes.
KeptWindows::Makers appWindowMakers(Executor& main, std::function<PanelSource()> panel, std::shared_ptr<Defaults> defaults);

}  // namespace korvel::app
