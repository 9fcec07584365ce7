// The panel against the real korveld hosting the bundled plugins: each sound card's switch
// turns its plugin on and off on the daemon, a click on a card's header opens it (one at a
// time) and its controls write the plugin's settings, a card's tip takes its status line
// and counts while it is on screen, and the auto presets' note shows while their choices
// are being saved. Over a scripted source, the cards of stopped plugins offer "Try again"
// for their own plugin, and the DAC rate follower's rows follow its version and its apps.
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
        }));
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
QColor night(double alpha) {
    QColor c(0x15, 0x17, 0x1E);
    c.setAlphaF(static_cast<float>(alpha));
    return c;
}
void expectColour(const QColor& seen, const QColor& wanted, const char* what) {
    EXPECT_EQ(seen.rgb() & 0xFFFFFF, wanted.rgb() & 0xFFFFFF) << what << " " << seen.name().toStdString();
    EXPECT_NEAR(seen.alphaF(), wanted.alphaF(), 0.01) << what;
}

TEST_F(PanelWithPlugins, EachCardsSwitchTurnsItsPluginOnAndOffOnTheDaemon) {
    openSoundPage();
    // How the daemon shows each plugin on.
    struct Case {
        SoundCard card;
        std::function<bool(const json::Value&)> on;
    };
    auto enabled = [](const json::Value& v) { return v.is_object() && v.contains("enabled") && v["enabled"].get<bool>(); };
    const Case cases[] = {
        {SoundCard::tone, enabled},
        {SoundCard::loudness, enabled},
        {SoundCard::widener, enabled},
        {SoundCard::dacSync, enabled},
        {SoundCard::linearPhase, enabled},
        {SoundCard::crossfeed,
         [](const json::Value& v) { return v.is_object() && v.contains("level") && v["level"].get<std::string>() != "off"; }},
    };
    for (const Case& c : cases) {
        SoundCardView& view = card(c.card);
        const std::string id = cardID(c.card);
        ASSERT_TRUE(view.onOff().isVisible() && view.onOff().isEnabled()) << id;
        EXPECT_TRUE(view.findChild<QWidget*>("plugins.row", Qt::FindDirectChildrenOnly)) << id;
        const bool before = c.on(daemonPlugin(id));
        EXPECT_EQ(view.onOff().isOn(), before) << id;
        clickSwitch(view);
        EXPECT_EQ(view.onOff().isOn(), !before) << id;  // at once, before the daemon answers
        EXPECT_TRUE(until([&] { return c.on(daemonPlugin(id)) != before; })) << id << " " << daemonPlugin(id).dump();
        clickSwitch(view);
        EXPECT_TRUE(until([&] { return c.on(daemonPlugin(id)) == before; })) << id << " " << daemonPlugin(id).dump();
    }
    // The convolver's switch waits for an impulse file.
    SoundCardView& convolver = card(SoundCard::convolver);
    if (convolver.running()) {
        EXPECT_FALSE(convolver.onOff().isEnabled());
    }
}

// The plugins row under the graph is one button: "Plugins", the count of cards on and
// the accent chevron all drawn inside it, and the count is its accessibility value.
TEST_F(PanelWithPlugins, ThePluginsRowHoldsItsCountAndChevronAndSaysTheCount) {
    openSoundPage();
    // One card more on than the daemon had, so that the count is at least one.
    SoundCardView& loud = card(SoundCard::loudness);
    if (!loud.onOff().isOn()) clickSwitch(loud);
    ASSERT_TRUE(until([&] {
        const json::Value v = daemonPlugin("loudness");
        return v.is_object() && v.contains("enabled") && v["enabled"].get<bool>();
    }));
    int on = 0;
    for (SoundCardView* view : face().drawer().cards()) on += view->onOff().isOn();
    ASSERT_GT(on, 0);
    panel->model.move(PanelState::glance);
    settleAll();
    PluginsRow* row = face().pluginsRow();
    ASSERT_TRUE(row);
    ui::ListRow& button = row->plugins();
    EXPECT_EQ(button.frameSize().height(), ui::ListRow::rowHeight) << "a list row, as the other lists' rows";
    EXPECT_FALSE(button.picked());
    const QString count = QString("%1 on").arg(on);
    EXPECT_EQ(button.accessibleValue(), count);
    EXPECT_EQ(button.accessibleName(), "Plugins");
    QAccessibleInterface* read = QAccessible::queryAccessibleInterface(&button);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->text(QAccessible::Value), count);
    // Nothing of the row stands outside its button: the button fills the row's width less
    // its margins, and draws the count and the chevron at its trailing end.
    EXPECT_GE(button.width(), row->firstFace().width() - 32);
    const QImage drawn = button.grab().toImage();
    const QColor accent = ui::Theme::accentInk.color(ui::Appearance::light);
    int chevron = 0, muted = 0;
    for (int y = 0; y < drawn.height(); ++y)
        for (int x = drawn.width() * 2 / 3; x < drawn.width(); ++x) {
            const QColor c = drawn.pixelColor(x, y);
            if (std::abs(c.hue() - accent.hue()) < 20 && c.saturation() > 50) ++chevron;
            if (qGray(c.rgb()) < 170 && c.saturation() < 60) ++muted;
        }
    if (chevron <= 3) drawn.save("render-plugins-row.png");
    EXPECT_GT(chevron, 3) << "no accent chevron at the row's end";
    EXPECT_GT(muted, 10) << "no count drawn in the row";
}

// A card's disclosure chevron stands on its title's line, centred on it: its box and the
// ink it draws, closed and open, whatever the status line under the title says.
TEST_F(PanelWithPlugins, EachCardsChevronIsCentredOnItsTitleLine) {
    openSoundPage();
    auto inkCentre = [](const QImage& drawn, const QRect& box) {
        // The box's corner holds the card's own fill; the chevron is what differs from it.
        const QColor fill = drawn.pixelColor(box.topLeft());
        int first = -1, last = -1;
        for (int y = box.top(); y <= box.bottom(); ++y)
            for (int x = box.left(); x <= box.right(); ++x) {
                const QColor c = drawn.pixelColor(x, y);
                if (std::abs(c.red() - fill.red()) + std::abs(c.green() - fill.green()) + std::abs(c.blue() - fill.blue()) > 60) {
                    if (first < 0) first = y;
                    last = y;
                }
            }
        return first < 0 ? -1.0 : (first + last) / 2.0;
    };
    int checked = 0;
    for (SoundCardView* view : face().drawer().cards()) {
        if (!SoundCards::hasControls(view->card()) || !view->running()) continue;
        SCOPED_TRACE(cardID(view->card()));
        for (const bool open : {false, true}) {
            if (view->shownOpen() != open) clickHeader(*view);
            ASSERT_EQ(view->shownOpen(), open);
            const QRect chevron = view->chevronBox(), title = view->titleBox();
            ASSERT_FALSE(chevron.isEmpty());
            EXPECT_NEAR(chevron.center().y(), title.center().y(), 1) << (open ? "open" : "closed");
            const double ink = inkCentre(view->grab().toImage(), chevron);
            ASSERT_GE(ink, 0) << "no chevron drawn";
            EXPECT_NEAR(ink, (title.top() + title.bottom()) / 2.0, 1.5) << (open ? "open" : "closed");
        }
        clickHeader(*view);
        ++checked;
    }
    EXPECT_GE(checked, 3);
}

