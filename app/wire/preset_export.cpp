/*
 * Decides whether an export may go ahead and under which name. A press on a preset that is still
 * being saved queues in PressedWaits, which resumes it with a record of the stored copy and the
 * store's counts. Once the requests are back, stillPressed checks that record against the store's
 * present state, and judge turns its answer and the outcomes into an offer, an error or a message.
 */
#include "app/wire/preset_export.h"

#include <algorithm>
#include <set>

#include "app/client/app_message.h"
#include "app/json/coding.h"

namespace korvel::app {

std::string_view rawValue(ExportFormat format) {
    switch (format) {
    case ExportFormat::apo: return "apo";
    case ExportFormat::graphiceq: return "graphiceq";
    case ExportFormat::korvel: return "korvel";
    }
    return {};
}

std::string_view fileSuffix(ExportFormat format) {
    switch (format) {
    case ExportFormat::apo: return " ParametricEQ.txt";
    case ExportFormat::graphiceq: return " GraphicEQ.txt";
    case ExportFormat::korvel: return ".korvel";
    }
    return {};
}

std::string_view panelTitle(ExportFormat format) {
    switch (format) {
    case ExportFormat::apo: return "Equalizer APO / AutoEq (ParametricEQ.txt)";
    case ExportFormat::graphiceq: return "Wavelet GraphicEQ (GraphicEQ.txt)";
    case ExportFormat::korvel: return "korvel Preset (.korvel)";
    }
    return {};
}

bool matchesStored(const Preset& stored, const Preset& pressed) {
    // With auto preamp on one side only, the plain comparison below already fails on autoPreamp
    // itself.
    if (stored.autoPreamp && pressed.autoPreamp) {
        Preset compared = stored;
        compared.global = pressed.global;
        return compared == pressed;
    }
    return stored == pressed;
}

bool stillPressed(const PressedExport& pressed, const PressedNow& now) {
    if (now.sends != pressed.sends || now.changes != pressed.changes || now.deleting) return false;
    if (!now.list) return false;
    // The first entry with the id settles it; it is held against the stored copy of that moment,
    // not the preset as pressed.
    for (const Preset& p : *now.list)
        if (p.id == pressed.preset.id) return matchesStored(p, pressed.stored);
    return false;
}

void PressedWaits::wait(Preset preset, Done done) {
    waits_.push_back({std::move(preset), std::move(done)});
}

// Waits are picked by full equality, `global` included even under auto preamp, which idle() leaves
// out of account.
void PressedWaits::saved(const Preset& preset, const std::optional<Preset>& stored, const Record& record) {
    std::vector<Wait> resumed;
    std::erase_if(waits_, [&](Wait& w) {
        if (!(w.preset == preset)) return false;
        resumed.push_back(std::move(w));
        return true;
    });
    // Resumed after the queue is settled: a continuation may queue a new wait.
    for (Wait& w : resumed) w.done(stored ? PressedSave::landed(record(w.preset, *stored)) : PressedSave::failed());
}

void PressedWaits::idle(const PresetList& list, const Record& record) {
    // The queue is emptied before a continuation runs, so a wait queued from inside one stays for
    // a later call.
    std::vector<Wait> resumed = std::move(waits_);
    waits_.clear();
    for (Wait& w : resumed) {
        // Used here as a plain lookup by id; the preset need not be playing.
        const Preset* listed = playingPreset(list, w.preset.id);
        if (listed && matchesStored(*listed, w.preset))
            w.done(PressedSave::landed(record(w.preset, *listed)));
        else
            w.done(PressedSave::never());
    }
}

std::string exportBaseName(ExportFormat format, const std::string& filename) {
    std::string_view suffix = fileSuffix(format);
    // For apo, "Rock ParametricEQ.txt" gives "Rock"; "Rock.v2.txt" lacks the suffix and loses only
    // its last extension, giving "Rock.v2".
    if (filename.ends_with(suffix)) return filename.substr(0, filename.size() - suffix.size());
    auto dot = filename.rfind('.');
    return dot == std::string::npos ? filename : filename.substr(0, dot);
}

ChoicesVerdict judge(const ExportChoices& choices, bool stillPressed) {
    std::set<std::string> names;
    std::exception_ptr firstError;
    for (std::size_t i = 0; i < choices.exports.size(); ++i) {
        // The format comes from the position, so outcomes must stand in allExportFormats order or
        // the wrong suffix is cut.
        if (const auto* e = std::get_if<PresetExport>(&choices.exports[i]))
            names.insert(exportBaseName(allExportFormats[i], e->filename));
        else if (!firstError)
            firstError = std::get<std::exception_ptr>(choices.exports[i]);
    }
    // Errors surface only when nothing succeeded; beside one success they are dropped.
    if (names.empty()) return {false, firstError, std::nullopt};
    if (names.size() > 1 || !stillPressed) return {false, nullptr, std::string(rawValue(AppText::presetChangedDuringExport))};
    return {true, nullptr, std::nullopt};
}

// 5 before and 3 after count as 2 removed; 3 before and 5 after count as 0, not -2.
DeleteCleanup DeleteCleanup::counted(std::int64_t before, std::int64_t after) {
    return {std::max<std::int64_t>(0, before - after), false, false};
}

}  // namespace korvel::app

namespace korvel::app::json {

template struct RecordCoding<PresetExport>;

}  // namespace korvel::app::json
