/*
 * Runs one diagnostics export at a time as a coroutine on the caller's executor. `start` takes the
 * reservation, asks for a destination and spawns `write`, which by default calls `exportTo` with
 * inert effects. `exportTo` fills a `Diagnostics` from its arguments and awaits its writing, then
 * reveals the zip or logs the failure.
 */
#include "app/diagnostics/diagnostics_export.h"

#include <QCoreApplication>

#include "app/diagnostics/diagnostics.h"
#include "app/supervisor/port_holder.h"
#include "app/support/log.h"

namespace korvel::app {

DiagnosticsExport& DiagnosticsExport::shared() {
    static auto* shared = new DiagnosticsExport();
    return *shared;
}

DiagnosticsExport::DiagnosticsExport() {
    write = [](Path destination) { return exportTo(std::move(destination), std::nullopt, LiveEffects::inert(), nullptr); };
}

void DiagnosticsExport::start(Executor& main) {
    if (reserved) return;
    // Taken before `choose()` runs, so a second start arriving while the question is still open
    // returns at once.
    reserved = true;
    auto destination = choose();
    if (!destination) {
        reserved = false;
        return;
    }
    exporting.set(true);
    // Captures nothing: `self` and `to` are parameters, so they are copied into the coroutine's
    // frame and outlive this closure, which ends with `start`.
    auto run = [](DiagnosticsExport* self, Path to) -> Task<void> {
        try {
            co_await self->write(to);
        } catch (...) {
            // `write` logs its own failures; nothing else may keep the buttons busy.
        }
        self->reserved = false;
        self->exporting.set(false);
    };
    // Finished jobs are dropped only here, so the last one stays in the list until the next export
    // starts.
    std::erase_if(running_, [](const Job& job) { return job.done(); });
    running_.push_back(spawn(main, run(this, *destination)));
}

Task<void> DiagnosticsExport::exportTo(Path destination, std::optional<Path> logs, LiveEffects live,
                                       std::function<void(const Path&)> reveal, QUrl base,
                                       std::optional<Path> scratch) {
    Diagnostics diagnostics;
    diagnostics.client.base = std::move(base);
    if (scratch) diagnostics.scratchRoot = *scratch;
    diagnostics.client.timeout = std::chrono::seconds(5);
    diagnostics.client.hold = std::make_shared<EngineHold>();
    diagnostics.logs = std::move(logs);
    diagnostics.run = [live](std::string program, std::vector<std::string> arguments) {
        return live.programOutput(std::move(program), std::move(arguments));
    };
    diagnostics.zip = [live](const Path& folder, const Path& to) { live.zipFolder(folder, to); };
    diagnostics.appVersion = QCoreApplication::applicationVersion().toStdString();
    diagnostics.build = KorvelBuild::app();
    diagnostics.korvelBuild = KorvelBuild::app();
    std::optional<std::string> failure;
    try {
        co_await diagnostics.write(destination, std::chrono::system_clock::now());
    } catch (const Cancelled&) {
        // Cancellation passes to the caller without being logged as a failed export.
        throw;
    } catch (const std::exception& error) {
        failure = error.what();
    }
    if (failure) {
        appLog("korvel: diagnostics export failed: " + *failure);
        co_return;
    }
    if (reveal) reveal(destination);
}

}  // namespace korvel::app
