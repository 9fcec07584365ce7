#pragma once
// `DiagnosticsExport`: the one diagnostics export of the application, started from the
// status menu, the settings' About tab or the panel's engine-not-running view. One
// export at a time: it asks where to save the zip, then writes it while the buttons show
// that it is busy, and shows the finished zip or logs why it failed. Main thread only.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include <QUrl>

#include "app/client/zov_client.h"
#include "app/runtime/executor.h"
#include "app/runtime/observed.h"
#include "app/runtime/task.h"
#include "app/system/live_effects.h"

namespace korvel::app {

class DiagnosticsExport {
public:
    using Path = std::filesystem::path;

    static DiagnosticsExport& shared();
    DiagnosticsExport();

    // An export is being written; the buttons are busy.
    Observed<bool> exporting{false};
    // Asks the user where to save (none: cancelled). The desktop sets its file dialog.
    std::function<std::optional<Path>()> choose = [] { return std::optional<Path>(); };
    // Writes the export to the destination; until the application sets its own, with
    // no logs folder and the inert effects table.
    std::function<Task<void>(Path)> write;
    // An export was started and has not finished (from the question on).
    bool reserved = false;

    // Starts an export unless one is under way.
    void start(Executor& main);

    // One export made from the live system: the daemon's answers through a client of
    // its own (5 s a request), the logs folder, the programs and the zip of `live`,
    // gathered in the temporary folder (or `scratch`).
    // On success `reveal` shows the zip; a failure is logged, never shown.
    static Task<void> exportTo(Path destination, std::optional<Path> logs, LiveEffects live,
                               std::function<void(const Path&)> reveal, QUrl base = ZovClient::defaultBase(),
                               std::optional<Path> scratch = std::nullopt);

private:
    std::vector<Job> running_;
};

}  // namespace korvel::app
