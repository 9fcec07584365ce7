// Exporting the preset on screen as a user meets it, on an X server against the real
// korveld: "Export Preset…" in the panel's preset actions opens the save dialog once the
// daemon holds the edit just made; it proposes the daemon's file name for the first
// format, the format row swaps the name, Save writes the chosen text whole; a format the
// daemon cannot write is offered disabled with the daemon's words; Cancel writes nothing
// and a preset changed while the dialog is open is refused with a sentence.
#include <filesystem>
#include <fstream>
#include <sstream>

#include <QApplication>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

#include "app/ui/export_preset/export_panel.h"
#include "app/ui/export_preset/export_picker.h"
#include "app/ui/kit/popup/popup_list_button.h"
#include "app/ui/kit/popup/popup_list_host.h"
#include "app/ui/panel/editor_pinned.h"
#include "app/ui/panel/preset_bar.h"
#include "tests/app/ui/kit/reference_image.h"
#include "tests/app/ui/panel/panel_on_korveld.h"
#include "app/store/domains/messages_domain.h"
#include "app/store/domains/presets_domain.h"
#include "app/store/sources/presets_source.h"

namespace korvel::app {
namespace {
namespace preset_export_test {

struct PresetExport : testing::PanelOnKorveld {
    PresetBar& bar() { return face().pinned().bar(); }
    // The export dialog on screen, if any.
    static ui::ExportPanel* shown() {
        for (QWidget* window : QApplication::topLevelWidgets())
            if (auto* panel = dynamic_cast<ui::ExportPanel*>(window); panel && panel->isVisible()) return panel;
        return nullptr;
    }
    ui::ExportPanel& chooseExport() {
        QTest::mouseClick(&bar().actionsButton(), Qt::LeftButton, {}, bar().actionsButton().rect().center());
        settleAll();
        EXPECT_TRUE(clickRow("Export Preset…"));
        if (!until([] { return shown() != nullptr; })) throw std::runtime_error("no export dialog came");
        ui::ExportPanel* panel = shown();
        ui::FrameSource::install(panel, &clock);
        ui::Appearances::force(panel, ui::Appearance::light);
        EXPECT_TRUE(QTest::qWaitForWindowExposed(panel, 60000));
        settleAll();
        return *panel;
    }
    static QLineEdit& nameField(ui::ExportPanel& panel) { return *panel.findChild<QLineEdit*>("fileNameEdit"); }
    // The rows of the format list, opened with a click on the format button.
    ui::PopUpEntries openFormats(ui::ExportPanel& panel) {
        ui::PopUpListButton& button = *panel.picker()->popUp();
        QTest::mouseClick(&button, Qt::LeftButton, {}, button.rect().center());
        settleAll();
        auto& lists = ui::PopUpListHost::of(&button)->lists();
        return lists.shown() ? lists.shown()->entries : ui::PopUpEntries();
    }
    void pickFormat(ui::ExportPanel& panel, int row) {
        ui::PopUpListHost& host = *ui::PopUpListHost::of(panel.picker()->popUp());
        const QPoint at = host.lists().rowFrames.at(row).center().toPoint();
        QWidget* target = host.childAt(at);
        ASSERT_NE(target, nullptr);
        QTest::mouseClick(target, Qt::LeftButton, {}, target->mapFrom(&host, at));
        settleAll();
    }
    // Saves to `file` as a user does: the whole path typed in the name field, then Return.
    void saveAs(ui::ExportPanel& panel, const std::filesystem::path& file) {
        QLineEdit& field = nameField(panel);
        field.setFocus();
        field.selectAll();
        QTest::keyClicks(&field, QString::fromStdString(file.string()));
        QTest::keyClick(&field, Qt::Key_Return);
        settleAll();
    }
    static std::string read(const std::filesystem::path& file) {
        std::ifstream in(file, std::ios::binary);
        std::stringstream all;
        all << in.rdbuf();
        return all.str();
    }
    json::Value exported(const std::string& id, const std::string& format) {
        return get("/presets/" + id + "/export?format=" + format);
    }
    // The playing preset (its edited copy when it is a built-in) with a 4.5 dB bell at 1 kHz
    // added and not yet sent.
    std::string editedPreset() {
        // The store and korveld agree on what plays before the edit.
        EXPECT_TRUE(until([&] {
            return store->presets.switchesPending().peek() == 0 && !store->presets.dirty().peek() &&
                   !store->presets.saving().peek() &&
                   get("/presets/selected")["id"].get<std::string>() == store->presets.selectedID().peek();
        }));
        EXPECT_EQ(store->presets.draft().peek()->kind, Kind::parametric);
        const std::size_t before = store->presets.draft().peek()->bands.size();
        store->presetsSource()->addBand(1000, 4.5);
        EXPECT_EQ(store->presets.draft().peek()->bands.size(), before + 1);
        EXPECT_FALSE(store->presets.draft().peek()->builtin);
        return store->presets.selectedID().peek();
    }
    // The band the user added, in a written .korvel file's bands.
    static bool holdsTheAddedBand(const json::Value& bands) {
        for (const auto& band : bands)
            if (band["frequency"].get<double>() == 1000 && band["gain"].get<double>() == 4.5) return true;
        return false;
    }
};

TEST_F(PresetExport, TheDialogWritesTheChosenFormatOfTheEditJustMade) {
    open();
    settleAll();
    const std::string id = editedPreset();
    ui::ExportPanel& panel = chooseExport();
    // The daemon held the edit before it wrote the exports.
    const json::Value apo = exported(id, "apo");
    EXPECT_NE(apo["text"].get<std::string>().find("Fc 1000 Hz Gain 4.5 dB"), std::string::npos)
        << apo["text"].get<std::string>();
    EXPECT_EQ(panel.findChild<QLabel*>("export.message")->text(), "Export the preset as zov writes it");
    EXPECT_EQ(panel.picker()->popUp()->accessibleValue(), "Equalizer APO / AutoEq (ParametricEQ.txt)");
    EXPECT_EQ(nameField(panel).text().toStdString(), apo["filename"].get<std::string>());
    std::vector<QString> titles;
    for (const auto& entry : openFormats(panel)) {
        ASSERT_TRUE(entry.asItem());
        EXPECT_TRUE(entry.asItem()->enabled);
        titles.push_back(entry.asItem()->title);
    }
    EXPECT_EQ(titles, (std::vector<QString>{"Equalizer APO / AutoEq (ParametricEQ.txt)",
                                            "Wavelet GraphicEQ (GraphicEQ.txt)", "korvel Preset (.korvel)"}));
    pickFormat(panel, 2);
    const json::Value own = exported(id, "korvel");
    EXPECT_EQ(panel.picker()->selected(), ExportFormat::korvel);
    EXPECT_EQ(nameField(panel).text().toStdString(), own["filename"].get<std::string>());
    const std::filesystem::path file = dir.path() / own["filename"].get<std::string>();
    saveAs(panel, file);
    ASSERT_TRUE(until([&] { return std::filesystem::exists(file); }));
    EXPECT_EQ(read(file), own["text"].get<std::string>());
    // The file is the edited preset: the band as the user added it.
    const json::Value written = korvel::json::parse(read(file));
    EXPECT_EQ(written["preset"]["bands"].size(), store->presets.draft().peek()->bands.size()) << read(file);
    EXPECT_TRUE(holdsTheAddedBand(written["preset"]["bands"])) << read(file);
    EXPECT_FALSE(store->messages.lastError().peek()) << store->messages.lastError().peek()->text;
    EXPECT_TRUE(until([] { return shown() == nullptr; }));
}

TEST_F(PresetExport, AFormatTheDaemonCannotWriteIsOfferedDisabledWithItsWords) {
    open();
    settleAll();
    editedPreset();
    // A band on the left channel only: GraphicEQ has one curve for both.
    ASSERT_TRUE(store->presetsSource()->edit(false, [](Preset& p) {
        for (Band& band : p.bands)
            if (band.frequency == 1000) band.channels = std::vector<std::int64_t>{0};
    }));
    ui::ExportPanel& panel = chooseExport();
    const auto rows = openFormats(panel);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_TRUE(rows[0].asItem()->enabled);
    EXPECT_FALSE(rows[1].asItem()->enabled);
    EXPECT_TRUE(rows[2].asItem()->enabled);
    ASSERT_TRUE(rows[1].asItem()->help);
    EXPECT_TRUE(rows[1].asItem()->help->contains("GraphicEQ has one curve for both channels"))
        << rows[1].asItem()->help->toStdString();
    // The disabled row takes no pick: the APO export stays chosen.
    pickFormat(panel, 1);
    EXPECT_EQ(panel.picker()->selected(), ExportFormat::apo);
    if (ui::PopUpListHost::of(panel.picker()->popUp())->lists().shown()) panel.picker()->popUp()->toggle();
    settleAll();
    ui::testing::expectMatchesReference(panel.picker()->parentWidget()->grab().toImage(), "export-format-row-light", "panel");
    panel.reject();
    settleAll();
}

TEST_F(PresetExport, CancelWritesNothing) {
    open();
    settleAll();
    editedPreset();
    ui::ExportPanel& panel = chooseExport();
    const std::filesystem::path file = dir.path() / "cancelled.txt";
    nameField(panel).setText(QString::fromStdString(file.string()));
    QPushButton* cancel = panel.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Cancel);
    QTest::mouseClick(cancel, Qt::LeftButton, {}, cancel->rect().center());
    settleAll();
    EXPECT_TRUE(until([] { return shown() == nullptr; }));
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_FALSE(store->messages.lastError().peek());
}

TEST_F(PresetExport, APresetChangedWhileTheDialogIsOpenIsNotWritten) {
    open();
    settleAll();
    const std::string id = editedPreset();
    ui::ExportPanel& panel = chooseExport();
    // Another edit reaches the daemon while the dialog is open.
    ASSERT_TRUE(store->presetsSource()->edit(false, [](Preset& p) {
        for (Band& band : p.bands)
            if (band.frequency == 1000 && band.gain == 4.5) band.gain = -3;
    }));
    ASSERT_TRUE(until([&] {
        bool lowered = false;
        const json::Value selected = get("/presets/selected");
        for (const auto& band : selected["bands"])
            lowered = lowered || (band["frequency"].get<double>() == 1000 && band["gain"].get<double>() == -3);
        return lowered;
    }));
    const std::filesystem::path file = dir.path() / "stale ParametricEQ.txt";
    saveAs(panel, file);
    EXPECT_FALSE(std::filesystem::exists(file));
    ASSERT_TRUE(store->messages.lastError().peek());
    EXPECT_EQ(store->messages.lastError().peek()->english, "The preset changed while it was being exported. Export it again.");
    EXPECT_EQ(store->presets.selectedID().peek(), id);
}

}  // namespace preset_export_test
}  // namespace
}  // namespace korvel::app
