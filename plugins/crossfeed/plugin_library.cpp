// The "crossfeed" plugin as a library the daemon installs in its plugin folder.

#include "plugins/crossfeed/crossfeed.h"

KORVEL_PLUGIN_EXPORT(korvel_crossfeed::Crossfeed)
