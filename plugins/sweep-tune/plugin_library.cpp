// The "sweep-tune" plugin as a library the daemon installs in its plugin folder.

#include "plugins/sweep-tune/sweep_tune.h"

KORVEL_PLUGIN_EXPORT(korvel_sweep_tune::SweepTune)
