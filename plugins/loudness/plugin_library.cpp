// The "loudness" plugin as a library the daemon installs in its plugin folder.

#include "plugins/loudness/loudness.h"

KORVEL_PLUGIN_EXPORT(korvel_loudness::Loudness)
