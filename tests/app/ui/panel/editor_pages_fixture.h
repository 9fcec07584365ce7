#pragma once
// The panel's editing pages on an X server against the real korveld, with a drag over the
// graph driven a frame at a time.
#include <algorithm>
#include <cstdlib>
#include <functional>
#include <map>
#include <set>

#include <QAccessible>
#include <QGuiApplication>
#include <QLineEdit>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

#include "app/store/sources/presets_source.h"
#include "app/support/format.h"
#include "app/ui/editor/selected_band_cells.h"
#include "app/ui/panel/advice_line.h"
#include "app/ui/graph/response_graph.h"
#include "app/ui/kit/controls/control_environment.h"
#include "app/ui/kit/controls/rows.h"
#include "app/ui/kit/motion/reveal.h"
#include "app/ui/kit/controls/toggles.h"
#include "app/ui/kit/sliders/detent_slider.h"
#include "app/ui/kit/popup/popup_list_button.h"
#include "app/ui/panel/back_header.h"
#include "app/ui/kit/scroll/panel_scroll.h"
#include "app/ui/panel/app_volumes.h"
#include "app/ui/panel/band_controls.h"
#include "app/ui/panel/content_view.h"
#include "app/ui/panel/editor_pinned.h"
#include "app/ui/panel/graph_line.h"
#include "app/ui/panel/graph_status.h"
#include "app/ui/panel/graphic_controls.h"
#include "app/ui/panel/panel_header.h"
#include "app/ui/kit/scroll/panel_scroll.h"
#include "app/ui/panel/plugins_row.h"
#include "app/ui/panel/ink_text.h"
#include "app/ui/panel/level_safety_row.h"
#include "app/ui/panel/preset_bar.h"
#include "app/ui/panel/tweak_part.h"
#include "app/ui/panel/undo_redo_buttons.h"
#include "app/ui/panel/volume_row.h"
#include "app/ui/panel/vertical_slider.h"
#include "tests/app/ui/editor/band_title_check.h"
#include "tests/app/ui/panel/panel_on_korveld.h"
#include "tests/app/ui/panel/quiet_graph.h"
#include "tests/app/virtual_display.h"
#include "tests/support/fresh_process.h"
#include "app/store/domains/editing_domain.h"
#include "app/store/domains/plugins_domain.h"
#include "app/store/domains/presets_domain.h"
#include "app/store/drag_hold.h"

namespace korvel::app {
namespace {
namespace editor_pages_test {

struct EditorPages : testing::PanelOnKorveld {
    EditorPinned& pinned() { return face().pinned(); }
    PresetBar& bar() { return pinned().bar(); }
    TweakPart& tweak() { return face().tweak(); }
    // A click on the graph's upper part, away from the points on the 0 dB line.
    void clickGraph() {
        ui::ResponseGraph& graph = pinned().graph();
        QPoint at(graph.width() / 2, graph.height() / 5);
        QTest::mouseClick(&graph, Qt::LeftButton, {}, at);
        // The click's own action (on an empty spot: no band selected) waits out the
        // double-click interval on a real timer, and a user's next press in the window runs
        // it first. The cases go on through the store, past the window: it runs now, so
        // that it never lands after them (on a loaded machine it deselected the band a
        // case had just added).
        graph.clicks().flush();
        settleAll();
    }
    void press(ui::Control& control) {
        QTest::mouseClick(&control, Qt::LeftButton, {}, control.rect().center());
        settleAll();
    }
    // The preset the daemon plays now (the edited one included).
    json::Value playing() { return get("/presets/selected"); }
    json::Value outputs() { return get("/outputs")["outputs"][0]; }
    std::size_t bands() const { return store->presets.draft().peek() ? store->presets.draft().peek()->bands.size() : 0; }
    // The tweak page open, on a parametric draft.
    void parametricTweak() {
        open();
        clickGraph();
        ASSERT_EQ(face().page(), "tweak");
        if (store->presets.draft().peek()->kind == Kind::graphic) store->presetsSource()->setMode(Kind::parametric);
        ASSERT_TRUE(
            until([&] { return store->presets.draft().peek()->kind == Kind::parametric && store->presets.switchesPending().peek() == 0; }));
    }
    static Band bell(double hz, double db) {
        Band b;
        b.frequency = hz;
        b.gain = db;
        b.q = 1.41;
        b.bandwidth = 1;
        return b;
    }
    // Where the graph draws band `index`'s point; none when it draws none.
    QPoint pointOf(int index) {
        for (const auto& spot : pinned().graph().spots().bands)
            if (spot.index == index) return spot.at.toPoint();
        return {};
    }
    // The pointer moved to `to` on the graph with the button held, and a display frame.
    void moveHeld(QPointF to) {
        ui::ResponseGraph& graph = pinned().graph();
        QMouseEvent move(QEvent::MouseMove, to, graph.mapToGlobal(to), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&graph, &move);
        clock.advance(1.0 / 60);
    }
};

}  // namespace editor_pages_test
}  // namespace
}  // namespace korvel::app
