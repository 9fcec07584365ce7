// The "convolver" plugin as a library the daemon installs in its plugin folder.

#include "plugins/convolver/convolver.h"

KORVEL_PLUGIN_EXPORT(korvel_convolver::Convolver)
