// The panel's tips and help as a user meets them, on an X server against the real korveld:
// a preset that clips puts a warning tip on the graph's line, with a "Why" button whose
// bubble explains it and links to the help (a reviewed picture); the tip counts as shown
// only while its line is on screen; the "About this preset" bubble shows the preset's
// tip with its bands as chips, and a chip picks the band and opens the tweak page.
#include <algorithm>

#include <QAccessible>
#include <QCursor>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

#include "app/ui/help/help_link.h"
#include "app/ui/help/tip_info.h"
#include "app/ui/help/tip_why.h"
#include "app/ui/kit/controls/rows.h"
#include "app/ui/kit/scroll/panel_scroll.h"
#include "app/ui/panel/editor_pinned.h"
#include "app/ui/panel/graph_line.h"
#include "app/ui/panel/graph_status.h"
#include "app/ui/panel/preset_bar.h"
#include "tests/app/ui/kit/reference_image.h"
#include "tests/app/ui/panel/panel_on_korveld.h"
#include "app/store/domains/editing_domain.h"
#include "app/store/domains/presets_domain.h"
#include "app/store/domains/windows_domain.h"
#include "app/store/sources/presets_source.h"

namespace korvel::app {
namespace {
namespace tips_and_help_test {

struct TipsAndHelp : testing::PanelOnKorveld {
    EditorPinned& pinned() { return face().pinned(); }
    GraphStatus& status() { return pinned().status(); }
    // Waits, letting the store and the daemon work, until `ready`.
    bool waitFor(const std::function<bool()>& ready) {
        for (int i = 0; i < 100 && !ready(); ++i) {
            QCoreApplication::processEvents();
            if (main.runUntil(ready, std::chrono::milliseconds(200))) break;
            main.advance(std::chrono::milliseconds(100));
            settleAll();
        }
        return ready();
    }
    // A preset whose one +9 dB bell clips without the automatic preamp.
    void makeItClip() {
        // The store and korveld agree on what plays before the edit.
        ASSERT_TRUE(until([&] {
            return store->presets.switchesPending().peek() == 0 && !store->presets.dirty().peek() &&
                   !store->presets.saving().peek() &&
                   get("/presets/selected")["id"].get<std::string>() == store->presets.selectedID().peek();
        }));
        ASSERT_EQ(store->presets.draft().peek()->kind, Kind::parametric);
        store->presetsSource()->addBand(1000, 9);
        store->edit(false, [](Preset& p) {
            p.autoPreamp = false;
            p.global = 0;
        });
        // And on the edited preset.
        ASSERT_TRUE(until([&] { return !store->presets.dirty().peek() && !store->presets.saving().peek(); }));
    }
    // The line tip of the page shown (adding the band opened the tweak page).
    std::optional<ShownTip> lineTip() {
        const bool tweak = panel->model.state.peek() == PanelState::tweak;
        return store->windows.lineTip(TipSurface{tweak ? TipSurface::Kind::tweak : TipSurface::Kind::glance, {}});
    }
    // The pointer moves there on the X server, which tells the widgets it entered and left.
    void pointTo(QWidget* widget, QPoint at) {
        QCursor::setPos(widget->mapToGlobal(at));
        EXPECT_TRUE(QTest::qWaitFor([&] { return widget->underMouse(); }, 10000));
        settleAll();
    }
    bool tipCounted() {
        auto tip = lineTip();
        return tip && store->windows.tipOnScreen(*tip);
    }
};

TEST_F(TipsAndHelp, AClippingPresetsTipWarnsExplainsItselfAndCountsOnlyWhileOnScreen) {
    std::vector<QUrl> opened;
    auto saved = std::exchange(ui::HelpLink::opener(), [&](const QUrl& url) { opened.push_back(url); });
    open();
    settleAll();
    ASSERT_NO_FATAL_FAILURE(makeItClip());
    // "Peaks reach +9.0 dB…": the peak of a lone 9 dB bell at 0 dB preamp.
    ASSERT_TRUE(waitFor([&] { return pinned().line().text().startsWith("Peaks reach"); }))
        << pinned().line().text().toStdString();
    EXPECT_TRUE(pinned().line().text().endsWith("may clip. Turn on Auto preamp."));
    EXPECT_TRUE(status().warns());
    ASSERT_NE(status().why(), nullptr);
    EXPECT_TRUE(waitFor([&] { return tipCounted(); }));

    // A short window scrolls the face: scrolled past the line, the tip is off screen.
    panel->model.windowHeight.set(360);
    panel->panel().fit(360);
    settleAll();
    QScrollArea* pages = nullptr;
    for (QScrollArea* area : face().findChildren<QScrollArea*>())
        if (area->isAncestorOf(&pinned())) pages = area;
    ASSERT_NE(pages, nullptr);
    pages->ensureWidgetVisible(&status());
    settleAll();
    EXPECT_TRUE(waitFor([&] { return tipCounted(); }));
    pages->verticalScrollBar()->setValue(pages->verticalScrollBar()->maximum());
    settleAll();
    ASSERT_LE(status().mapTo(pages->viewport(), QPoint(0, status().height())).y(), 0) << "the line is still in view";
    EXPECT_TRUE(waitFor([&] { return !tipCounted(); }));
    pages->ensureWidgetVisible(&status());
    settleAll();
    EXPECT_TRUE(waitFor([&] { return tipCounted(); }));
    panel->model.windowHeight.set(std::nullopt);
    panel->panel().fit(std::nullopt);
    settleAll();

    // Hovering "Why" opens the explanation with the help link under it.
    ASSERT_NE(status().why(), nullptr) << pinned().line().text().toStdString();
    ui::InfoButton& why = status().why()->button();
    pointTo(&why, why.rect().center());
    ASSERT_TRUE(why.shown());
    auto* explained = dynamic_cast<ui::TipWhy*>(why.shown()->content());
    ASSERT_NE(explained, nullptr);
    EXPECT_EQ(explained->why().text().toStdString(), lineTip()->why);
    ASSERT_NE(explained->link(), nullptr);
    const QRect shown = why.shown()->geometry();
    const QRect line(status().mapTo(&panel->panel(), QPoint(0, 0)), status().size());
    const QRect picture = QRect(0, line.top() - 6, panel->panel().width(), shown.bottom() - line.top() + 14);
    ui::testing::expectMatchesReference(panel->panel().grab(picture).toImage(), "tip-why-light", "panel");
    // The link opens korvel's help.
    pointTo(why.shown(), QPoint(20, 20));
    QTest::mouseClick(explained->link(), Qt::LeftButton, {}, explained->link()->rect().center());
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], QUrl("https://korvel.app/help"));
    ui::HelpLink::opener() = saved;
}

TEST_F(TipsAndHelp, TheAboutBubbleShowsThePresetsTipWithBandChipsAndAChipOpensItsBand) {
    open();
    settleAll();
    ASSERT_TRUE(until([&] {
        return store->presets.switchesPending().peek() == 0 && !store->presets.dirty().peek() &&
               !store->presets.saving().peek() &&
               get("/presets/selected")["id"].get<std::string>() == store->presets.selectedID().peek();
    }));
    ASSERT_EQ(store->presets.draft().peek()->kind, Kind::parametric);
    // A bell at 100 Hz that the preset's tip names as "the bass".
    store->presetsSource()->addBand(100, 3);
    const std::size_t band = store->presets.draft().peek()->bands.size() - 1;
    const std::int64_t type = store->presets.draft().peek()->bands[band].type;
    store->edit(false, [type](Preset& p) {
        p.description = "  Warm and easy.  ";
        p.tip = "Lift the bass a little";
        p.tipBands = std::vector<TipBand>{{type, 100, "the bass", true}};
    });
    ASSERT_TRUE(until([&] { return !store->presets.dirty().peek() && !store->presets.saving().peek(); }));
    store->presetsSource()->selectBand(std::nullopt);
    panel->model.move(PanelState::glance);
    settleAll();
    PresetBar& bar = pinned().bar();
    ASSERT_TRUE(bar.about().isVisible());
    EXPECT_EQ(bar.about().accessibleDescription(), "Warm and easy. Tip: Lift the bass a little");
    // A click pins the panel's one bubble open with the preset's card.
    QTest::mouseClick(&bar.about(), Qt::LeftButton, {}, bar.about().rect().center());
    settleAll();
    ASSERT_TRUE(bar.about().shown());
    EXPECT_TRUE(panel->model.help->pinned.peek());
    QWidget* card = bar.about().shown()->content();
    // The kit's controls carry no meta-object of their own: they are told apart by type.
    std::vector<ui::BandChip*> chips;
    for (QWidget* child : card->findChildren<QWidget*>())
        if (auto* chip = dynamic_cast<ui::BandChip*>(child)) chips.push_back(chip);
    ASSERT_EQ(chips.size(), 1u);
    EXPECT_EQ(chips[0]->accessibleName(), "100");
    // The graph under the bubble shows the world's tone: held still for the picture.
    ASSERT_TRUE(spectrumHeldStill());
    settleAll();
    const QRect shown = bar.about().shown()->geometry();
    ui::testing::expectMatchesReference(face().grab(shown.adjusted(-8, -8, 8, 8)).toImage(), "preset-about-light",
                                        "panel");
    // The chip picks its band: the bubble closes and the tweak page opens on it.
    QTest::mouseClick(chips[0], Qt::LeftButton, {}, chips[0]->rect().center());
    settleAll();
    EXPECT_FALSE(panel->model.help->isOpen.peek());
    EXPECT_EQ(store->editing.selectedBand().peek(), std::optional<int>(static_cast<int>(band)));
    EXPECT_EQ(face().page(), "tweak");

    // To accessibility the tip's row is one text with an action per named band, numbered
    // by the band's place among the bands by frequency; the action picks it as the chip does.
    store->presetsSource()->selectBand(std::nullopt);
    panel->model.move(PanelState::glance);
    settleAll();
    QTest::mouseClick(&bar.about(), Qt::LeftButton, {}, bar.about().rect().center());
    settleAll();
    ASSERT_TRUE(bar.about().shown());
    QWidget* row = nullptr;
    for (QWidget* child : bar.about().shown()->content()->findChildren<QWidget*>())
        if (child->accessibleName() == "Tip: Lift the bass a little") row = child;
    ASSERT_NE(row, nullptr);
    QAccessibleInterface* spoken = QAccessible::queryAccessibleInterface(row);
    ASSERT_NE(spoken, nullptr);
    EXPECT_EQ(spoken->role(), QAccessible::StaticText);
    EXPECT_EQ(spoken->childCount(), 0);
    const auto& bands = store->presets.draft().peek()->bands;
    const auto below = std::count_if(bands.begin(), bands.end(), [&](const Band& b) {
        return b.frequency < bands[band].frequency || (b.frequency == bands[band].frequency && &b < &bands[band]);
    });
    const QString action = QString("Band %1").arg(below + 1);
    ASSERT_NE(spoken->actionInterface(), nullptr);
    EXPECT_EQ(spoken->actionInterface()->actionNames(), QStringList{action});
    spoken->actionInterface()->doAction(action);
    settleAll();
    EXPECT_FALSE(panel->model.help->isOpen.peek());
    EXPECT_EQ(store->editing.selectedBand().peek(), std::optional<int>(static_cast<int>(band)));
    EXPECT_EQ(face().page(), "tweak");
}

}  // namespace tips_and_help_test
}  // namespace
}  // namespace korvel::app
