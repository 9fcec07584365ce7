#pragma once
// Opening the downloaded plugins at start, before the daemon is published.

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "zov/plugins/installed.h"
#include "zov/plugins/trial.h"
#include "zov/services/daemon.h"

namespace zov::startup {

struct Downloaded {
    std::vector<InstalledPlugin> records;   // every installed plugin
    std::vector<InstalledPlugin> held_off;  // waiting for Try again
    // Why a held-off plugin could not be opened, by id; none for one the user holds off.
    std::map<std::string, std::string> reasons;
    std::vector<PluginHandle> opened;       // in record order
};

// Installs the plugin libraries of the bundled folder into the plugin folder, logging
// "zov: installed the bundled plugins <ids>" and each problem as "zov: bundled plugins: ...".
void install_bundled(Daemon& daemon, const std::filesystem::path& bundled);

// Reads the records, cleans the plugin folder, holds off and opens, all loads at once
// and each off this thread; a plugin that could not be opened, or whose load (the
// library's own start-up and its create entry) took longer than the pacing's plugin
// load in all, is held off with its reason until Try again (for this run only), and
// logged as "zov: plugin <id>: <reason>".
Downloaded open_downloaded(Daemon& daemon);
// Hands the records and the held-off plugins to engine control once it exists.
void keep_downloaded(Daemon& daemon, Downloaded downloaded);

}  // namespace zov::startup
