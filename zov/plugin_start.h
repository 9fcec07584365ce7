#pragma once
// Opening the downloaded plugins at start, before the daemon is published.

#include <vector>

#include "zov/plugins/installed.h"
#include "zov/services/daemon.h"

namespace zov::startup {

struct Downloaded {
    std::vector<InstalledPlugin> records;   // every installed plugin
    std::vector<InstalledPlugin> held_off;  // waiting for Try again
    std::vector<PluginHandle> opened;       // in record order
};

// Reads the records, cleans the plugin folder, holds off and opens; failures are
// logged as "zov: plugin <id>: <reason>".
Downloaded open_downloaded(Daemon& daemon);
// Hands the records and the held-off plugins to engine control once it exists.
void keep_downloaded(Daemon& daemon, Downloaded downloaded);

}  // namespace zov::startup
