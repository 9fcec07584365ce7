// The panel against the real korveld hosting the bundled plugins: each sound card's switch
// turns its plugin on and off on the daemon, the plugins row counts them, and a click on a
// card's header opens it (one at a time) and its controls write the plugin's settings.
#include "tests/app/ui/panel/panel_with_plugins_fixture.h"

namespace korvel::app {
namespace {
namespace panel_with_plugins_test {

TEST_F(PanelWithPlugins, EachCardsSwitchTurnsItsPluginOnAndOffOnTheDaemon) {
    ASSERT_NO_FATAL_FAILURE(openSoundPage());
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
    ASSERT_NO_FATAL_FAILURE(openSoundPage());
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
    ASSERT_NO_FATAL_FAILURE(openSoundPage());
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
    ASSERT_NO_FATAL_FAILURE(openSoundPage());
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
    ASSERT_NO_FATAL_FAILURE(openSoundPage());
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
    ui::testing::expectMatchesReference(crossfeed.grab().toImage(), "sound-card-open-light", "panel");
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

}  // namespace panel_with_plugins_test
}  // namespace
}  // namespace korvel::app
