// The "widener" plugin as a library the daemon installs in its plugin folder.

#include "plugins/widener/widener.h"

KORVEL_PLUGIN_EXPORT(korvel_widener::Widener)
