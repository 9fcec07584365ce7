#pragma once
// The records of exporting a preset to a file and of deleting presets. Only
// `PresetExport` and the format's raw value cross the wire (GET
// /presets/{id}/export?format=...); the rest is the store's bookkeeping.

#include <array>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/json/keys.h"
#include "app/wire/preset.h"
#include "app/wire/preset_list.h"

namespace korvel::app {

enum class ExportFormat { apo, graphiceq, korvel };
// Also the order in which exports are requested and offered.
inline constexpr std::array<ExportFormat, 3> allExportFormats = {ExportFormat::apo, ExportFormat::graphiceq,
                                                                 ExportFormat::korvel};
std::string_view rawValue(ExportFormat format);  // the "format" query value
std::string_view fileSuffix(ExportFormat format);
std::string_view panelTitle(ExportFormat format);  // the save panel's format list

// The daemon's export: the format it wrote, the file name it proposes, the whole text.
struct PresetExport {
    std::string format;
    std::string filename;
    std::string text;
    bool operator==(const PresetExport&) const = default;
};

// Whether the stored copy is the preset that was pressed: full equality, except that with
// auto preamp on both sides the daemon's `global` does not count.
bool matchesStored(const Preset& stored, const Preset& pressed);

// The preset the user asked to export, with the stored copy it matched and the store's
// counts of sends and list changes of its id at that moment.
struct PressedExport {
    Preset preset;
    Preset stored;
    std::int64_t sends = 0;
    std::int64_t changes = 0;
    bool operator==(const PressedExport&) const = default;
};

// What the store knows of one preset id now.
struct PressedNow {
    std::int64_t sends = 0;    // its count of sends (0 when it has none)
    std::int64_t changes = 0;  // its count of list changes (0 when it has none)
    bool deleting = false;     // a delete of the id runs
    const PresetList* list = nullptr;
};

// Whether nothing touched the pressed preset since: no send, no list change, no delete,
// and the list still holds a copy that matches `stored`.
bool stillPressed(const PressedExport& pressed, const PressedNow& now);

// The outcome handed to an export that waits for the store to save the pressed preset.
struct PressedSave {
    enum class Case { landed, failed, never };
    Case outcome = Case::never;
    std::optional<PressedExport> record;  // with `landed`

    static PressedSave landed(PressedExport r) { return {Case::landed, std::move(r)}; }
    static PressedSave failed() { return {Case::failed, std::nullopt}; }
    static PressedSave never() { return {Case::never, std::nullopt}; }
    bool operator==(const PressedSave&) const = default;
};


// The exports that wait for the store's saving, each resumed once.
class PressedWaits {
public:
    using Done = std::function<void(PressedSave)>;
    // Makes the record of a preset that is now stored, with the store's current counts.
    using Record = std::function<PressedExport(const Preset& pressed, const Preset& stored)>;

    void wait(Preset preset, Done done);
    // The saving of `preset` ended: the waits for exactly that preset resume, landed when
    // it was stored (as `stored`), failed when not; the others stay queued.
    void saved(const Preset& preset, const std::optional<Preset>& stored, const Record& record);
    // The store's saving went idle: every wait still queued resumes, landed when the
    // listed copy matches its preset, else never.
    void idle(const PresetList& list, const Record& record);
    std::size_t size() const { return waits_.size(); }

private:
    struct Wait {
        Preset preset;
        Done done;
    };
    std::vector<Wait> waits_;
};

// One export request's outcome: the export, or the error of its request.
using ExportOutcome = std::variant<PresetExport, std::exception_ptr>;

// What the save panel offers for one pressed preset: one outcome per format, in order.
struct ExportChoices {
    std::array<ExportOutcome, 3> exports;
    PressedExport pressed;
};

// The export's file name without its format's suffix, or else without its extension.
std::string exportBaseName(ExportFormat format, const std::string& filename);

// Whether the choices may be offered: something succeeded, every success has one base
// name, and the pressed preset is still what is stored. Otherwise what to show.
struct ChoicesVerdict {
    bool offered = false;
    std::exception_ptr error;          // every request failed: the first one's error
    std::optional<std::string> message;  // the choices went stale
};
ChoicesVerdict judge(const ExportChoices& choices, bool stillPressed);

// One line of the report after deleting several presets.
struct PresetDeletion {
    std::string id;
    std::string name;
    std::optional<std::string> kept;             // why it was not deleted
    std::optional<std::string> nowPlaying;       // the preset that plays in its place
    std::optional<std::string> correctedOutput;  // the output it corrected ("This output" unnamed)
    std::int64_t autoPresets = 0;                // auto-preset assignments gone with it
    bool unread = false;                         // deleted, but the state was not read again
    bool operator==(const PresetDeletion&) const = default;
};

inline constexpr std::string_view unnamedOutput = "This output";

// The result of deleting one preset.
struct DeleteCleanup {
    std::int64_t removed = 0;  // assignments gone: before minus after, never below 0
    bool unread = false;       // the state was not read again after the delete
    bool obsolete = false;     // the outcome was not applied (always with `unread`)
    bool operator==(const DeleteCleanup&) const = default;

    static DeleteCleanup counted(std::int64_t before, std::int64_t after);
    static DeleteCleanup notRead() { return {0, true, false}; }
    static DeleteCleanup stale() { return {0, true, true}; }
};

}  // namespace korvel::app

namespace korvel::app::json {

KORVEL_APP_KEYS(PresetExport, key("format", &T::format), key("filename", &T::filename), key("text", &T::text));

// Their readers and writers are compiled once, in preset_export.cpp.
extern template struct RecordCoding<PresetExport>;

}  // namespace korvel::app::json
