// Importing from files and the clipboard and exporting presets, on a held transport: the
// limits checked before anything is sent, the adopted preset, stale replies, and exports
// that refuse to write a preset that changed.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/store/pasteboard.h"
#include "tests/app/store/held_store.h"
#include "tests/support/temp_folder.h"
#include "app/store/domains/messages_domain.h"
#include "app/store/domains/preset_files.h"
#include "app/store/domains/presets_domain.h"
#include "app/store/state_merge.h"

using namespace korvel::app;
using namespace std::chrono_literals;
using namespace korvel::app::testing;

namespace {

// Drives importing and exporting over a transport that holds each request until the test answers
// it, so the store can be checked both while a request is out and after its reply. Each test
// starts with preset "a" listed and selected, an in-memory clipboard in place of the system's, and
// a temporary folder for real files. Import tests compare what was sent with the error shown and
// the preset selected. The export test goes from a pending edit through its save and the export
// reads to a file on disk.
struct HeldText : Pasteboard {
    std::optional<std::string> held;
    std::optional<std::string> text() override { return held; }
    void put(const std::string& t) override { held = t; }
};

struct StoreFiles : HeldStore {
    zov::testing::TempFolder dir;
    std::shared_ptr<HeldText> clipboard = std::make_shared<HeldText>();

