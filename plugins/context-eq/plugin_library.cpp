// The "context-eq" plugin as a library the daemon installs in its plugin folder.

#include "plugins/context-eq/context_eq.h"

KORVEL_PLUGIN_EXPORT(korvel_context_eq::ContextEq)
