// The "linear-phase" plugin as a library the daemon installs in its plugin folder.

#include "plugins/linear-phase/linear_phase.h"

KORVEL_PLUGIN_EXPORT(korvel_linear_phase::LinearPhase)