    void SetUp() override {
        HeldStore::SetUp();
        store->outside.importPasteboard = clipboard;
        listed({preset("a", {band(100)})}, "a");
    }
    // Binary mode keeps the size on disk equal to the string's, which the limit checks count on.
    // The temporary stream closes at the end of its statement, so the file is complete before its
    // path is returned.
    std::filesystem::path file(const std::string& name, const std::string& text) {
        const auto path = dir.path() / name;
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    std::string shownError() { return store->messages.lastError().peek() ? store->messages.lastError().peek()->english : std::string(); }
};

}  // namespace

TEST_F(StoreFiles, AFileUpToTheLimitIsSentNamedAfterItselfAndOneByteMoreIsRefused) {
    // 262144 is 256 * 1024, the largest size still sent; the refused file below has one byte more.
    run(store->presetFiles.importFile(file("My Headphones.txt", std::string(262144, 'x'))));
    ASSERT_EQ(sent(), (std::vector<std::string>{"POST /presets/import"}));
    EXPECT_EQ(lastBody()["name"], "My Headphones");
    EXPECT_EQ(lastBody()["text"].get<std::string>().size(), 262144u);
    // An import counts as a pending switch until its reply, and edits return false meanwhile. A
    // failed reply must bring the count back to 0, or the preset would stay locked.
    EXPECT_EQ(store->presets.switchesPending().peek(), 1);
    EXPECT_FALSE(store->edit(false, [](Preset& p) { p.name = "during"; }));  // a switch is in flight
    answer("POST /presets/import", FakeTransport::reply(400, R"({"error":"no filters in it"})"));
    EXPECT_EQ(store->presets.switchesPending().peek(), 0);
    EXPECT_EQ(shownError(), "no filters in it");

    run(store->presetFiles.importFile(file("Big One.txt", std::string(262145, 'x'))));
    EXPECT_EQ(shownError(), "Big One.txt is over 256 KiB, too big to be a filter file.");
    // The byte E9 opens a three-byte sequence in UTF-8, but a space follows it, so the text can't
    // be decoded.
    run(store->presetFiles.importFile(file("Latin.txt", "Filter 1: ON PK Fc 1000 Hz Gain \xE9 dB")));
    EXPECT_EQ(shownError(), "Latin.txt isn't UTF-8 text.");
    run(store->presetFiles.importFile(dir.path() / "nowhere.txt"));
    EXPECT_EQ(sent().size(), 1u);  // none of them was sent
    EXPECT_EQ(captured.back().name, "import_failed");
}

TEST_F(StoreFiles, TheClipboardsTextIsImportedAndTheReplySelectedUnlessANewerStateCame) {
    run(store->presetFiles.importClipboardNow());
    EXPECT_EQ(shownError(), "The clipboard has no text to import.");
    clipboard->held = std::string(1024 * 1024, 'x');
    run(store->presetFiles.importClipboardNow());
    EXPECT_EQ(shownError(), "The clipboard's text is over 1 MiB, too big to import.");
    EXPECT_TRUE(sent().empty());

    clipboard->held = "Preamp: -2 dB\nFilter 1: ON PK Fc 60 Hz Gain 4 dB Q 0.7\n";
    // Revision 10 is the base: the import's reply at 11 is newer than what is shown and gets
    // selected, while the later reply at 10 meets a state at 12 and is only listed.
    store->stateMerge.apply(daemonState("", 10), false);  // the state and the list shown are of revision 10
    daemonLists(*store, store->presets.presets().peek(), 10);
    run(store->presetFiles.importClipboardNow());
    EXPECT_EQ(lastBody()["text"], *clipboard->held);
    Preset imported = preset("new", {band(60, 4)});
    answer("POST /presets/import", ok(json::encode(imported), 11));
    EXPECT_EQ(store->presets.selectedID().peek(), "new");
    EXPECT_EQ(store->presets.draft().peek(), imported);
    EXPECT_EQ(captured.back().name, "preset_created");
    // korveld lists an import without playing it: the store asks for it to play.
    ASSERT_EQ(sent().back(), "POST /presets/select");
    EXPECT_EQ(lastBody()["id"], "new");
    answer("POST /presets/select", ok("{}", 12));

    // Older than the state shown: listed, not selected.
    store->stateMerge.apply(daemonState("new", 12), false);
    run(store->presetFiles.importClipboardNow());
    answer("POST /presets/import", ok(json::encode(preset("older")), 10));
    EXPECT_EQ(store->presets.selectedID().peek(), "new");
    EXPECT_TRUE(playingPreset(store->presets.presets().peek(), "older"));
}

TEST_F(StoreFiles, ExportNamesAreMadeSafe) {
    // Slashes become underscores and leading dots go: "../../.bashrc" turns into ".._.._.bashrc"
    // and then "_.._.bashrc". A name with nothing left, such as "..", falls back to "Preset".
    for (auto [proposed, safe] : {std::pair{"Bell ParametricEQ.txt", "Bell ParametricEQ.txt"},
                                  {"../../.bashrc", "_.._.bashrc"}, {".hidden.korvel", "hidden.korvel"},
                                  {"a/b", "a_b"}, {"..", "Preset"}, {"", "Preset"}})
        EXPECT_EQ(PresetFiles::safeFileName(proposed), safe) << proposed;
    // The explicit length 3 keeps the NUL in the string; built from the literal alone it would end
    // after "x".
    EXPECT_EQ(PresetFiles::safeFileName(std::string("x\0y", 3)), "x_y");
}

TEST_F(StoreFiles, AnExportSavesPendingEditsFirstAndRefusesAPresetThatChangedSince) {
    gain(5);
    // The result is a reference that fills in later: the export waits for the save's answer and
    // then for three reads.
    auto& choices = run(store->presetFiles.exportChoices(store->presets.draft().peek()));
    EXPECT_EQ(sent(), (std::vector<std::string>{"POST /presets"}));  // the edit goes first
    answer("POST /presets", storedLast());
    const std::vector<std::string> formats = {"apo", "graphiceq", "korvel"};
    const std::vector<std::string> names = {"../Preset a ParametricEQ.txt", "../Preset a GraphicEQ.txt",
                                            "../Preset a.korvel"};
    // The formats are asked for one at a time, so the last request sent is the one of this round;
    // the next goes out only after this answer.
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(daemon->sent.back().url.query().toStdString(), "format=" + formats[i]);
        answer("GET /presets/a/export", ok(json::encode(PresetExport{formats[i], names[i], "text " + formats[i]})));
    }
    ASSERT_TRUE(choices && *choices);
    const ExportChoices made = **choices;
    // The daemon's name passes through the same cleaning: "../Preset a" becomes "_Preset a", which
    // can't leave the chosen folder.
    EXPECT_EQ(std::get<PresetExport>(made.exports[0]).filename, "_Preset a ParametricEQ.txt");
    EXPECT_TRUE(store->presetFiles.writeExport(made, ExportFormat::korvel, dir.path() / "out.korvel"));
    std::ifstream written(dir.path() / "out.korvel");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(written), {}), "text korvel");
    // Edited again before writing: the export refuses.
    gain(6);
    // The new edit is saved by now, so the refusal comes from the preset differing from the
    // exported one, not from unsaved work.
    answer("POST /presets", storedLast());
    EXPECT_FALSE(store->presetFiles.writeExport(made, ExportFormat::apo, dir.path() / "out.txt"));
    EXPECT_EQ(shownError(), "The preset changed while it was being exported. Export it again.");
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "out.txt"));
}
