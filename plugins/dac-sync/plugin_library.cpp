// The "dac-sync" plugin as a library the daemon installs in its plugin folder.

#include "plugins/dac-sync/dac_sync.h"

KORVEL_PLUGIN_EXPORT(korvel_dac_sync::DacSync)
