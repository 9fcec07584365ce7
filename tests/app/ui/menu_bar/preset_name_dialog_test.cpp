// "Save Current as Preset" from the status menu: the question offers the playing preset's
// name to type over, "Save" gives the text typed and anything else nothing, and the name
// answered (trimmed) becomes a new preset on the real korveld.
#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include "app/store/sources/presets_source.h"
#include "app/ui/menu_bar/preset_name_dialog.h"
#include "app/ui/menu_bar/status_menu.h"
#include "tests/app/ui/panel/panel_on_korveld.h"
#include "app/store/domains/presets_domain.h"
#include "app/store/domains/windows_domain.h"
#include "app/store/sources/panel_source.h"

namespace korvel::app {
namespace {
namespace preset_name_dialog_test {

using testing::PanelOnKorveld;

TEST(PresetNameDialog, SaveGivesTheTextTypedAndAnythingElseNothing) {
    struct Case {
        const char* what;
        std::function<void(PresetNameDialog&)> end;
        std::optional<std::string> answer;
    };
    const Case cases[] = {
        {"typed over, then Save", [](PresetNameDialog& d) {
             QTest::keyClicks(&d.field(), " Late Night ");
             QTest::mouseClick(&d.save(), Qt::LeftButton);
         }, " Late Night "},
        {"Return takes the suggestion", [](PresetNameDialog& d) { QTest::keyClick(&d.field(), Qt::Key_Return); }, "Flat"},
        {"Cancel", [](PresetNameDialog& d) { QTest::mouseClick(&d.cancel(), Qt::LeftButton); }, std::nullopt},
        {"Escape", [](PresetNameDialog& d) { QTest::keyClick(&d.field(), Qt::Key_Escape); }, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PresetNameDialog dialog("Flat");
        dialog.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog, 30000));
        EXPECT_EQ(dialog.windowTitle(), "Save Current as Preset");
        EXPECT_EQ(dialog.field().width(), PresetNameDialog::fieldWidth);
        EXPECT_EQ(dialog.focusWidget(), &dialog.field());
        EXPECT_EQ(dialog.field().selectedText(), "Flat");  // typing replaces it
        c.end(dialog);
        EXPECT_FALSE(dialog.isVisible());
        EXPECT_EQ(dialog.answer(), c.answer);
    }
}

TEST_F(PanelOnKorveld, SaveCurrentAsPresetAsksANameAndStoresTheCopyOnTheDaemon) {
    StatusMenu::Hooks asking;
    asking.askName = [](const std::string& suggested) { return PresetNameDialog::ask(suggested); };
    asking.saveAs = [this](const std::string& name) { store->presetsSource()->duplicate(name); };
    // The user types a name into the question as it comes up, and saves.
    const std::string playing = store->presets.draft().peek()->name;
    std::string suggested;
    QTimer::singleShot(0, [&] {
        auto* dialog = dynamic_cast<PresetNameDialog*>(QApplication::activeModalWidget());
        if (!dialog) return;
        suggested = dialog->field().text().toStdString();
        QTest::keyClicks(&dialog->field(), "  Late Night  ");
        QTest::mouseClick(&dialog->save(), Qt::LeftButton);
    });
    StatusMenu::run(StatusMenuModel::Command::saveAsPreset, store->panelSource(), asking);
    EXPECT_EQ(suggested, playing);
    auto named = [&] {
        for (const auto& p : get("/presets"))
            if (p["name"].get<std::string>() == "Late Night") return true;
        return false;
    };
    EXPECT_TRUE(until(named));
}

// The entries that lead to Settings open it on their tab: "Sweep Tune…" on Sound, where
// the output to tune is named and the window starts; "Settings…" on the tab it last showed.
TEST_F(PanelOnKorveld, TheSettingsEntriesOpenSettingsOnTheirTabs) {
    int opened = 0;
    store->windows.openSettings = [&] { ++opened; };
    using Command = StatusMenuModel::Command;
    const std::pair<Command, SettingsTab> cases[] = {
        {Command::sweepTune, SettingsTab::sound},
        {Command::plugins, SettingsTab::plugins},
        {Command::about, SettingsTab::about},
        {Command::settings, SettingsTab::about},  // stays where it was
    };
    store->windows.showSettingsTab(SettingsTab::general);
    for (const auto& [command, tab] : cases) {
        SCOPED_TRACE(static_cast<int>(command));
        const int before = opened;
        StatusMenu::run(command, store->panelSource(), {});
        EXPECT_EQ(opened, before + 1);
        EXPECT_EQ(store->windows.settingsTab().peek(), tab);
    }
}

}  // namespace preset_name_dialog_test
}  // namespace
}  // namespace korvel::app
