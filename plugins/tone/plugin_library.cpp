// The "tone" plugin as a library the daemon installs in its plugin folder.

#include "plugins/tone/tone.h"

KORVEL_PLUGIN_EXPORT(korvel_tone::Tone)
