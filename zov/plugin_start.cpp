// The downloaded plugins at start: the plugin folder is tidied for the installed
// records, the plugins the user has to try again are held off (every one in safe
// mode, which is remembered in the store), and the others are tried in child processes
// and then opened, each under a time limit; those that fail or overrun are held off
// with their reason.

#include "zov/plugin_start.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <variant>

#include "zov/engine/control.h"
#include "zov/plugins/bundled.h"
#include "zov/plugins/folder.h"
#include "zov/plugins/records.h"
#include "zov/plugins/trial.h"
#include "zov/support/log.h"
#include "zov/support/pacing.h"
#include "zov/support/threads.h"

namespace zov::startup {

void install_bundled(Daemon& daemon, const std::filesystem::path& bundled) {
    const plugins::Installation done = plugins::install_bundled(bundled, plugins::folder(daemon.data_folder));
    for (const std::string& problem : done.problems) log::line("zov: bundled plugins: " + problem);
    if (done.installed.empty()) return;
    std::string ids;
    for (const std::string& id : done.installed) ids += (ids.empty() ? "" : ", ") + id;
    log::line("zov: installed the bundled plugins " + ids);
}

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
    // Each plugin is first tried in a child process; one that fails there never loads
    // into the daemon.
    const std::vector<std::optional<std::string>> tried = plugins::try_loading(folder, opening, pacing().plugin_load);
    std::vector<InstalledPlugin> passed;
    for (std::size_t i = 0; i < opening.size(); ++i) {
        if (!tried[i]) {
            passed.push_back(opening[i]);
            continue;
        }
        log::plain("zov: plugin " + opening[i].id + ": " + *tried[i]);
        downloaded.held_off.push_back(opening[i]);
        downloaded.reasons[opening[i].id] = *tried[i];
    }
    opening = std::move(passed);
    // Each load on a thread of its own: a library that hangs in its start-up here after
    // all keeps only its own thread.
    using Opened = std::variant<PluginHandle, std::string>;
    struct Loads {
        std::mutex lock;
        std::condition_variable done_cv;
        std::vector<std::optional<Opened>> results;  // guarded by `lock`
        std::size_t done = 0;                        // guarded by `lock`
    };
    auto loads = std::make_shared<Loads>();
    loads->results.resize(opening.size());
    for (std::size_t i = 0; i < opening.size(); ++i) {
        auto record = opening[i];
        auto load = [loads, i, folder, record] {
            Opened opened = plugins::open(folder, record);
            std::lock_guard guard(loads->lock);
            loads->results[i] = std::move(opened);
            ++loads->done;
            loads->done_cv.notify_all();
        };
        try {
            threads::spawn_plain("plugin-load", load);
        } catch (const std::system_error& e) {
            std::lock_guard guard(loads->lock);
            loads->results[i] = Opened(std::in_place_index<1>, e.what());
            ++loads->done;
        }
    }
    std::vector<std::optional<Opened>> results;
    {
        std::unique_lock guard(loads->lock);
        loads->done_cv.wait_for(guard, pacing().plugin_load, [&] { return loads->done == opening.size(); });
        results = std::move(loads->results);
    }
    for (std::size_t i = 0; i < opening.size(); ++i) {
        const InstalledPlugin& record = opening[i];
        std::string reason;
        if (!results[i]) {
            reason = "it took longer than " + in_seconds(pacing().plugin_load) + " s to load";
        } else if (auto* error = std::get_if<std::string>(&*results[i])) {
            reason = *error;
        } else {
            downloaded.opened.push_back(std::get<PluginHandle>(std::move(*results[i])));
            continue;
        }
        log::plain("zov: plugin " + record.id + ": " + reason);
        downloaded.held_off.push_back(record);
        downloaded.reasons[record.id] = std::move(reason);
    }
    return downloaded;
}

void keep_downloaded(Daemon& daemon, Downloaded downloaded) {
    InstalledPlugins& installed = daemon.engine.control->installed();
    installed.set(std::move(downloaded.records));
    for (InstalledPlugin& record : downloaded.held_off) {
        auto reason = downloaded.reasons.find(record.id);
        installed.hold_off(std::move(record), reason != downloaded.reasons.end()
                                                  ? std::optional<std::string>(reason->second)
                                                  : std::nullopt);
    }
}

}  // namespace zov::startup
