// Preset files: importing a filter text or a korvel preset from the clipboard or a file
// (the daemon reads it; the store adopts the preset it answers with), and exporting the
// preset on screen in the daemon's three formats, only once the daemon holds exactly what
// the user sees.
#include <filesystem>
#include <fstream>

#include <QSaveFile>
#include <QStringDecoder>

#include "app/store/domains/preset_files.h"

#include "app/store/domains/editing_domain.h"
#include "app/store/domains/presets_domain.h"

#include "app/client/path_segment.h"
#include "app/client/zov_error.h"
#include "app/store/domains/running_deletions.h"
#include "app/store/pasteboard.h"

namespace korvel::app {

namespace {

// An error the store finds itself, shown like the daemon's refusals.
ZovError refusal(const std::string& english, const std::vector<std::string>& values = {}) {
    AppMessage shown = AppMessage::filled(english, values);
    return ZovError(0, shown.english, std::nullopt, shown);
}

ZovError changedWhileExporting() { return refusal(std::string(rawValue(AppText::presetChangedDuringExport))); }

// The daemon refuses bodies over 1 MiB; the JSON around the text and its escapes take their
// share, so the clipboard's text is held well under it.
constexpr std::size_t maxClipboardText = 1024 * 1024 - 64 * 1024;

}  // namespace

PresetFiles::PresetFiles(StoreShared& shared, PresetsDomain& presets, EditingDomain& editing, Around around)
    : shared_(shared), presets_(presets), editing_(editing), around_(std::move(around)) {}

std::string PresetFiles::safeFileName(const std::string& proposed) {
    std::string name;
    for (char c : proposed) name += c == '/' || c == '\0' ? '_' : c;
    // No hidden file, no "." or "..".
    const auto first = name.find_first_not_of('.');
    name = first == std::string::npos ? std::string() : name.substr(first);
    return name.empty() ? std::string("Preset") : name;
}

void PresetFiles::importClipboard() {
    editing_.leave([this] { shared_.start(importClipboardNow()); });
}

Task<void> PresetFiles::importClipboardNow() {
    try {
        auto text = around_.pasteboard() ? around_.pasteboard()->text() : std::nullopt;
        if (!text) throw refusal(std::string(rawValue(AppText::clipboardNoText)));
        if (text->size() > maxClipboardText) throw refusal("The clipboard's text is over 1 MiB, too big to import.");
        auto adopting = adoptImport("/presets/import", {{"text", *text}}, AnalyticsPresetSource::clipboard);
        selectImported(co_await std::move(adopting));
    } catch (const Cancelled&) {
        throw;
    } catch (const std::exception& e) {
        shared_.usage().capture(events::importFailed("clipboard", e));
        shared_.report(e, std::nullopt);
    }
}

namespace {

Task<void> importQuietly(Task<std::optional<AppMessage>> importing) { (void)co_await std::move(importing); }

}  // namespace

void PresetFiles::importFileAsked(std::filesystem::path file) {
    editing_.leave([this, file] { shared_.start(importQuietly(importFile(file))); });
}

Task<std::optional<AppMessage>> PresetFiles::importFile(std::filesystem::path file) {
    const std::string name = file.filename().string();
    try {
        // Only a plain file, read no further than the limit: a pipe or a device could
        // block or never end.
        std::error_code error;
        if (!std::filesystem::is_regular_file(file, error))
            throw SystemFailure(name + ": " + (error ? error.message() : std::string("it isn't a file")));
        std::ifstream in(file, std::ios::binary);
        std::string text(maxFilterFile + 1, '\0');
        in.read(text.data(), static_cast<std::streamsize>(text.size()));
        if (!in && !in.eof()) throw SystemFailure(name + ": it couldn't be read");
        text.resize(static_cast<std::size_t>(in.gcount()));
        if (text.size() > maxFilterFile) throw refusal(std::string(rawValue(AppText::filterFileTooBig)), {name});
        QStringDecoder utf8(QStringDecoder::Utf8);
        (void)QString(utf8(QByteArray::fromStdString(text)));
        if (utf8.hasError()) throw refusal("%@ isn't UTF-8 text.", {name});
        auto adopting =
            adoptImport("/presets/import", {{"text", text}, {"name", file.stem().string()}}, AnalyticsPresetSource::file);
        selectImported(co_await std::move(adopting));
        co_return std::nullopt;
    } catch (const Cancelled&) {
        throw;
    } catch (const std::exception& e) {
        shared_.usage().capture(events::importFailed("file", e));
        shared_.report(e, std::nullopt);
        const AppMessage shown = AppMessage::failure(e);
        shared_.logLine("korvel: " + name + " was not imported: " + shown.text);
        co_return shown;
    }
}

// korveld lists an imported preset without selecting it: the one shown is selected too, or
// the old preset would go on playing and the next state would take the draft back to it.
void PresetFiles::selectImported(const std::optional<Preset>& adopted) {
    if (!adopted) return;
    presets_.selectWhenSaved(adopted->id);
    presets_.sync();
}

Task<std::optional<Preset>> PresetFiles::adoptImport(std::string route, std::map<std::string, std::string> body,
                                                 AnalyticsPresetSource source) {
    const std::optional<Preset> before = presets_.draft().peek();
    // A switch in flight: edits, undo and redo wait for it.
    presets_.switchPending(1);
    const std::int64_t connection = shared_.replyGate().connection;
    auto request = shared_.client().revisioned<Preset, std::map<std::string, std::string>>("POST", route, body);
    std::optional<Revisioned<Preset>> got;
    try {
        got = co_await std::move(request);
    } catch (const Cancelled&) {
        throw;  // the store is going: touch nothing
    } catch (...) {
        presets_.switchPending(-1);
        throw;
    }
    presets_.switchPending(-1);
    const Preset& reply = got->reply;
    const auto revision = got->revision;
    shared_.usage().capture(events::presetCreated(reply, source, nullptr));
    if (shared_.replyGate().connection != connection) co_return std::nullopt;
    const bool listed = playingPreset(presets_.presets().peek(), reply.id) != nullptr;
    if (revision && *revision < around_.stateRevision) {
        // A newer state came: the import is listed, not selected.
        if (*revision >= around_.listRevision && !listed)
            presets_.addListed(reply);
        co_return std::nullopt;
    }
    Preset chosen = reply;
    if (revision && *revision < around_.listRevision) {
        const Preset* newer = playingPreset(presets_.presets().peek(), reply.id);
        if (!newer) co_return std::nullopt;  // removed meanwhile
        chosen = *newer;
    }
    PresetsDomain& presets = presets_;
    presets.willSwitch(chosen, before);
    presets.showChosen(chosen);
    co_return reply;
}

std::optional<PressedExport> PresetFiles::listedExport(const Preset& preset) {
    const Preset* listed = playingPreset(presets_.presets().peek(), preset.id);
    if (!listed || !matchesStored(*listed, preset)) return std::nullopt;
    return presets_.pressedNow(preset, *listed);
}

bool PresetFiles::stillPressed(const PressedExport& pressed) {
    const PressedExport now = presets_.pressedNow(pressed.preset, pressed.preset);
    return app::stillPressed(pressed, PressedNow{now.sends, now.changes, around_.deletions.contains(pressed.preset.id),
                                                 &presets_.presets().peek()});
}

Task<PressedExport> PresetFiles::saveForExport(std::optional<Preset> preset) {
    if (!preset) throw refusal(std::string(rawValue(AppText::nothingToExport)));
    if (around_.deletions.contains(preset->id)) throw changedWhileExporting();
    if (presets_.dirty().peek()) presets_.sync();
    if (!presets_.saving().peek()) {
        if (auto listed = listedExport(*preset)) co_return *listed;
        throw changedWhileExporting();
    }
    Async<PressedSave> saved([this, preset](Completion<PressedSave> done, Executor&) {
        presets_.waitForSave(*preset, [done](PressedSave outcome) { done.resolve(std::move(outcome)); });
        return std::function<void()>();
    });
    const PressedSave outcome = co_await saved;
    if (outcome.outcome == PressedSave::Case::landed && outcome.record) co_return *outcome.record;
    if (outcome.outcome == PressedSave::Case::failed) throw refusal(std::string(rawValue(AppText::exportNotSaved)));
    throw changedWhileExporting();
}

Task<std::optional<ExportChoices>> PresetFiles::exportChoices(std::optional<Preset> preset) {
    std::optional<PressedExport> pressed;
    try {
        auto saving = saveForExport(std::move(preset));
        pressed = co_await std::move(saving);
    } catch (const Cancelled&) {
        throw;
    } catch (const std::exception& e) {
        shared_.report(e, std::nullopt);
        co_return std::nullopt;
    }
    ExportChoices choices{{std::exception_ptr(), std::exception_ptr(), std::exception_ptr()}, *pressed};
    for (std::size_t i = 0; i < allExportFormats.size(); ++i) {
        try {
            // Encoded here: an id the path refuses fails this format, nothing more.
            auto request = shared_.client().revisioned<PresetExport>(
                "GET", "/presets/" + pathSegment(pressed->preset.id) +
                           "/export?format=" + std::string(rawValue(allExportFormats[i])));
            PresetExport made = (co_await std::move(request)).reply;
            // The daemon's name is only a proposal: no folder, no hidden file.
            made.filename = safeFileName(made.filename);
            choices.exports[i] = std::move(made);
        } catch (const Cancelled&) {
            throw;
        } catch (...) {
            choices.exports[i] = std::current_exception();
        }
    }
    const ChoicesVerdict verdict = judge(choices, stillPressed(choices.pressed));
    if (verdict.offered) co_return choices;
    try {
        if (verdict.error) std::rethrow_exception(verdict.error);
        throw changedWhileExporting();
    } catch (const std::exception& e) {
        shared_.report(e, std::nullopt);
    }
    co_return std::nullopt;
}

bool PresetFiles::writeExport(const ExportChoices& choices, ExportFormat format, const std::filesystem::path& to) {
    const auto* chosen = std::get_if<PresetExport>(&choices.exports[static_cast<std::size_t>(format)]);
    if (!chosen) return false;
    if (!stillPressed(choices.pressed)) {
        shared_.report(changedWhileExporting(), std::nullopt);
        return false;
    }
    // Written whole: a temporary sibling renamed over the file once complete.
    QSaveFile file(QString::fromStdString(to.string()));
    const QByteArray text = QByteArray::fromStdString(chosen->text);
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.commit()) {
        shared_.report(SystemFailure(to.filename().string() + ": " + file.errorString().toStdString()), std::nullopt);
        return false;
    }
    return true;
}

}  // namespace korvel::app