// The cards' links are set in the callout size, as high as the 12 px text beside them,
// and the two disclosures end in their accent chevron (down while closed, up while open).
TEST_F(PanelWithPlugins, TheCardsLinksAreCalloutSizedAndTheDisclosuresCarryTheirChevron) {
    openSoundPage();
    SoundCardView& tone = card(SoundCard::tone);
    if (!tone.onOff().isOn()) clickSwitch(tone);
    clickHeader(tone);
    ASSERT_TRUE(tone.shownOpen());
    auto* toneCard = dynamic_cast<ToneCard*>(tone.controls());
    ASSERT_TRUE(toneCard);
    settleAll();
    ASSERT_TRUE(toneCard->secondMids().isVisible());
    const QFontMetricsF callout(ui::Theme::font(ui::Theme::TextSize::callout));
    auto accentColumns = [](QWidget& link) {
        const QImage drawn = link.grab().toImage();
        const QColor accent = ui::Theme::accentInk.color(ui::Appearance::light);
        int from = drawn.width(), to = -1;
        for (int y = 0; y < drawn.height(); ++y)
            for (int x = 0; x < drawn.width(); ++x) {
                const QColor c = drawn.pixelColor(x, y);
                if (c.alpha() > 100 && std::abs(c.hue() - accent.hue()) < 20 && c.saturation() > 50) {
                    from = std::min(from, x);
                    to = std::max(to, x);
                }
            }
        return std::pair(from, to);
    };
    auto sized = [&](ui::TextLink& link, const char* what) {
        EXPECT_EQ(link.font().pixelSize(), static_cast<int>(ui::Theme::TextSize::callout)) << what;
        EXPECT_NEAR(QFontMetricsF(link.font()).height(), callout.height(), 0.5) << what;
    };
    sized(toneCard->secondMids(), "+ Second mids band");
    // The disclosures: the chevron right after the text, as wide as the micro size.
    auto chevronAfterText = [&](MoreOptions& more, const char* what) {
        sized(more, what);
        const auto [from, to] = accentColumns(more);
        if (to < 0) more.grab().save(QString("render-%1.png").arg(what));
        ASSERT_GE(to, 0) << what << ": no chevron";
        EXPECT_GE(from, QFontMetricsF(more.font()).horizontalAdvance(more.text()) - 1) << what << ": accent ink in the text";
        EXPECT_LE(to - from, ui::Theme::TextSize::micro + 2) << what;
    };
    chevronAfterText(toneCard->fineTune(), "Fine tune");
    SoundCardView& dacSync = card(SoundCard::dacSync);
    if (!dacSync.onOff().isOn()) clickSwitch(dacSync);
    clickHeader(dacSync);
    ASSERT_TRUE(dacSync.shownOpen());
    auto* rates = dynamic_cast<DacSyncControls*>(dacSync.controls());
    ASSERT_TRUE(rates);
    settleAll();
    chevronAfterText(rates->more(), "More options");
}

TEST_F(PanelWithPlugins, ACardOpensOnItsHeaderOneAtATimeAndItsControlsWriteThePlugin) {
    openSoundPage();
    SoundCardView& crossfeed = card(SoundCard::crossfeed);
    SoundCardView& widener = card(SoundCard::widener);
    SoundCardView& loudness = card(SoundCard::loudness);
    EXPECT_FALSE(crossfeed.shownOpen());
    // A card without controls never opens.
    clickHeader(loudness);
    EXPECT_FALSE(loudness.shownOpen());
    EXPECT_EQ(panel->model.openPlugin.peek(), std::nullopt);

    // Held down, the card shrinks a little; let go, it is its own size again and opens.
    QTest::mousePress(&crossfeed, Qt::LeftButton, {}, QPoint(crossfeed.width() / 3, 10));
    settleAll();
    EXPECT_DOUBLE_EQ(ui::scaleOf(&crossfeed), 0.98);
    QTest::mouseRelease(&crossfeed, Qt::LeftButton, {}, QPoint(crossfeed.width() / 3, 10));
    settleAll();
    EXPECT_DOUBLE_EQ(ui::scaleOf(&crossfeed), 1);
    ASSERT_TRUE(crossfeed.shownOpen());
    EXPECT_EQ(panel->model.openPlugin.peek(), SoundCard::crossfeed);
    EXPECT_TRUE(crossfeed.openPart().isVisible());
    EXPECT_EQ(crossfeed.accessibleValue().section(", ", 1), "Expanded");
    // The open card as drawn.
    ui::testing::expectMatchesReference(crossfeed.grab().toImage(), "sound-card-open-light", 0.01, "panel");
    // The level picked with the segments; the switch brings back the last level the user had on.
    auto* levels = dynamic_cast<ui::Segments*>(crossfeed.extras());
    ASSERT_TRUE(levels);
    QTest::mouseClick(levels, Qt::LeftButton, {}, levels->segmentRect(3).center().toPoint());
    settleAll();
    EXPECT_TRUE(until([&] { return daemonText("crossfeed", "level") == "strong"; }));
    clickSwitch(crossfeed);
    EXPECT_TRUE(until([&] { return daemonText("crossfeed", "level") == "off"; }));
    EXPECT_TRUE(crossfeed.shownOpen());  // a click on the switch leaves the card as it is
    clickSwitch(crossfeed);
    EXPECT_TRUE(until([&] { return daemonText("crossfeed", "level") == "strong"; }));

    // Opening the widener closes the crossfeed.
    clickHeader(widener);
    EXPECT_TRUE(widener.shownOpen());
    EXPECT_FALSE(crossfeed.shownOpen());
    EXPECT_FALSE(crossfeed.openPart().isVisible());
    auto* controls = dynamic_cast<WidenerControls*>(widener.controls());
    ASSERT_TRUE(controls && controls->isVisible());
    ui::Segments& strength = controls->strength();
    ASSERT_GT(strength.width(), 0);
    ASSERT_TRUE(strength.isVisible());
    QTest::mouseClick(&strength, Qt::LeftButton, {}, strength.segmentRect(0).center().toPoint());
    settleAll();
    ASSERT_TRUE(store->plugins.plugins().peek() && store->plugins.plugins().peek()->widener);
    EXPECT_EQ(store->plugins.plugins().peek()->widener->strength, WidenerStrength::light);
    EXPECT_TRUE(until([&] { return daemonText("widener", "strength") == "light"; }))
        << daemonPlugin("widener").dump();
    // The speakers, from the pop-up's list.
    QWidget& speakers = controls->speakers();
    QTest::mouseClick(&speakers, Qt::LeftButton, {}, QPoint(speakers.width() / 2, speakers.height() / 2));
    settleAll();
    ASSERT_TRUE(clickRow("Hi-fi speakers"));
    EXPECT_TRUE(until([&] { return daemonText("widener", "setup") == "hifi"; }))
        << daemonPlugin("widener").dump();

    // Return on a focused card toggles it; a second click on the open header closes it.
    SoundCardView& dacSync = card(SoundCard::dacSync);
    dacSync.setFocus();
    QTest::keyClick(&dacSync, Qt::Key_Return);
    settleAll();
    EXPECT_TRUE(dacSync.shownOpen());
    EXPECT_FALSE(widener.shownOpen());
    clickHeader(dacSync);
    EXPECT_FALSE(dacSync.shownOpen());
    EXPECT_EQ(panel->model.openPlugin.peek(), std::nullopt);
}

