// The downloaded plugins at start: the plugin folder is tidied for the installed
// records, the plugins the user has to try again are held off (every one in safe
// mode, which is remembered in the store), and the others are opened.

#include "zov/plugin_start.h"

#include "zov/engine/control.h"
#include "zov/plugins/folder.h"
#include "zov/plugins/records.h"
#include "zov/support/log.h"

namespace zov::startup {

Downloaded open_downloaded(Daemon& daemon) {
    Downloaded downloaded;
    const std::filesystem::path folder = plugins::folder(daemon.data_folder);
    auto read = plugins::read_records(folder);
    if (auto* error = std::get_if<std::string>(&read)) {
        // An unreadable list never gets copies removed: nothing is cleaned or opened.
        log::line("zov: the installed plugins: " + *error);
        return downloaded;
    }
    downloaded.records = std::get<std::vector<InstalledPlugin>>(std::move(read));
    plugins::clean(folder, downloaded.records);

    std::vector<InstalledPlugin> opening;
    {
        auto store = daemon.store.lock();
        for (const InstalledPlugin& record : downloaded.records) {
            if (daemon.safe_mode || store->hosting(record.id, "manual_retry")) downloaded.held_off.push_back(record);
            else opening.push_back(record);
        }
        if (daemon.safe_mode && !downloaded.held_off.empty()) {
            for (const InstalledPlugin& record : downloaded.held_off) store->set_hosting(record.id, "manual_retry", true);
            if (auto error = store->save(daemon.store.state_file)) log::line("zov: safe mode: saving plugins off: " + *error);
        }
    }
    std::vector<std::string> failures;
    for (const InstalledPlugin& record : opening) {
        auto opened = plugins::open(folder, record);
        if (auto* error = std::get_if<std::string>(&opened)) failures.push_back("plugin " + record.id + ": " + *error);
        else downloaded.opened.push_back(std::get<PluginHandle>(std::move(opened)));
    }
    for (const std::string& failure : failures) log::plain("zov: " + failure);
    return downloaded;
}

void keep_downloaded(Daemon& daemon, Downloaded downloaded) {
    InstalledPlugins& installed = daemon.engine.control->installed();
    installed.set(std::move(downloaded.records));
    for (InstalledPlugin& record : downloaded.held_off) installed.hold_off(std::move(record), std::nullopt);
}

}  // namespace zov::startup
