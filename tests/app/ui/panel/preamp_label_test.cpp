// The panel's preamp value against the preamp the real korveld resolved: for every built-in
// preset, chosen as the user does, and for an AutoEq file imported through the store, the
// value beside the Preamp slider reads the preset's "global" as GET /presets/selected
// lists it, to the tenth of a decibel (the headroom plan's own trim comes on top of it).
#include <cmath>
#include <filesystem>

#include <gtest/gtest.h>

#include "app/store/domains/preset_files.h"
#include "app/store/sources/presets_source.h"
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
    // The selected preset's preamp as korveld lists it.
    double listed() { return get("/presets/selected")["global"].get<double>(); }
    // The preamp row the panel shows (a page of another kind of preset is built anew).
    LevelSafetyRow* row() {
        // By its type: the row declares no meta-object of its own for findChildren.
        for (QWidget* w : face().findChildren<QWidget*>())
            if (auto* r = dynamic_cast<LevelSafetyRow*>(w); r && r->isVisible()) return r;
        return nullptr;
    }
    // Waits until korveld plays `id` and the label reads its preamp.
    void expectLabelled(const std::string& id) {
        QString said;
        double meant = std::nan("");
        const bool agreed = until([&] {
            // korveld is asked first: waiting on its answer runs the store, which may build
            // the page anew.
            if (store->presets.switchesPending().peek() != 0 || get("/presets/selected")["id"] != id) return false;
            meant = listed();
            settleAll();
            LevelSafetyRow* shownRow = row();
            if (!shownRow) return false;
            said = shownRow->value();
            return std::fabs(shown(said) - meant) < 0.05;
        });
        EXPECT_TRUE(agreed) << id << ": the label reads " << said.toStdString() << ", korveld lists " << meant;
    }
};

TEST_F(PreampLabel, ReadsThePreampKorveldListsForEveryBuiltInPresetAndAnImportedAutoEqFile) {
    open();
    settleAll();
    ASSERT_TRUE(until([&] { return row() != nullptr; })) << "no preamp row shown";
    std::vector<std::string> builtins;
    for (const Preset& p : store->presets.presets().peek())
        if (p.builtin) builtins.push_back(p.id);
    ASSERT_GE(builtins.size(), 30u);
    for (const std::string& id : builtins) {
        store->presetsSource()->select(id);  // chosen as the user does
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
