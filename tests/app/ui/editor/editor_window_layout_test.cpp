// The preset editor window laid out and drawn: the plugins side, the graph's height, titles
// drawn whole, and the window as its reviewed pictures look.
#include "tests/app/ui/editor/editor_window_fixture.h"

namespace korvel::app::ui {
namespace {
namespace editor_window_test {

// The pictures: a ten-band preset with a band selected, a graphic preset, and compare held.
using EditorWithPlugins = testing::WithPlugins<EditorWindowOnKorveld>;

TEST_F(EditorWithPlugins, ThePluginsSideListsTheCardsAndShowsThePickedCardsControls) {
    open(mine({bell(1000, 2)}));
    // The card controls, as the running program makes them: a switch of the card's own.
    std::vector<SoundCard> made;
    window->cardView = [&](SoundCard card, QWidget* parent) -> QWidget* {
        made.push_back(card);
        auto* on = new ActionButton(ActionButton::Kind::control, "Switch", 24, false, parent);
        on->onActivate = [this, card] { store->panelSource().cards->setCardOn(card, true); };
        return on;
    };
    // The switch: a click on its right half shows the Plugins side.
    QWidget& sideSwitch = window->sideSwitch();
    QTest::mouseClick(&sideSwitch, Qt::LeftButton, Qt::NoModifier,
                      QPoint(sideSwitch.width() * 3 / 4, sideSwitch.height() / 2));
    settle();
    ASSERT_EQ(window->side(), EditorWindow::Side::plugins);
    EditorPluginList& list = window->pluginList();
    EXPECT_TRUE(list.isVisible());
    EXPECT_FALSE(window->bandRow(0) && window->bandRow(0)->isVisible());
    // The drawer's groups and order; the limiter has no row.
    EXPECT_EQ(list.headings(), (std::vector<QString>{"Sound", "Correction", "Output"}));
    EXPECT_EQ(list.cards(), (std::vector<SoundCard>{SoundCard::tone, SoundCard::loudness, SoundCard::crossfeed,
                                                    SoundCard::widener, SoundCard::convolver, SoundCard::dacSync,
                                                    SoundCard::linearPhase}));
    EXPECT_EQ(list.row(SoundCard::crossfeed)->objectName(), "editor.sound-card.crossfeed");
    // Nothing picked yet: the first card is shown, and the graph edits the tone handles
    // once the tone plugin is on.
    EXPECT_EQ(window->shownPlugin(), SoundCard::tone);
    EXPECT_TRUE(list.row(SoundCard::tone)->picked());
    EXPECT_EQ(made, std::vector<SoundCard>{SoundCard::tone});
    ASSERT_TRUE(window->cardControls());
    EXPECT_FALSE(list.lit(SoundCard::tone));
    // The card's controls switch the tone on: korveld holds it, the row's dot lights and
    // the handles on the graph are the ones edited.
    QTest::mouseClick(window->cardControls(), Qt::LeftButton);
    ASSERT_TRUE(until([&] {
        settle();
        const auto tone = testing::daemonTone(*this);
        return tone && tone->enabled == true && list.lit(SoundCard::tone);
    }));
    EXPECT_TRUE(window->graph().editingTone());
    // A handle dragged on the editor's graph: the bass up by the height of 3 dB.
    ResponseGraph& graph = window->graph();
    QPoint bass;
    for (const auto& [handle, at] : graph.toneHandles())
        if (handle == ToneHandle::bass) bass = at.toPoint();
    const int up = static_cast<int>(std::round(3 * graph.height() / (2 * graph.scale().top)));
    QTest::mousePress(&graph, Qt::LeftButton, Qt::NoModifier, bass);
    for (int i = 1; i <= 5; ++i) QTest::mouseMove(&graph, bass - QPoint(0, up * i / 5));
    QTest::mouseRelease(&graph, Qt::LeftButton, Qt::NoModifier, bass - QPoint(0, up));
    EXPECT_TRUE(until([&] {
        const auto tone = testing::daemonTone(*this);
        return tone && tone->bass == 3.0;
    }));
    // Picking another row shows that card's controls instead; the bands stay as they were.
    list.row(SoundCard::widener)->press();
    settle();
    EXPECT_EQ(window->shownPlugin(), SoundCard::widener);
    EXPECT_TRUE(list.row(SoundCard::widener)->picked());
    EXPECT_FALSE(list.row(SoundCard::tone)->picked());
    EXPECT_EQ(made.back(), SoundCard::widener);
    EXPECT_EQ(band(0).gain, 2);
    // Switching the tone off elsewhere turns its dot to a ring; the pick stays.
    store->sound.setTone([](ToneSettings& t) { t.enabled = false; });
    settle();
    EXPECT_FALSE(list.lit(SoundCard::tone));
    EXPECT_EQ(window->shownPlugin(), SoundCard::widener);
    // "More plugins…": Settings on its Plugins tab, whichever tab it showed last.
    store->settingsSource().choices->showSettingsTab(SettingsTab::remote);
    int opened = 0;
    store->windows.openSettings = [&] { ++opened; };
    list.morePlugins().press();
    settle();
    EXPECT_EQ(opened, 1);
    EXPECT_EQ(store->windows.settingsTab().peek(), SettingsTab::plugins);
    // Back to the Bands side: the rows and the band's cells again, no card.
    QTest::mouseClick(&sideSwitch, Qt::LeftButton, Qt::NoModifier, QPoint(sideSwitch.width() / 4, sideSwitch.height() / 2));
    settle();
    EXPECT_EQ(window->side(), EditorWindow::Side::bands);
    EXPECT_EQ(window->shownPlugin(), std::nullopt);
    EXPECT_FALSE(window->cardControls());
}

// The window's sizes are those of what lies under its toolbar, and the graph takes every
// point of height the right column leaves: the column holds nothing else that stretches.
// No band point stands on a level's label: a label a point comes onto is left out, and
// comes back when the point goes.
TEST_F(EditorWindowOnKorveld, TheGraphTakesTheColumnsSpareHeightAndNoPointCoversALabel) {
    openTenBands(*this);
    EXPECT_EQ(window->body().size(), QSize(EditorWindow::defaultWidth, EditorWindow::defaultHeight));
    ResponseGraph& graph = window->graph();
    QWidget* well = graph.parentWidget();
    QWidget* column = well->parentWidget();
    // The column's height less its margins, its gaps and every other shown row's height.
    auto spare = [&] {
        int left = column->height() - 14 - 16, shown = 0;
        for (QWidget* row : column->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            if (!row->isVisible()) continue;
            ++shown;
            if (row != well) left -= row->height();
        }
        return left - (shown - 1) * 10;
    };
    EXPECT_EQ(graph.height(), spare());
    EXPECT_GT(graph.height(), 100) << "the graph is squeezed";
    store->editing.selectBand(4);
    settle();
    // At the least size the graph still has its least height.
    window->resize(EditorWindow::minWidth, window->minimumHeight());
    settle();
    EXPECT_EQ(window->body().height(), EditorWindow::minHeight);
    EXPECT_GE(graph.height(), EditorWindow::graphMinHeight);
    EXPECT_EQ(graph.height(), spare());

    auto labelsClear = [&](const char* when) {
        SCOPED_TRACE(when);
        clock.settle();
        settle();
        for (const auto& label : graph.levelLabels())
            for (const PointSpots::Spot& spot : graph.spots().bands) {
                const QRectF point(spot.at - QPointF(7, 7), QSizeF(14, 14));
                EXPECT_FALSE(point.intersects(label.box)) << label.text.toStdString() << " under band " << spot.index;
            }
    };
    auto labelled = [&](const QString& text) {
        const auto labels = graph.levelLabels();
        return std::ranges::any_of(labels, [&](const auto& label) { return label.text == text; });
    };
    // At the least size the "+6" label would reach into the region strip; at the first
    // size it shows, clear of the points.
    window->resize(EditorWindow::minWidth, window->minimumHeight());
    labelsClear("ten bands, the least size");
    window->resize(EditorWindow::defaultWidth, window->minimumHeight() + EditorWindow::defaultHeight - EditorWindow::minHeight);
    labelsClear("ten bands");
    EXPECT_TRUE(labelled("+6"));
    // The last band up at +3 dB leaves the "−6" label free; moved onto it, the label makes
    // way; moved off again, it is back.
    const QString minusSix = QLocale().toString(-6);
    Preset onto = *store->presets.draft().peek();
    onto.bands[9].gain = 3;
    store->presets.showDraft(onto);
    labelsClear("the band up at +3 dB");
    const auto labels = graph.levelLabels();
    const auto onLabel = std::ranges::find_if(labels, [&](const auto& l) { return l.text == minusSix; });
    ASSERT_NE(onLabel, labels.end());
    const GraphScale s = graph.scale();
    onto.bands[9].frequency = s.frequency(onLabel->box.center().x());
    onto.bands[9].gain = s.level(onLabel->box.center().y());
    store->presets.showDraft(onto);
    labelsClear("a band on the label");
    EXPECT_FALSE(labelled(minusSix));
    EXPECT_TRUE(labelled("+6"));
    onto.bands[9].frequency = 15000;
    onto.bands[9].gain = 3;
    store->presets.showDraft(onto);
    labelsClear("the band gone up");
    EXPECT_TRUE(labelled(minusSix));
}

// The inspector's title is one line: whole where the line beside the pop-ups and pills
// holds it; a longer one ends in an ellipsis and says itself whole as its tooltip.
TEST_F(EditorWindowOnKorveld, AnInspectorTitleTooLongForItsLineSaysItselfWholeAsItsTooltip) {
    openTenBands(*this);
    int whole = 0;
    for (int band = 0; band < 10; ++band) {
        store->editing.selectBand(band);
        settle();
        const BandInspector& inspector = window->inspector();
        QWidget& line = inspector.titleLine();
        SCOPED_TRACE(inspector.title().toStdString());
        const bool fits = line.width() >= line.fontMetrics().horizontalAdvance(inspector.title());
        EXPECT_EQ(inspector.titleElided(), !fits);
        QHelpEvent asked(QEvent::ToolTip, line.rect().center(), line.mapToGlobal(line.rect().center()));
        QApplication::sendEvent(&line, &asked);
        EXPECT_EQ(line.toolTip(), fits ? QString() : inspector.title());
        whole += fits;
    }
    QToolTip::hideText();
    EXPECT_GE(whole, 5);
}

// The inspector's title is drawn whole for a band in each region, the longest names at
// two-digit places: at the window's first size on the controls' line, which takes the
// tight pop-ups and pills for it, and at the least width too.
TEST_F(EditorWindowOnKorveld, TheInspectorsTitleIsDrawnWholeForEveryRegion) {
    std::vector<Band> bands;
    for (const auto& c : testing::titledBands()) bands.push_back(bell(c.hz, 3, 1.41));
    open(mine(bands));
    struct Size {
        const char* name;
        int width;
        bool oneLine;
    };
    for (const Size size : {Size{"first size", EditorWindow::defaultWidth, true}, Size{"least width", EditorWindow::minWidth, false}}) {
        SCOPED_TRACE(size.name);
        window->resize(size.width, window->height());
        settle();
        for (std::size_t place = 0; place < bands.size(); ++place) {
            const QString title = QString::fromUtf8(testing::titledBands()[place].title);
            ASSERT_TRUE(window->bandRow(static_cast<int>(place)));
            window->bandRow(static_cast<int>(place))->press();
            settle();
            clock.settle();
            settle();
            const BandInspector& inspector = window->inspector();
            EXPECT_TRUE(testing::titleDrawnWhole(inspector, title));
            EXPECT_TRUE(!size.oneLine || testing::oneLine(inspector)) << title.toStdString() << " over its controls";
        }
    }
}

// Each band row shows its title and its value whole in the column, a shelf's two-word
// name and a two-digit position included, while the list scrolls.
TEST_F(EditorWindowOnKorveld, EachBandRowShowsItsTitleAndValueWhole) {
    std::vector<Band> bands;
    for (int i = 0; i < 12; ++i) bands.push_back(bell(40.0 * (i + 1), i % 2 ? -12.0 : 3.0, 1));
    bands[0].type = static_cast<std::int64_t>(FilterType::lowShelf);
    open(mine(bands));
    settle();
    for (int i = 0; i < 12; ++i) {
        ListRow* row = window->bandRow(i);
        ASSERT_TRUE(row);
        SCOPED_TRACE(row->text().toStdString());
        const double room = row->frame().width() - 2 * ListRow::inset - Theme::Space::item;
        const double title = QFontMetricsF(row->font()).horizontalAdvance(row->text());
        const double value = QFontMetricsF(Theme::font(Theme::TextSize::small)).horizontalAdvance(row->detail());
        EXPECT_LE(title + value, room) << row->frame().width() << " px for " << row->detail().toStdString();
    }
    EXPECT_EQ(window->bandRow(0)->text(), "1 Low Shelf");
    EXPECT_EQ(window->bandRow(11)->text(), "12 Bell");
}

TEST_F(EditorWindowOnKorveld, LooksAsReviewed) {
    openTenBands(*this);
    // As the window opens: ten band rows, the fifth picked and inspected, and no focus
    // ring on the window's first control before the keyboard is used.
    ASSERT_TRUE(window->bandRow(9));
    EXPECT_FALSE(window->bandRow(10));
    EXPECT_EQ(window->bandRow(4)->text(), "5 Bell");
    EXPECT_TRUE(window->inspector().isVisible());
    EXPECT_EQ(window->graph().points().size(), 10u);
    for (const QWidget* control : window->findChildren<QWidget*>())
        EXPECT_FALSE(ControlEnvironment::focusShown(control)) << control->objectName().toStdString();
    testing::expectMatchesReference(window->grab().toImage(), "editor-ten-bands", "editor");

    // Compare held: the curve of the preset as opened, the draft's line dashed over it.
    Preset edited = *store->presets.draft().peek();
    edited.bands[4].gain = 9;
    store->presets.showDraft(edited);
    store->compare.hold();
    ASSERT_TRUE(store->compare.comparing().peek());
    settle();
    clock.settle();
    settle();
    testing::expectMatchesReference(window->grab().toImage(), "editor-compare-held", "editor");
    store->compare.release();

    std::vector<Band> sliders;
    const double centres[10] = {32, 64, 125, 250, 500, 1000, 2000, 4000, 8000, 16000};
    for (int i = 0; i < 10; ++i) sliders.push_back(bell(centres[i], (i - 4.5) * 1.2, 1.41));
    Preset graphic = mine(sliders, Kind::graphic);
    graphic.id = "editor-graphic";
    choose(graphic);
    settle();
    clock.settle();
    settle();
    // A ten-band graphic preset: its faders in the cells' place, no band list.
    ASSERT_TRUE(window->graphicControls());
    EXPECT_TRUE(window->graphicControls()->isVisible());
    EXPECT_FALSE(window->bandRow(0) && window->bandRow(0)->isVisible());
    testing::expectMatchesReference(window->grab().toImage(), "editor-graphic", "editor");
}

}  // namespace editor_window_test
}  // namespace
}  // namespace korvel::app::ui