// A panel never shown (the one korvel draws whole for its snapshot, or a first opening) is
// laid out as it shows once open: each sound card as tall as what it shows now, not as it
// was when the card was first measured. The crossfeed card's status line takes a tip with
// its "Why" while the panel is hidden, and the page is then measured again.
TEST_F(PanelWithPlugins, APanelNeverShownMeasuresItsCardsAsTheyShowOnceOpen) {
    panel->model.move(PanelState::sound);
    auto allRunning = [&] {
        settleAll();
        for (SoundCardView* view : face().drawer().cards())
            if (view->card() != SoundCard::convolver && !view->running()) return false;
        return true;
    };
    ASSERT_TRUE(until(allRunning));
    SoundCardView& crossfeed = card(SoundCard::crossfeed);
    const int without = face().laidOut()->page;
    ZovClient c = client;
    testing::run(main, c.revisioned<json::Value, json::Value>("POST", "/outputs/usb-dac", json::Value{{"kind", "speakers"}}));
    store->plugins.setCrossfeed(Crossfeed::medium);
    ASSERT_TRUE(until([&] {
        settleAll();
        return crossfeed.shownTip().has_value();
    })) << crossfeed.status().toStdString();
    ASSERT_FALSE(panel->panel().isVisible());
    ASSERT_TRUE(face().layoutSettled());
    const int hidden = face().laidOut()->page;
    EXPECT_GT(hidden, without) << "the tip's line with its Why is taller than the card's own line";
    std::vector<int> asked;
    for (SoundCardView* view : face().drawer().cards()) asked.push_back(view->isHidden() ? 0 : view->sizeHint().height());

    open();
    settleAll();
    EXPECT_EQ(face().laidOut()->page, hidden) << "the sound page, measured hidden and shown";
    const auto cards = face().drawer().cards();
    for (std::size_t i = 0; i < cards.size(); ++i) {
        if (cards[i]->isHidden()) continue;
        const std::string name = cards[i]->objectName().toStdString();
        EXPECT_EQ(cards[i]->sizeHint().height(), asked[i]) << name;
        // Shown, a card gets all it asks for: its header is not squeezed, nor stretched
        // by a part that no longer shows.
        EXPECT_EQ(cards[i]->height(), cards[i]->sizeHint().height()) << name;
        const QWidget* header = cards[i]->findChild<QWidget*>("plugins.row");
        ASSERT_NE(header, nullptr);
        EXPECT_EQ(header->height(), header->sizeHint().height()) << name;
    }
}

