#pragma once
// The panel against the real korveld hosting the bundled plugins, with reduced motion for
// a scope and the light appearance's ink to compare colours against.
#include <QAccessible>
#include <QApplication>
#include <QEnterEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

#include "app/ui/help/tip_info.h"
#include "app/ui/kit/controls/control_environment.h"
#include "app/ui/kit/controls/rows.h"
#include "app/ui/kit/motion/opacity.h"
#include "app/ui/kit/motion/reveal.h"
#include "app/ui/kit/motion/scale.h"
#include "app/ui/kit/popup/popup_list_button.h"
#include "app/ui/panel/app_volumes.h"
#include "app/ui/panel/back_header.h"
#include "app/ui/panel/content_view.h"
#include "app/ui/panel/context_eq_views.h"
#include "app/ui/panel/ink_text.h"
#include "app/ui/panel/editor_pinned.h"
#include "app/ui/panel/panel_footer.h"
#include "app/ui/panel/plugins_row.h"
#include "app/ui/panel/see_all_row.h"
#include "app/ui/kit/scroll/panel_scroll.h"
#include "app/ui/panel/sound_card_controls.h"
#include "app/ui/panel/sound_card_view.h"
#include "app/ui/panel/sound_drawer.h"
#include "app/ui/panel/tone_card.h"
#include "app/ui/panel/tone_start_from.h"
#include "app/ui/kit/sliders/detent_slider.h"
#include "tests/app/ui/kit/reference_image.h"
#include "tests/app/ui/panel/panel_on_korveld.h"
#include "tests/app/ui/panel/quiet_cards.h"
#include "tests/app/daemon_says.h"
#include "app/store/connection_loop.h"
#include "app/store/domains/context_domain.h"
#include "app/store/domains/plugins_domain.h"
#include "app/store/domains/windows_domain.h"
#include "app/store/restart_needs.h"

namespace korvel::app {
namespace {
namespace panel_with_plugins_test {

using testing::PanelOnKorveld;
using korvel::app::testing::daemonLaysOver;

struct PanelWithPlugins : PanelOnKorveld {
    std::vector<std::string> daemonArguments() const override { return {"--plugins", KORVEL_BUNDLED_DIR}; }

    // The sound page, with every card's plugin known to the store.
    void openSoundPage() {
        open();
        panel->model.move(PanelState::sound);
        ASSERT_TRUE(until([&] {
            settleAll();
            for (SoundCardView* card : face().drawer().cards())
                if (card->card() != SoundCard::convolver && !card->running()) return false;
            return true;
        })) << "the plugins as korveld tells them: " << get("/state")["plugins"].dump();
    }
    SoundCardView& card(SoundCard which) { return *face().drawer().card(which); }
    json::Value daemonPlugin(const std::string& id) { return get("/state")["plugins"][id]; }
    // A text setting of a plugin on the daemon ("" while it has none).
    std::string daemonText(const std::string& id, const std::string& key) {
        const json::Value plugin = daemonPlugin(id);
        if (!plugin.is_object() || !plugin.contains(key) || !plugin[key].is_string()) return {};
        return plugin[key].get<std::string>();
    }
    void clickHeader(SoundCardView& view) {
        QTest::mouseClick(&view, Qt::LeftButton, {}, QPoint(view.width() / 3, 10));
        settleAll();
    }
    void clickSwitch(SoundCardView& view) {
        clickAt(view.onOff(), 0.5);
        settleAll();
    }
    // The store's and Qt's work done, the frame clock left where it is (motion stays put).
    void runStill() {
        for (int i = 0; i < 3; ++i) {
            main.runUntilIdle();
            QCoreApplication::processEvents();
        }
    }
    static void pointerIn(QWidget& widget) {
        QEnterEvent in(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
        QApplication::sendEvent(&widget, &in);
    }
    static void pointerOut(QWidget& widget) {
        QEvent out(QEvent::Leave);
        QApplication::sendEvent(&widget, &out);
    }
};

// Reduced motion for one scope of a test.
struct ReducedMotion {
    ReducedMotion() { ui::ControlEnvironment::setReduceMotion(true); }
    ~ReducedMotion() { ui::ControlEnvironment::setReduceMotion(false); }
};

// The light appearance's ink (#15171E) at an opacity.
inline QColor night(double alpha) {
    QColor c(0x15, 0x17, 0x1E);
    c.setAlphaF(static_cast<float>(alpha));
    return c;
}
inline void expectColour(const QColor& seen, const QColor& wanted, const char* what) {
    EXPECT_EQ(seen.rgb() & 0xFFFFFF, wanted.rgb() & 0xFFFFFF) << what << " " << seen.name().toStdString();
    EXPECT_NEAR(seen.alphaF(), wanted.alphaF(), 0.01) << what;
}

}  // namespace panel_with_plugins_test
}  // namespace
}  // namespace korvel::app
