#pragma once
// `PresetFiles`: preset files as the presets domain reads and writes them: importing a filter
// text or a korvel preset from the clipboard or a file (the daemon reads it; the preset it
// answers with is adopted and selected), and exporting the preset on screen in the daemon's
// three formats, only once the daemon holds exactly what the user sees. Main thread only.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "app/runtime/task.h"
#include "app/store/store_shared.h"
#include "app/usage/analytics.h"
#include "app/wire/preset.h"
#include "app/wire/preset_export.h"

namespace korvel::app {

class RunningDeletions;

class EditingDomain;
class Pasteboard;
class PresetsDomain;

class PresetFiles {
public:
    // What the files read of the rest of the store: the merge's revisions of the newest
    // state and list read, and where presets are imported from (none: nowhere).
    struct Around {
        const std::int64_t& stateRevision;
        const std::int64_t& listRevision;
        std::function<Pasteboard*()> pasteboard;
        // The deletions under way: a preset being deleted is not exported.
        const RunningDeletions& deletions;
    };
    PresetFiles(StoreShared& shared, PresetsDomain& presets, EditingDomain& editing, Around around);
    PresetFiles(const PresetFiles&) = delete;
    PresetFiles& operator=(const PresetFiles&) = delete;

    // Importing: the clipboard's text or a file (asking first when unsaved edits would be
    // left behind); the daemon's preset is adopted and selected. Failures are shown.
    static constexpr std::size_t maxFilterFile = 256 * 1024;
    void importClipboard();
    void importFileAsked(std::filesystem::path file);
    Task<void> importClipboardNow();
    // Imports the file; the failure shown as the store's error (and logged), none when the
    // import went in.
    Task<std::optional<AppMessage>> importFile(std::filesystem::path file);
    // POST `route` with `body`; the preset it answers with becomes the selection unless a
    // newer state or list overtook it (then none).
    Task<std::optional<Preset>> adoptImport(std::string route, std::map<std::string, std::string> body,
                                            AnalyticsPresetSource source);
    // Asks korveld to play the preset an import adopted (none: nothing to do).
    void selectImported(const std::optional<Preset>& adopted);
    // Exporting: the three formats of the preset once the daemon holds exactly it (none, and
    // the failure shown, otherwise), and the chosen one written whole to `to`.
    Task<std::optional<ExportChoices>> exportChoices(std::optional<Preset> preset);
    bool writeExport(const ExportChoices& choices, ExportFormat format, const std::filesystem::path& to);
    // A file name proposed by the daemon, made safe: no "/" or NUL, no leading dots.
    static std::string safeFileName(const std::string& proposed);

private:
    // Saves the preset for its export and answers it once the daemon holds exactly it.
    Task<PressedExport> saveForExport(std::optional<Preset> preset);
    std::optional<PressedExport> listedExport(const Preset& preset);
    bool stillPressed(const PressedExport& pressed);

    StoreShared& shared_;
    PresetsDomain& presets_;
    EditingDomain& editing_;
    Around around_;
};

}  // namespace korvel::app
