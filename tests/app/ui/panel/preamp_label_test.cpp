// The panel's preamp value against the level the real korveld applies: for every built-in
// preset, chosen as the user does, and for an AutoEq file imported through the store, the
// value beside the Preamp slider reads the gain of korveld's headroom plan ("preamp_db"
// plus the "trim_db" cut of GET /state) to the tenth of a decibel.
#include <cmath>
#include <filesystem>

#include <gtest/gtest.h>

#include "app/store/domains/preset_files.h"
#include "app/ui/panel/level_safety_row.h"
#include "tests/app/ui/panel/panel_on_korveld.h"

namespace korvel::app {
namespace {
namespace preamp_label_test {

struct PreampLabel : testing::PanelOnKorveld {
    // The label's number, read as a user reads it ("−3.1 dB"); NaN when it is no number.
    static double shown(const QString& text) {
        QString number = text;
        number.replace(QChar(0x2212), '-').remove("dB").remove(' ');
        bool ok = false;
        const double value = QLocale::c().toDouble(number, &ok);
        return ok ? value : std::nan("");
    }
    // The gain korveld applies before the bands, to the tenth of a decibel.
    double applied() {
        const json::Value headroom = get("/state")["headroom"];
        return std::round((headroom["preamp_db"].get<double>() + headroom["trim_db"].get<double>()) * 10) / 10;
    }
    // The preamp row the panel shows (a page of another kind of preset is built anew).
    LevelSafetyRow* row() {
        // By its type: the row declares no meta-object of its own for findChildren.
        for (QWidget* w : face().findChildren<QWidget*>())
            if (auto* r = dynamic_cast<LevelSafetyRow*>(w); r && r->isVisible()) return r;
        return nullptr;
    }
    // Waits until korveld plays `id` and the label reads its applied gain.
    void expectLabelled(const std::string& id) {
        QString said;
        double meant = std::nan("");
        const bool agreed = until([&] {
            // korveld is asked first: waiting on its answer runs the store, which may build
            // the page anew.
            if (store->presets.switchesPending().peek() != 0 || get("/presets/selected")["id"] != id) return false;
            meant = applied();
            settleAll();
            LevelSafetyRow* shownRow = row();
            if (!shownRow) return false;
            said = shownRow->value();
            return std::fabs(shown(said) - meant) < 0.05;
        });
        EXPECT_TRUE(agreed) << id << ": the label reads " << said.toStdString() << ", korveld applies " << meant;
    }
};

TEST_F(PreampLabel, ReadsTheGainKorveldAppliesForEveryBuiltInPresetAndAnImportedAutoEqFile) {
    open();
    settleAll();
    ASSERT_TRUE(until([&] { return row() != nullptr; })) << "no preamp row shown";
    std::vector<std::string> builtins;
    for (const Preset& p : store->presets.presets().peek())
        if (p.builtin) builtins.push_back(p.id);
    ASSERT_GE(builtins.size(), 30u);
    for (const std::string& id : builtins) {
        store->presets.selectPreset(id);  // chosen as the user does
        expectLabelled(id);
    }
    const std::filesystem::path file =
        std::filesystem::path(KORVEL_TEST_FIXTURES) / "autoeq" / "Sennheiser HD 650 ParametricEQ.txt";
    const std::string before = store->presets.selectedID().peek();
    store->presetFiles.importFileAsked(file);
    ASSERT_TRUE(until([&] { return store->presets.selectedID().peek() != before; })) << "the file was not imported";
    expectLabelled(store->presets.selectedID().peek());
}

}  // namespace preamp_label_test
}  // namespace
}  // namespace korvel::app
