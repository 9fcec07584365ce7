#pragma once
// The preset editor window as a user meets it, against the real korveld through the
// store: a preset of the test's own opened in the window, and ten bands settled.
#include <cmath>
#include <csignal>

#include <QAccessible>
#include <QFontMetricsF>
#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QHelpEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QScreen>
#include <QTest>
#include <QToolTip>

#include <gtest/gtest.h>

#include "app/support/defaults.h"
#include "app/ui/editor/band_cell.h"
#include "app/ui/editor/editor_footer.h"
#include "app/ui/kit/controls/spinner.h"
#include "app/ui/editor/editor_plugin_list.h"
#include "app/ui/editor/leave_question.h"
#include "app/ui/editor/editor_window.h"
#include "app/ui/graph/response_graph.h"
#include "app/support/format.h"
#include "app/ui/kit/controls/buttons.h"
#include "app/ui/kit/controls/control_environment.h"
#include "app/ui/kit/motion/reveal.h"
#include "app/ui/kit/controls/rows.h"
#include "app/ui/kit/controls/segments.h"
#include "app/ui/kit/controls/toggles.h"
#include "app/ui/kit/popup/popup_list_button.h"
#include "app/ui/kit/popup/popup_list_host.h"
#include "app/ui/kit/popup/popup_lists.h"
#include "app/ui/editor/selected_band_cells.h"
#include "app/ui/panel/graphic_controls.h"
#include "app/ui/panel/ink_text.h"
#include "app/ui/panel/level_line.h"
#include "app/ui/panel/level_safety_row.h"
#include "app/ui/kit/sliders/detent_slider.h"
#include "app/ui/panel/advice_line.h"
#include "app/ui/panel/vertical_slider.h"
#include "app/store/store_editor_view.h"
#include "tests/app/ui/editor/editor_fixture.h"
#include "tests/app/ui/editor/band_title_check.h"
#include "tests/app/ui/kit/reference_image.h"
#include "app/store/domains/band_solo.h"
#include "app/store/domains/compare_hold.h"
#include "app/store/domains/editing_domain.h"
#include "app/store/domains/health_domain.h"
#include "app/store/domains/levels_domain.h"
#include "app/store/domains/presets_domain.h"
#include "app/store/domains/sound_domain.h"
#include "app/store/domains/windows_domain.h"
#include "app/store/drag_hold.h"
#include "app/store/sources/editor_source.h"
#include "app/store/sources/panel_source.h"
#include "app/store/sources/settings_source.h"

namespace korvel::app::ui {
namespace {
namespace editor_window_test {

using testing::bell;

// Counts the paint events a widget receives while it lives.
struct PaintCount : QObject {
    explicit PaintCount(QWidget& widget) { widget.installEventFilter(this); }
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++count;
        return false;
    }
    int count = 0;
};

struct EditorWindowOnKorveld : testing::EditorOnKorveld {
    MemoryDefaults defaults;
    std::unique_ptr<EditorWindow> window;
    ManualFrameSource clock;

    void open(const Preset& preset) {
        choose(preset);
        window = std::make_unique<EditorWindow>(store->editorSource(), main, defaults);
        // A 10-band preset's faders, as the application gives them.
        window->graphicView = [this](QWidget* parent) -> QWidget* { return new GraphicControls(store->graphSource(), main, parent); };
        // The advice line, as the application gives it.
        window->adviceView = [this](QWidget* parent) -> QWidget* {
            return new AdviceLine(store->panelSource(), TipSurface{TipSurface::Kind::editor, {}}, main, parent);
        };
        // The footer's preamp and limiter row, as the application gives it.
        window->levelView = [this](QWidget* parent) -> QWidget* { return new LevelSafetyRow(store->panelSource(), main, parent, true); };
        FrameSource::install(window.get(), &clock);
        Appearances::force(window.get(), Appearance::light);
        ASSERT_TRUE(testing::showActive(*window));
        settle();
    }
    void TearDown() override {
        if (window) {
            store->presets.setUnsaved(false);
            window.reset();
        }
        EditorOnKorveld::TearDown();
    }
    Band band(int index) { return store->presets.draft().peek()->bands.at(static_cast<std::size_t>(index)); }
    void type(BandCell& cell, const QString& text) {
        cell.setFocus();
        QTest::keyClick(&cell, Qt::Key_Return);
        ASSERT_TRUE(cell.field());
        cell.field()->selectAll();
        QTest::keyClicks(cell.field(), text);
        QTest::keyClick(cell.field(), Qt::Key_Return);
        settle();
    }
    // The window closed over an unsaved edit of `preset`'s first band: the sheet it asks with.
    QPointer<LeaveQuestion> closeOverAnEdit(const Preset& preset) {
        open(preset);
        store->editing.selectBand(0);
        settle();
        type(window->cell(1), "4");
        window->close();
        settle();
        return window->question();
    }
};

inline Preset mine(std::vector<Band> bands, Kind kind = Kind::parametric) {
    Preset p;
    p.id = "editor-test";
    p.name = "Editor test";
    p.kind = kind;
    p.bands = std::move(bands);
    return p;
}

// A 10-band graphic preset, every band flat at its octave (32 Hz to 16 kHz), with this id.
inline Preset flatGraphic(const std::string& id) {
    std::vector<Band> sliders;
    for (double hz : {32, 64, 125, 250, 500, 1000, 2000, 4000, 8000, 16000}) sliders.push_back(bell(hz, 0, 1.41));
    Preset p = mine(sliders, Kind::graphic);
    p.id = id;
    return p;
}

// Ten bells from 40 Hz to 15 kHz, up and down in turn, the fifth selected; settled.
inline void openTenBands(EditorWindowOnKorveld& t) {
    std::vector<Band> ten;
    const double hz[10] = {40, 90, 180, 350, 700, 1400, 2800, 5000, 9000, 15000};
    for (int i = 0; i < 10; ++i) ten.push_back(bell(hz[i], (i % 2 ? -1.0 : 1.0) * (2 + i % 4), 1.2));
    t.open(mine(ten));
    t.store->editing.selectBand(4);
    t.settle();
    t.clock.settle();
    t.settle();
}

// Where a child of the window stands, in the window's coordinates.
inline QRect placeOf(const QWidget& widget, const QWidget& in) { return QRect(widget.mapTo(&in, QPoint(0, 0)), widget.size()); }

}  // namespace editor_window_test
}  // namespace
}  // namespace korvel::app::ui