TEST_F(PanelWithPlugins, ACardsTipTakesItsStatusLineWithAWhyAndStandsForTheOutputsNote) {
    openSoundPage();
    SoundCardView& crossfeed = card(SoundCard::crossfeed);
    const QString line = crossfeed.status();
    EXPECT_FALSE(crossfeed.shownTip());
    EXPECT_EQ(crossfeed.why(), nullptr);
    // Crossfeed on, and the output set as speakers in Settings: the daemon leaves it out.
    ZovClient c = client;
    testing::run(main, c.revisioned<json::Value, json::Value>("POST", "/outputs/usb-dac", json::Value{{"kind", "speakers"}}));
    clickSwitch(crossfeed);
    ASSERT_TRUE(until([&] {
        settleAll();
        return crossfeed.shownTip().has_value();
    })) << crossfeed.status().toStdString();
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
    ui::testing::expectMatchesReference(crossfeed.grab().toImage(), "sound-card-tip-light", 0.01, "panel");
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
    openSoundPage();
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
    openSoundPage();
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

// A number setting of the daemon's tone plugin (none while it has none).
std::optional<double> toneNumber(const json::Value& tone, const std::string& key) {
    if (!tone.is_object() || !tone.contains(key) || !tone[key].is_number()) return std::nullopt;
    return tone[key].get<double>();
}

TEST_F(PanelWithPlugins, TheToneCardsControlsShapeTheToneOnTheDaemon) {
    openSoundPage();
    SoundCardView& view = card(SoundCard::tone);
    if (!view.onOff().isOn()) clickSwitch(view);
    ASSERT_TRUE(until([&] { return daemonPlugin("tone")["enabled"] == true; }));
    clickHeader(view);
    ASSERT_TRUE(view.shownOpen());
    auto* tone = dynamic_cast<ToneCard*>(view.controls());
    auto* start = dynamic_cast<ToneStartFrom*>(view.extras());
    ASSERT_TRUE(tone && start);
    ASSERT_TRUE(until([&] { return store->plugins.toneVersion().peek().has_value(); }));
    settleAll();
    EXPECT_TRUE(start->isVisible());  // the bundled tone plugin takes starting points
    auto at = [&](const std::string& key) { return toneNumber(daemonPlugin("tone"), key); };

    // A starting point replaces the settings: the values are the built-in "Warm".
    clickAt(*start, 0.5);
    ASSERT_TRUE(clickRow("Warm"));
    EXPECT_TRUE(until([&] { return at("bass") == 2.0 && at("bass_hz") == 150.0; })) << daemonPlugin("tone").dump();
    EXPECT_EQ(at("mid"), 1.5);
    EXPECT_EQ(at("mid_hz"), 250.0);
    EXPECT_EQ(at("mid_width"), 2.0);
    EXPECT_EQ(at("tilt"), -0.3);
    EXPECT_EQ(start->accessibleValue(), "Warm");
    EXPECT_EQ(tone->labels(), (std::vector<QString>{"Bass", "Mids", "Treble", "Tilt"}));
    EXPECT_EQ(tone->readout("Bass"), "+2.0 dB");
    EXPECT_EQ(tone->readout("Tilt"), "Darker");

    // The Bass slider's far end is +12 dB; the settings no longer match a starting point.
    ui::DetentSlider* bass = tone->slider("Bass");
    ASSERT_TRUE(bass);
    clickAt(*bass, 0.999);
    EXPECT_TRUE(until([&] { return at("bass") == 12.0; })) << daemonPlugin("tone").dump();
    EXPECT_EQ(tone->readout("Bass"), "+12.0 dB");
    EXPECT_EQ(start->accessibleValue(), "Custom");

    // Fine tune: each shelf's frequency and shape, the mids bell, where the tilt turns.
    EXPECT_EQ(tone->hint(), "");
    QTest::mouseClick(&tone->fineTune(), Qt::LeftButton);
    settleAll();
    EXPECT_EQ(tone->fineTune().text(), "Hide fine tune");
    EXPECT_EQ(tone->hint(), "Or drag the handles on the graph.");
    EXPECT_EQ(tone->readout("Tilt"), "-0.3 dB/oct");
    EXPECT_EQ(tone->labels(), (std::vector<QString>{"Bass", "Mids", "Treble", "Tilt", "Bass", "Frequency", "Mids",
                                                    "Frequency", "Width", "Treble", "Frequency", "Tilt", "Turns at"}));
    EXPECT_EQ(tone->readout("Bass frequency"), "150 Hz");
    EXPECT_EQ(tone->readout("Mids width"), "2.0 oct");
    ASSERT_TRUE(tone->shape(ToneShelf::bass));
    EXPECT_EQ(tone->shape(ToneShelf::bass)->accessibleValue(), "Gentle");

    // Custom shows the slope and the Q; an unset Q sits at 0.71 and reads "Off".
    clickAt(*tone->shape(ToneShelf::bass), 0.5);
    ASSERT_TRUE(clickRow("Custom"));
    ASSERT_TRUE(tone->slider("Bass slope") && tone->slider("Bass Q"));
    EXPECT_EQ(tone->readout("Bass slope"), "6 dB/oct");
    EXPECT_EQ(tone->readout("Bass Q"), "Off");
    EXPECT_EQ(tone->slider("Bass Q")->value(), 0.71);
    // The steepest slope would read Steep, but a shelf edited by hand stays Custom.
    clickAt(*tone->slider("Bass slope"), 0.999);
    EXPECT_TRUE(until([&] { return at("bass_slope") == 12.0; })) << daemonPlugin("tone").dump();
    EXPECT_EQ(tone->shape(ToneShelf::bass)->accessibleValue(), "Custom");
    EXPECT_EQ(tone->readout("Bass slope"), "12 dB/oct");
    // Bump sets the Q to 1 and keeps the slope; the slope and Q rows go.
    clickAt(*tone->shape(ToneShelf::bass), 0.5);
    ASSERT_TRUE(clickRow("Bump"));
    EXPECT_TRUE(until([&] { return at("bass_q") == 1.0; })) << daemonPlugin("tone").dump();
    EXPECT_EQ(at("bass_slope"), 12.0);
    EXPECT_EQ(tone->shape(ToneShelf::bass)->accessibleValue(), "Bump");
    EXPECT_FALSE(tone->slider("Bass slope"));
    // A double click on a frequency slider brings back its default.
    ui::DetentSlider* bassHz = tone->slider("Bass frequency");
    ASSERT_TRUE(bassHz);
    QTest::mouseDClick(bassHz, Qt::LeftButton, {}, QPoint(bassHz->width() / 4, bassHz->height() / 2));
    settleAll();
    EXPECT_TRUE(until([&] { return at("bass_hz") == 100.0; })) << daemonPlugin("tone").dump();

    // The second mids band: added at 3 kHz with a flat gain, then removed on the daemon too.
    ASSERT_TRUE(tone->secondMids().isVisible());
    EXPECT_EQ(tone->secondMids().text(), "+ Second mids band");
    QTest::mouseClick(&tone->secondMids(), Qt::LeftButton);
    settleAll();
    EXPECT_TRUE(until([&] { return at("mid2_hz") == 3000.0; })) << daemonPlugin("tone").dump();
    EXPECT_EQ(tone->secondMids().text(), "Remove second mids band");
    EXPECT_EQ(tone->readout("High mids frequency"), "3 kHz");
    const std::vector<QString> labels = tone->labels();
    ASSERT_GE(labels.size(), 5u);
    const std::vector<QString> quick(labels.begin(), labels.begin() + 5);
    EXPECT_EQ(quick, (std::vector<QString>{"Bass", "Low mids", "High mids", "Treble", "Tilt"}));
    QTest::mouseClick(&tone->secondMids(), Qt::LeftButton);
    settleAll();
    EXPECT_TRUE(until([&] { return !at("mid2_hz") || at("mid2_hz") == 1000.0; })) << daemonPlugin("tone").dump();
    EXPECT_EQ(tone->labels()[1], "Mids");

    // Closing fine tune lets go of the pinned shelves and the numeric tilt.
    QTest::mouseClick(&tone->fineTune(), Qt::LeftButton);
    settleAll();
    EXPECT_TRUE(tone->held().empty());
    EXPECT_EQ(tone->hint(), "");
    EXPECT_EQ(tone->labels(), (std::vector<QString>{"Bass", "Mids", "Treble", "Tilt"}));

    // Switched off, the card keeps its values but its sliders and the band link rest.
    clickSwitch(view);
    EXPECT_FALSE(tone->grid().isEnabled());
    EXPECT_FALSE(tone->secondMids().isEnabled());
    EXPECT_TRUE(tone->fineTune().isEnabled());
}

TEST_F(PanelWithPlugins, TheToneCardsFineTuneAndHighMidsFadeThrough) {
    openSoundPage();
    SoundCardView& view = card(SoundCard::tone);
    if (!view.onOff().isOn()) clickSwitch(view);
    clickHeader(view);
    auto* tone = dynamic_cast<ToneCard*>(view.controls());
    ASSERT_TRUE(tone && view.shownOpen());
    ASSERT_TRUE(until([&] { return store->plugins.toneVersion().peek().has_value(); }));
    settleAll();
    ASSERT_TRUE(tone->secondMids().isVisible());  // the bundled tone plugin has the second band

    // Fine tune opens: its rows and the hint are there at once but clear, and fade in once
    // the moment of the rows going (none here) has passed.
    QTest::mouseClick(&tone->fineTune(), Qt::LeftButton);
    runStill();
    ui::DetentSlider* bassHz = tone->slider("Bass frequency");
    ASSERT_TRUE(bassHz);
    EXPECT_EQ(tone->leavingRows(), nullptr);
    EXPECT_EQ(ui::opacityOf(bassHz), 0);
    EXPECT_EQ(ui::opacityOf(tone->slider("Bass")), 1);  // the quick sliders stay as they are
    EXPECT_EQ(tone->hint(), "Or drag the handles on the graph.");
    clock.advance(0.1);
    EXPECT_EQ(ui::opacityOf(bassHz), 0);
    clock.advance(0.08);
    EXPECT_GT(ui::opacityOf(bassHz), 0);
    ASSERT_TRUE(clock.settle());
    EXPECT_EQ(ui::opacityOf(bassHz), 1);
    EXPECT_FALSE(tone->fading());

    // The second band: its High mids rows fade in; the card's others stay.
    QTest::mouseClick(&tone->secondMids(), Qt::LeftButton);
    runStill();
    ASSERT_TRUE(tone->slider("High mids"));
    EXPECT_TRUE(tone->fading());
    ASSERT_TRUE(clock.settle());
    EXPECT_EQ(ui::opacityOf(tone->slider("High mids")), 1);
    EXPECT_EQ(ui::opacityOf(tone->slider("High mids frequency")), 1);

    // Fine tune closes: the rows as they were stay in place, the going ones fading, and
    // the new rows show once they have gone.
    QTest::mouseClick(&tone->fineTune(), Qt::LeftButton);
    runStill();
    ASSERT_NE(tone->leavingRows(), nullptr);
    EXPECT_EQ(tone->labels(), (std::vector<QString>{"Bass", "Low mids", "High mids", "Treble", "Tilt"}));
    EXPECT_EQ(ui::opacityOf(&tone->grid()), 0);
    EXPECT_EQ(tone->hint(), "Or drag the handles on the graph.");  // fading with the rows
    clock.advance(0.13);
    EXPECT_EQ(tone->leavingRows(), nullptr);
    EXPECT_EQ(ui::opacityOf(&tone->grid()), 1);
    EXPECT_EQ(tone->hint(), "");
    ASSERT_TRUE(clock.settle());

    // From the keyboard, or under reduced motion, the rows change at once.
    tone->secondMids().setFocus();
    QTest::keyClick(&tone->secondMids(), Qt::Key_Space);
    runStill();
    EXPECT_EQ(tone->labels()[1], "Mids");
    EXPECT_FALSE(tone->fading());
    EXPECT_EQ(tone->leavingRows(), nullptr);
    ReducedMotion reduced;
    QTest::mouseClick(&tone->fineTune(), Qt::LeftButton);
    runStill();
    EXPECT_FALSE(tone->fading());
    ASSERT_TRUE(tone->slider("Bass frequency"));
    EXPECT_EQ(ui::opacityOf(tone->slider("Bass frequency")), 1);
}

TEST_F(PanelWithPlugins, TheFocusFollowsTheCardThatOpensOrStopsRunning) {
    openSoundPage();
    SoundCardView& crossfeed = card(SoundCard::crossfeed);
    SoundCardView& widener = card(SoundCard::widener);
    QWidget& window = panel->panel();
    ui::Control& seeAll = face().drawer().seeAll();
    // Opening a card while none is open (as an accessibility press does) leaves the focus.
    seeAll.setFocus();
    settleAll();
    crossfeed.toggle();
    settleAll();
    EXPECT_TRUE(crossfeed.shownOpen());
    EXPECT_EQ(window.focusWidget(), &seeAll);
    // Opening another closes the first and takes the focus to its row.
    widener.toggle();
    settleAll();
    EXPECT_FALSE(crossfeed.shownOpen());
    EXPECT_EQ(window.focusWidget(), &widener);
    // The open card's plugin goes: the card closes, the focus stays on its row.
    auto without = [&](auto drop) {
        Plugins p = *store->plugins.plugins().peek();
        drop(p);
        store->plugins.showSettings(p);
        main.runUntilIdle();
        QCoreApplication::processEvents();
        main.runUntilIdle();
    };
    without([](Plugins& p) { p.widener.reset(); });
    EXPECT_EQ(panel->model.openPlugin.peek(), std::nullopt);
    EXPECT_EQ(window.focusWidget(), &widener);
    // A card without controls that was open goes: the focus moves on to the next card with
    // controls in the old order (the crossfeed after the loudness).
    panel->model.openPlugin.set(SoundCard::loudness);
    main.runUntilIdle();
    without([](Plugins& p) { p.loudness.reset(); });
    EXPECT_EQ(panel->model.openPlugin.peek(), std::nullopt);
    EXPECT_EQ(window.focusWidget(), &crossfeed);
}

TEST_F(PanelWithPlugins, TheSoundPageScrollsInsideItselfOnlyWhenTwoCardsFitBesideTheRest) {
    openSoundPage();
    // Every app the daemon lists has its row (a late one would move the rest's height).
    ASSERT_TRUE(until([&] {
        settleAll();
        return face().apps()->rows().size() == get("/apps")["apps"].size();
    }));
    QWidget& pages = face().pageArea();
    ui::PanelScroll& whole = face().wholeScroll();
    auto room = [&](std::optional<int> most) {  // a screen that leaves the panel this much
        panel->model.windowHeight.set(most);
        panel->panel().fit(most);
        settleAll();
    };
    // Unbounded, the page area is as tall as the page; the rest of the panel is pinned.
    room(std::nullopt);
    const int natural = pages.height();
    const int pinned = face().heightForWidth(PanelModel::width) - natural;
    ASSERT_GT(natural, 300);
    EXPECT_FALSE(whole.scrolls());
    // Nor does the page area scroll then: it holds its page whole.
    auto* inner = static_cast<QScrollArea*>(&pages);
    EXPECT_EQ(inner->verticalScrollBar()->maximum(), 0) << "always " << static_cast<ui::PanelScroll&>(pages).always();
    // Room for the rest and 300 points: the page area scrolls inside that, the whole face
    // does not, and the graph and the plugins row above it stay where they are however far
    // the page area scrolls.
    room(pinned + 300);
    EXPECT_EQ(pages.height(), 300);
    EXPECT_FALSE(whole.scrolls());
    EXPECT_EQ(panel->panel().targetHeight(), pinned + 300);
    PluginsRow* row = face().pluginsRow();
    ASSERT_TRUE(row);
    EXPECT_LE(face().pinned().geometry().bottom(), row->geometry().top());
    EXPECT_LE(row->geometry().bottom(), pages.geometry().top());
    const QPoint rowAt = row->mapTo(&face(), QPoint(0, 0));
    inner->verticalScrollBar()->setValue(inner->verticalScrollBar()->maximum());
    settleAll();
    EXPECT_GT(inner->verticalScrollBar()->value(), 0);
    EXPECT_EQ(row->mapTo(&face(), QPoint(0, 0)), rowAt);
    EXPECT_TRUE(row->plugins().isVisible() || row->back().isVisible());
    // Room for less than two closed cards (each at least "Try again" high): the page
    // keeps its height and the whole face scrolls instead, so that the footer at its end
    // can still be brought into the window.
    room(pinned + 20);
    EXPECT_EQ(pages.height(), natural);
    EXPECT_TRUE(whole.scrolls());
    EXPECT_EQ(panel->panel().targetHeight(), pinned + 20);
    QScrollBar* bar = whole.verticalScrollBar();
    EXPECT_EQ(bar->maximum(), pinned + natural - whole.viewport()->height());
    bar->setValue(bar->maximum());
    settleAll();
    const int footer = face().footer().mapTo(whole.viewport(), QPoint(0, 0)).y();
    EXPECT_GE(footer, 0);
    EXPECT_EQ(footer + face().footer().height(), whole.viewport()->height());
    // Scrolled, the face keeps its rounded corners and its edge line: the scroll is kept
    // inside them, and the window's pixels at the face's bottom corners are not a row's.
    const QRect faceRect = panel->panel().face();
    const QRegion kept = whole.mask();
    ASSERT_FALSE(kept.isEmpty());
    const QRect view = whole.rect();
    for (const QPoint corner : {view.topLeft(), view.topRight(), view.bottomLeft(), view.bottomRight()})
        EXPECT_FALSE(kept.contains(corner)) << corner.x() << "," << corner.y();
    EXPECT_FALSE(kept.contains(QPoint(view.center().x(), view.bottom()))) << "the edge line at the foot is covered";
    EXPECT_TRUE(kept.contains(QPoint(view.center().x(), view.bottom() - 1)));
    bar->setValue(bar->maximum() / 2);
    settleAll();
    const QImage drawn = panel->panel().grab().toImage().convertToFormat(QImage::Format_ARGB32);
    for (const QPoint corner : {faceRect.bottomLeft(), faceRect.bottomRight()})
        EXPECT_LT(qAlpha(drawn.pixel(corner)), 255) << "a row drawn over the face's corner " << corner.x() << "," << corner.y();
    // A window too short even for the pinned parts: nothing is cut, the face scrolls.
    room(pinned / 2);
    EXPECT_TRUE(whole.scrolls());
    EXPECT_FALSE(whole.mask().contains(whole.rect().bottomLeft()));
    EXPECT_EQ(bar->maximum(), pinned + natural - pinned / 2);
    // The tweak page has no floor of cards; short of room it takes the volume row's and
    // the apps' room first, and scrolls inside what that gives it.
    panel->model.move(PanelState::tweak);
    room(std::nullopt);
    EXPECT_FALSE(whole.scrolls());
    EXPECT_TRUE(whole.mask().isEmpty()) << "a face that no longer scrolls is clipped no more";
    const int tweak = pages.height();
    const int pinnedTweak = face().heightForWidth(PanelModel::width) - tweak;
    ASSERT_GT(tweak, 20);
    room(pinnedTweak + 20);
    EXPECT_FALSE(face().apps()->isVisible());
    EXPECT_GT(pages.height(), 20);
    EXPECT_LE(face().heightForWidth(PanelModel::width), pinnedTweak + 20);
    EXPECT_FALSE(whole.scrolls());
}

TEST_F(PanelWithPlugins, TheSeeAllRowSaysWhereThePluginsAreManagedAndOpensThatTab) {
    openSoundPage();
    SeeAllRow& row = face().drawer().seeAll();
    EXPECT_EQ(row.accessibleName(), "See all plugins");
    EXPECT_EQ(row.objectName(), "plugins.see-all");
    EXPECT_EQ(row.line(), "Manage in Settings");
    EXPECT_EQ(row.accessibleDescription(), row.line());
    // Two lines, a card row's inset above and below.
    EXPECT_GT(row.height(), 2 * row.fontMetrics().height());
    ui::testing::expectMatchesReference(row.grab().toImage(), "see-all-row-light", 0.01, "panel");
    QTest::mouseClick(&row, Qt::LeftButton, {}, row.rect().center());
    settleAll();
    EXPECT_EQ(settingsOpened, 1);
    EXPECT_EQ(store->windows.settingsTab().peek(), SettingsTab::plugins);
}

TEST_F(PanelWithPlugins, ThePluginsOffNoticeComesAndGoesWithTheWaitingPlugins) {
    openSoundPage();
    PluginsOffNotice& notice = face().drawer().pluginsOffNotice();
    EXPECT_TRUE(notice.isHidden());
    const std::vector<PluginInfo> before = store->plugins.hostedPlugins().peek();
    std::vector<PluginInfo> waiting = before;
    for (PluginInfo& plugin : waiting)
        if (plugin.id == "loudness") plugin.state = "manual_retry";
    ASSERT_NE(waiting, before);
    // A plugin waits: the notice comes in on the panel's frames.
    store->plugins.received(waiting);
    runStill();
    EXPECT_TRUE(notice.isVisible());
    EXPECT_EQ(notice.namesLine(), "Off: Loudness");
    EXPECT_TRUE(ui::revealing(&notice));
    settleAll();
    EXPECT_FALSE(ui::revealing(&notice));
    // None waits any more: it fades out where it was.
    store->plugins.received(before);
    runStill();
    EXPECT_TRUE(notice.isHidden());
    EXPECT_NE(ui::going(notice.parentWidget()), nullptr);
    settleAll();
    EXPECT_EQ(ui::going(notice.parentWidget()), nullptr);
}

TEST_F(PanelWithPlugins, TheRestartBannerNamesWaitingPluginVersionsUntilKorveldHasRestarted) {
    open();
    settleAll();
    auto bannerShown = [&] { return !face().restartBanner().isHidden(); };
    EXPECT_FALSE(bannerShown());

    // korveld's list says a newer Loudness waits to be loaded, and one of another maker's
    // plugins too; a newer Speaker widener that was refused waits for nothing.
    std::vector<PluginInfo> listed = store->plugins.hostedPlugins().peek();
    bool loudness = false;
    for (PluginInfo& plugin : listed) {
        if (plugin.id == "loudness") {
            plugin.update = PluginUpdate{"2.0", std::nullopt};
            loudness = true;
        }
        if (plugin.id == "widener") plugin.update = PluginUpdate{"2.0", "plugin widener: bad library"};
    }
    ASSERT_TRUE(loudness);
    listed.push_back(PluginInfo{"acme.delay", "1.0", "ready", std::nullopt, false, PluginUpdate{"1.1", std::nullopt}});
    const QLocale before;
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    store->plugins.received(listed);
    settleAll();
    EXPECT_TRUE(bannerShown());
    EXPECT_EQ(face().restartBanner().text(), "Loudness and acme.delay changed: restart korvel to finish.");
    QLocale::setDefault(before);

    // While korveld is away the banner stays; korveld started again on the same data loads
    // what waited, and the banner goes once the store meets the new run.
    const std::uint16_t port = daemon->port();
    ASSERT_TRUE(daemon->stop());
    ASSERT_TRUE(until([&] { return store->connectionLoop.connection().peek().state != EQStore::Connection::State::connected; }));
    settleAll();
    EXPECT_TRUE(bannerShown());
    daemon = korvel::testing::DaemonProcess::start({"--port", std::to_string(port), "--data", (dir.path() / "data").string(),
                                       "--plugins", KORVEL_BUNDLED_DIR},
                                      audio());
    ASSERT_TRUE(daemon && daemon->wait_listening()) << (daemon ? daemon->not_listening() : "");
    ASSERT_TRUE(until([&] {
        settleAll();
        return known() && store->restarts.list.peek().empty();
    })) << daemon->stderr_text();
    settleAll();
    EXPECT_FALSE(bannerShown());
}

TEST(SoundDrawerStop, TheFocusGoesToTheNearestCardWithControls) {
    using C = SoundCard;
    struct Case {
        C gone;
        std::vector<C> before, listed;
        SoundDrawer::Stop stop;
    };
    using Stop = SoundDrawer::Stop;
    const std::vector<C> all = {C::tone, C::crossfeed, C::widener, C::dacSync, C::convolver};
    const Case cases[] = {
        {C::crossfeed, {C::tone, C::crossfeed, C::widener}, all, Stop::of(C::crossfeed)},
        {C::loudness, {C::tone, C::loudness, C::crossfeed, C::linearPhase}, all, Stop::of(C::crossfeed)},
        {C::linearPhase, {C::crossfeed, C::loudness, C::linearPhase}, all, Stop::of(C::crossfeed)},  // wraps
        {C::loudness, {C::loudness, C::linearPhase}, all, Stop::of(C::tone)},
        {C::loudness, {C::loudness, C::crossfeed}, {}, Stop::link()},
        {C::limiter, {}, all, Stop::of(C::tone)},
    };
    for (const Case& c : cases) EXPECT_EQ(SoundDrawer::stop(c.gone, c.before, c.listed), c.stop) << cardID(c.gone);
}

TEST(PluginsOffNoticeNames, EachWaitingPluginByItsCardsTitleElseItsNameElseItsID) {
    auto plugin = [](std::string id, std::optional<std::string> state) {
        PluginInfo info;
        info.id = std::move(id);
        info.state = std::move(state);
        return info;
    };
    struct Case {
        std::vector<PluginInfo> hosted;
        QString names;
    };
    const Case cases[] = {
        {{}, ""},
        {{plugin("loudness", "running")}, ""},
        {{plugin("crossfeed", "manual_retry")}, "Crossfeed"},
        {{plugin("dac-sync", "manual_retry"), plugin("remote", "manual_retry")}, "RER odud and Phone remote"},
        {{plugin("widener", "manual_retry"), plugin("tone", "failed"), plugin("remote", "manual_retry"),
          plugin("acme.delay", "manual_retry")},
         "Speaker widener, Phone remote, and acme.delay"},
    };
    const QLocale before;
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    for (const Case& c : cases) EXPECT_EQ(PluginsOffNotice::names(c.hosted), c.names) << c.names.toStdString();
    QLocale::setDefault(before);
    EXPECT_EQ(SoundDrawer::seeAllLine(), "Manage in Settings");
}

TEST_F(PanelWithPlugins, TheAutoPresetsNoteShowsWhileTheirChoicesAreSaved) {
    open();
    ASSERT_TRUE(until([&] {
        settleAll();
        const auto& p = store->plugins.plugins().peek();
        return p && p->contextEQ;
    }));
    EXPECT_EQ(face().contextNote(), "");
    store->context.suspendAssignments();  // a full read begins
    settleAll();
    EXPECT_EQ(face().contextNote(), "Saving auto presets…");
    store->context.resumeAfterRead();
    settleAll();
    EXPECT_EQ(face().contextNote(), "");
}

TEST_F(PanelWithPlugins, TheAutoPresetsRowsStandAboveEveryPage) {
    open();
    ASSERT_TRUE(until([&] {
        settleAll();
        const auto& p = store->plugins.plugins().peek();
        return p && p->contextEQ && store->plugins.pluginEnabled("context-eq");
    }));
    ASSERT_NE(face().nowPlaying(), nullptr);
    ASSERT_NE(face().contextLabelRow(), nullptr);
    auto above = [&](QWidget* row) { return row->geometry().bottom() < face().pageArea().geometry().top(); };
    for (PanelState page : {PanelState::glance, PanelState::tweak, PanelState::sound, PanelState::glance}) {
        panel->model.move(page);
        settleAll();
        SCOPED_TRACE(face().page().toStdString());
        // What plays now, with its assign menu, and no preset put in place yet.
        EXPECT_TRUE(face().nowPlaying()->isVisible());
        EXPECT_TRUE(face().nowPlaying()->assignButton().isVisible());
        EXPECT_FALSE(face().nowPlaying()->line().isEmpty());
        // Nothing known plays: the sentence that says so is whole beside the menu.
        const InkText& said = face().nowPlaying()->lineText();
        EXPECT_EQ(said.text(), "Can't tell what's playing, so the usual preset plays.");
        EXPECT_TRUE(said.hasHeightForWidth());
        EXPECT_GE(said.height(), said.heightForWidth(said.width())) << "cut at " << said.width() << " px";
        EXPECT_LE(said.geometry().right(), face().nowPlaying()->assignButton().geometry().left());
        EXPECT_TRUE(above(face().nowPlayingRow()));
        EXPECT_FALSE(face().contextLabelRow()->isVisible());
        // A preset the auto presets chose: its row with the way back, on this page too.
        daemonLaysOver(*store, ContextOverlay{"no-such-preset", "track-key"});
        settleAll();
        EXPECT_TRUE(face().contextLabelRow()->isVisible());
        EXPECT_TRUE(above(face().contextLabelRow()));
        EXPECT_GT(face().contextLabelRow()->geometry().top(), face().nowPlayingRow()->geometry().top());
        daemonLaysOver(*store, std::nullopt);
        settleAll();
        EXPECT_FALSE(face().contextLabelRow()->isVisible());
    }
    // The auto-preset plugin off: the rows go with it.
    store->plugins.setBypass("context-eq", true);
    ASSERT_TRUE(until([&] {
        settleAll();
        return !face().nowPlaying()->isVisible();
    }));
}

// A card over a source the test scripts: the hosted plugins, the settings and what was sent.
struct ScriptedCard : ::testing::Test {
    VirtualExecutor main;
    Observed<std::optional<Plugins>> plugins;
    Observed<std::vector<PluginInfo>> hosted;
    Observed<std::optional<std::string>> dacVersion;
    std::vector<std::string> retried;
    std::vector<DacSyncSettings> dacWrites;
    bool open = true;
    struct Cards final : QuietCards {
        ScriptedCard& test;
        explicit Cards(ScriptedCard& t) : test(t) {}
        std::optional<Plugins> plugins() override { return test.plugins.get(); }
        std::vector<PluginInfo> hostedPlugins() override { return test.hosted.get(); }
        void tryAgain(const std::string& id) override { test.retried.push_back(id); }
        std::optional<std::string> dacSyncVersion() override { return test.dacVersion.get(); }
        void setDacSync(const std::function<void(DacSyncSettings&)>& edit) override {
            Plugins now = test.plugins.peek().value_or(Plugins{});
            DacSyncSettings settings = now.dacSync.value_or(DacSyncSettings{});
            edit(settings);
            test.dacWrites.push_back(settings);
            now.dacSync = settings;
            test.plugins.set(now);
        }
    } cards{*this};
    HeldView<PluginCardsView> source() { return HeldView<PluginCardsView>(cards, nullptr); }
    std::unique_ptr<SoundCardView> make(SoundCard card) {
        auto view = std::make_unique<SoundCardView>(card, source(), main,
                                                    ui::Binding<bool>{[this] { return open; }, [this](const bool& now) { open = now; }});
        view->resize(380, 300);
        view->show();
        QCoreApplication::processEvents();
        return view;
    }
};

TEST_F(ScriptedCard, AStoppedPluginsCardOffersTryAgainForItsOwnPlugin) {
    struct Case {
        SoundCard card;
        std::optional<PluginInfo> hosted;
        QString status;
        bool warns;
    };
    const Case cases[] = {
        {SoundCard::widener, PluginInfo{"widener", "1", "failed", "it crashed"}, "Stopped: it crashed", true},
        {SoundCard::dacSync, PluginInfo{"dac-sync", "1", "manual_retry"}, "Off: korvel started without it", true},
        {SoundCard::loudness, std::nullopt, "Not running", false},
    };
    for (const Case& c : cases) {
        hosted.set(c.hosted ? std::vector<PluginInfo>{*c.hosted} : std::vector<PluginInfo>{});
        auto view = make(c.card);
        EXPECT_EQ(view->status(), c.status);
        EXPECT_EQ(view->warning(), c.warns) << c.status.toStdString();
        EXPECT_FALSE(view->onOff().isVisible());
        EXPECT_FALSE(view->shownOpen());  // a stopped card never opens
        ASSERT_TRUE(view->tryAgain().isVisible());
        retried.clear();
        QTest::mouseClick(&view->tryAgain(), Qt::LeftButton);
        EXPECT_EQ(retried, std::vector<std::string>{cardID(c.card)});
        EXPECT_EQ(view->accessibleValue(), c.status);
    }
}

TEST_F(ScriptedCard, TheRateFollowersRowsFollowItsVersionAndApps) {
    DacSyncSettings settings;
    settings.enabled = true;
    settings.apps = std::map<std::string, bool>{{"org.zed.player", true}, {"com.alpha.music", false}};
    settings.pauseS = DacSyncPause::after(-1);
    Plugins p;
    p.dacSync = settings;
    plugins.set(p);
    struct Case {
        std::optional<std::string> version;
        std::vector<QString> rows;
    };
    const Case cases[] = {
        {std::nullopt, {"Rate", "Limit", "When idle", "Follow", ""}},
        {"1.1.9", {"Rate", "Limit", "When idle", "Follow", ""}},
        {"1.2.0", {"Rate", "Limit", "When idle", "Pause to switch", "Follow", ""}},
        {"1.3.0", {"Rate", "Limit", "When idle", "Pause to switch", "Follow", ""}},
    };
    for (const Case& c : cases) {
        dacVersion.set(c.version);
        auto view = make(SoundCard::dacSync);
        auto* controls = dynamic_cast<DacSyncControls*>(view->controls());
        ASSERT_TRUE(controls && view->shownOpen());
        EXPECT_EQ(controls->labels(), std::vector<QString>{"Rate"});  // only the rate until "More options"
        EXPECT_EQ(controls->more().text(), "More options");
        QTest::mouseClick(&controls->more(), Qt::LeftButton);
        EXPECT_EQ(controls->more().text(), "Fewer options");
        EXPECT_EQ(controls->labels(), c.rows) << c.version.value_or("none");
        // The apps in plain string order, whatever their names.
        ASSERT_TRUE(controls->follows("com.alpha.music") && controls->follows("org.zed.player"));
        EXPECT_EQ(controls->followed(), (std::vector<std::string>{"com.alpha.music", "org.zed.player"}));
        EXPECT_FALSE(static_cast<ui::Toggle*>(controls->follows("com.alpha.music"))->isOn());
        // A pause of no time at all (or less) reads "Off".
        if (auto* pause = dynamic_cast<ui::PopUpListButton*>(controls->popUp("Pause to switch"))) {
            EXPECT_EQ(pause->accessibleValue(), "Off");
        }
        auto* rate = dynamic_cast<ui::PopUpListButton*>(controls->popUp("Rate"));
        ASSERT_TRUE(rate);
        EXPECT_EQ(rate->accessibleValue(), "Track's rate");  // no mode yet
    }
    // "Auto" follows "Off" only from 1.3.0.
    std::vector<QString> labels;
    for (const auto& [pause, label] : DacSyncControls::pauseChoices(true)) labels.push_back(label);
    EXPECT_EQ(labels, (std::vector<QString>{"Off", "Auto", "0.5 s", "1 s", "1.5 s", "2 s", "3 s", "5 s"}));
    EXPECT_EQ(DacSyncControls::pauseChoices(false).size(), 7u);
    EXPECT_EQ(DacSyncControls::pauseChoices(false)[0].first, DacSyncPause::after(0));
    // A follow switch writes that app alone.
    auto view = make(SoundCard::dacSync);
    auto* controls = dynamic_cast<DacSyncControls*>(view->controls());
    QTest::mouseClick(&controls->more(), Qt::LeftButton);
    dacWrites.clear();
    QWidget* alpha = controls->follows("com.alpha.music");
    QTest::mouseClick(alpha, Qt::LeftButton, {}, QPoint(alpha->width() - 10, alpha->height() / 2));
    ASSERT_EQ(dacWrites.size(), 1u);
    EXPECT_EQ(dacWrites[0].apps, (std::map<std::string, bool>{{"org.zed.player", true}, {"com.alpha.music", true}}));
}

}  // namespace panel_with_plugins_test
}  // namespace
}  // namespace korvel::app
