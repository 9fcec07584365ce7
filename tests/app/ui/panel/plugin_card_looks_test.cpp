// A sound card's tip and look on the panel over the real korveld: the tip takes its status
// line and counts while it is on screen, and the card glides and crossfades to its state.
#include "tests/app/ui/panel/panel_with_plugins_fixture.h"

namespace korvel::app {
namespace {
namespace panel_with_plugins_test {

TEST_F(PanelWithPlugins, ACardsTipTakesItsStatusLineWithAWhyAndStandsForTheOutputsNote) {
    ASSERT_NO_FATAL_FAILURE(openSoundPage());
    SoundCardView& crossfeed = card(SoundCard::crossfeed);
    const QString line = crossfeed.status();
    EXPECT_FALSE(crossfeed.shownTip());
    EXPECT_EQ(crossfeed.why(), nullptr);
    // Crossfeed on, and the output set as speakers in Settings: the daemon leaves it out.
    ZovClient c = client;
    testing::run(main, c.revisioned<json::Value, json::Value>("POST", "/outputs/usb-dac", json::Value{{"kind", "speakers"}}));
    clickSwitch(crossfeed);
    // The card may show its tip for a newly turned-on effect first, before the daemon's
    // answer that the output leaves it out arrives: the wait is for the answer's tip.
    ASSERT_TRUE(until([&] {
        settleAll();
        return crossfeed.shownTip() && crossfeed.shownTip()->tip == "SND-04";
    })) << crossfeed.status().toStdString() << " (tip "
        << (crossfeed.shownTip() ? crossfeed.shownTip()->tip : std::string("none")) << ")";
    EXPECT_EQ(crossfeed.shownTip()->tip, "SND-04");
    EXPECT_EQ(crossfeed.status(), "Left out on speakers.");
    ASSERT_NE(crossfeed.why(), nullptr);
    EXPECT_EQ(crossfeed.why()->why().toStdString(), crossfeed.shownTip()->why);
    // It counts as shown only while the card is on screen: first below the fold of the pages.
    QScrollArea* pages = nullptr;
    for (QWidget* up = crossfeed.parentWidget(); up && !pages; up = up->parentWidget())
        pages = qobject_cast<QScrollArea*>(up);
    ASSERT_NE(pages, nullptr);
    pages->verticalScrollBar()->setValue(0);
    settleAll();
    const bool below = crossfeed.mapTo(pages->viewport(), QPoint(0, crossfeed.height() / 2)).y() > pages->viewport()->height();
    if (below) {
        EXPECT_FALSE(store->windows.tipOnScreen(*crossfeed.shownTip()));
    }
    pages->ensureWidgetVisible(&crossfeed, 0, 0);
    EXPECT_TRUE(until([&] {
        settleAll();
        return store->windows.tipOnScreen(*crossfeed.shownTip());
    }));
    ui::testing::expectMatchesReference(crossfeed.grab().toImage(), "sound-card-tip-light", "panel");
    // Open, the card says it once: the tip, not the note beneath.
    clickHeader(crossfeed);
    ASSERT_TRUE(crossfeed.shownOpen());
    EXPECT_EQ(crossfeed.gatedNote(), "");
    // Headphones again: that tip goes. The card's own line comes back, unless the next tip
    // (crossfeed now heard) speaks there.
    testing::run(main, c.revisioned<json::Value, json::Value>("POST", "/outputs/usb-dac", json::Value{{"kind", "headphones"}}));
    EXPECT_TRUE(until([&] {
        settleAll();
        return !crossfeed.shownTip() || crossfeed.shownTip()->tip != "SND-04";
    })) << crossfeed.status().toStdString();
    EXPECT_EQ(crossfeed.status(), crossfeed.shownTip() ? QString::fromStdString(crossfeed.shownTip()->text) : line);
}

TEST_F(PanelWithPlugins, ACardsLookGlidesToItsStateOnTheWindowsFrames) {
    ASSERT_NO_FATAL_FAILURE(openSoundPage());
    SoundCardView& crossfeed = card(SoundCard::crossfeed);
    ASSERT_FALSE(crossfeed.shownOpen());
    // At rest a closed card has no fill and a muted chevron.
    EXPECT_EQ(crossfeed.fill().alpha(), 0);
    expectColour(crossfeed.chevronInk(), night(0.62), "chevron at rest");

    // The pointer comes: fill and chevron glide into the highlight, in 0.12 s.
    pointerIn(crossfeed);
    EXPECT_EQ(crossfeed.fill().alpha(), 0);  // nothing has moved before a frame
    clock.advance(0.04);
    const QColor between = crossfeed.fill();
    EXPECT_GT(between.alpha(), 0);
    EXPECT_GT(crossfeed.chevronInk().alphaF(), 0.63);
    EXPECT_LT(crossfeed.chevronInk().alphaF(), 0.99);
    clock.advance(0.09);
    const QColor lit = crossfeed.fill();
    EXPECT_GT(lit.alpha(), between.alpha());
    expectColour(crossfeed.chevronInk(), night(1), "chevron highlighted");
    // It goes: back to rest, more slowly (0.2 s).
    pointerOut(crossfeed);
    clock.advance(0.06);
    EXPECT_LT(crossfeed.fill().alphaF(), lit.alphaF());
    clock.advance(0.07);
    EXPECT_GT(crossfeed.fill().alphaF(), 0);  // past the highlight's 0.12 s, still going
    clock.advance(0.08);
    EXPECT_EQ(crossfeed.fill().alpha(), 0);
    expectColour(crossfeed.chevronInk(), night(0.62), "chevron at rest again");

    // Opened, its controls fade in after a moment, its chevron turns down and the card
    // glides to the open fill.
    QTest::mouseClick(&crossfeed, Qt::LeftButton, {}, QPoint(crossfeed.width() / 3, 10));
    runStill();
    ASSERT_TRUE(crossfeed.shownOpen());
    EXPECT_TRUE(crossfeed.openPart().isVisible());
    EXPECT_EQ(ui::opacityOf(&crossfeed.openPart()), 0);
    clock.advance(0.1);
    EXPECT_EQ(ui::opacityOf(&crossfeed.openPart()), 0);
    EXPECT_GT(crossfeed.chevronTurn(), 0);
    EXPECT_LT(crossfeed.chevronTurn(), 1);
    settleAll();
    EXPECT_EQ(ui::opacityOf(&crossfeed.openPart()), 1);
    EXPECT_EQ(crossfeed.chevronTurn(), 1);
    ASSERT_TRUE(crossfeed.shownOpen());
    expectColour(crossfeed.fill(), night(0.075), "open fill");
    QTest::mousePress(&crossfeed, Qt::LeftButton, {}, QPoint(crossfeed.width() / 3, 10));
    EXPECT_NEAR(crossfeed.fill().alphaF(), 0.075, 0.01);
    settleAll();
    expectColour(crossfeed.fill(), night(0.13), "pressed open fill");
    // Closed, the controls fade out where they were before the card closes up.
    QTest::mouseRelease(&crossfeed, Qt::LeftButton, {}, QPoint(crossfeed.width() / 3, 10));
    runStill();
    ASSERT_FALSE(crossfeed.shownOpen());
    EXPECT_TRUE(crossfeed.openPart().isVisible());
    clock.advance(0.06);
    EXPECT_GT(ui::opacityOf(&crossfeed.openPart()), 0);
    EXPECT_LT(ui::opacityOf(&crossfeed.openPart()), 1);
    settleAll();
    EXPECT_FALSE(crossfeed.openPart().isVisible());
    EXPECT_EQ(crossfeed.chevronTurn(), 0);

    // From the keyboard the card opens at once.
    SoundCardView& dacSync = card(SoundCard::dacSync);
    dacSync.setFocus();
    QTest::keyClick(&dacSync, Qt::Key_Return);
    runStill();
    ASSERT_TRUE(dacSync.shownOpen());
    EXPECT_EQ(ui::opacityOf(&dacSync.openPart()), 1);
    EXPECT_EQ(dacSync.chevronTurn(), 1);
    // Its more rows fade in after a moment, and fade out where they were.
    auto* rates = dynamic_cast<DacSyncControls*>(dacSync.controls());
    ASSERT_TRUE(rates);
    settleAll();
    QTest::mouseClick(&rates->more(), Qt::LeftButton);
    runStill();
    ASSERT_EQ(rates->labels().size() > 1, true);
    EXPECT_EQ(rates->moreShown(), 0);
    EXPECT_EQ(ui::opacityOf(rates->popUp("Limit")), 0);
    settleAll();
    EXPECT_EQ(rates->moreShown(), 1);
    EXPECT_EQ(ui::opacityOf(rates->popUp("Limit")), 1);
    QTest::mouseClick(&rates->more(), Qt::LeftButton);
    runStill();
    EXPECT_EQ(rates->labels(), std::vector<QString>{"Rate"});
    EXPECT_EQ(rates->moreGoing().outgoing(), 1);
    settleAll();
    EXPECT_EQ(rates->moreGoing().outgoing(), 0);

    // Under reduced motion every change shows at once, without a frame.
    ReducedMotion reduced;
    SoundCardView& widener = card(SoundCard::widener);
    pointerIn(widener);
    EXPECT_GT(widener.fill().alpha(), 0);
    expectColour(widener.chevronInk(), night(1), "chevron highlighted at once");
    pointerOut(widener);
    EXPECT_EQ(widener.fill().alpha(), 0);
    widener.toggle();
    runStill();
    ASSERT_TRUE(widener.shownOpen());
    expectColour(widener.fill(), night(0.075), "open fill at once");
    EXPECT_EQ(ui::opacityOf(&widener.openPart()), 1);
    EXPECT_EQ(widener.chevronTurn(), 1);
}

TEST_F(PanelWithPlugins, ACardsTipLineCrossfadesWhenItsTipChanges) {
    ASSERT_NO_FATAL_FAILURE(openSoundPage());
    SoundCardView& crossfeed = card(SoundCard::crossfeed);
    ASSERT_FALSE(crossfeed.shownTip());
    // The output set as speakers with crossfeed on: the tip that it is left out comes.
    ZovClient c = client;
    testing::run(main, c.revisioned<json::Value, json::Value>("POST", "/outputs/usb-dac", json::Value{{"kind", "speakers"}}));
    clickAt(crossfeed.onOff(), 0.5);
    ASSERT_TRUE(until([&] { return crossfeed.shownTip().has_value(); })) << crossfeed.status().toStdString();
    // The old line lies over the new one and fades out while the new one fades in.
    ASSERT_TRUE(crossfeed.tipChange().moving());
    EXPECT_DOUBLE_EQ(crossfeed.tipChange().outgoing(), 1);
    EXPECT_DOUBLE_EQ(crossfeed.tipChange().incoming(), 0);
    clock.advance(0.1);
    EXPECT_GT(crossfeed.tipChange().outgoing(), 0);
    EXPECT_LT(crossfeed.tipChange().outgoing(), 1);
    EXPECT_GT(crossfeed.tipChange().incoming(), 0);
    ASSERT_TRUE(clock.settle());
    EXPECT_FALSE(crossfeed.tipChange().moving());
    EXPECT_EQ(crossfeed.tipChange().outgoing(), 0);
    EXPECT_DOUBLE_EQ(ui::opacityOf(crossfeed.why()), 1);
    // Under reduced motion the tip goes at once.
    ReducedMotion reduced;
    testing::run(main, c.revisioned<json::Value, json::Value>("POST", "/outputs/usb-dac", json::Value{{"kind", "headphones"}}));
    ASSERT_TRUE(until([&] { return !crossfeed.shownTip() || crossfeed.shownTip()->tip != "SND-04"; }));
    EXPECT_FALSE(crossfeed.tipChange().moving());
    EXPECT_EQ(crossfeed.tipChange().outgoing(), 0);
}

}  // namespace panel_with_plugins_test
}  // namespace
}  // namespace korvel::app
