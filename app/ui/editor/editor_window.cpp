#include "app/ui/editor/editor_window.h"

#include <algorithm>

#include <cmath>
#include <numbers>

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include "app/client/app_message.h"
#include "app/support/defaults.h"
#include "app/support/format.h"
#include "app/store/sound_cards.h"
#include "app/ui/help/tip_on_screen.h"
#include "app/ui/editor/band_cell.h"
#include "app/ui/editor/editor_footer.h"
#include "app/ui/kit/controls/spinner.h"
#include "app/ui/editor/selected_band_cells.h"
#include "app/ui/graph/graph_well.h"
#include "app/ui/kit/popup/popup_list_host.h"
#include "app/ui/kit/layout/slide_layout.h"
#include "app/ui/kit/motion/motion.h"
#include "app/ui/kit/motion/opacity.h"
#include "app/ui/kit/motion/reveal.h"
#include "app/ui/kit/controls/hairline.h"
#include "app/ui/editor/editor_plugin_list.h"
#include "app/ui/editor/eq_history_menu.h"
#include "app/ui/editor/leave_question.h"
#include "app/ui/kit/controls/segments.h"
#include "app/ui/graph/response_graph.h"
#include "app/ui/kit/controls/buttons.h"
#include "app/ui/kit/controls/control_environment.h"
#include "app/ui/kit/controls/rows.h"
#include "app/ui/kit/controls/toggles.h"
#include "app/ui/kit/text/say.h"
#include "app/ui/kit/theme/appearance.h"
#include "app/ui/windowing/app_windows.h"
#include "app/ui/windowing/binding.h"

namespace korvel::app::ui {

// Held, the engine plays the preset as it was opened or last saved; let go, the edits. To
// accessibility its press toggles the compare, and it reads as selected while one is held.
class CompareButton final : public ActionButton {
public:
    explicit CompareButton(QWidget* parent) : ActionButton(Kind::control, QString::fromStdString(localized("Hold to compare")), 34, false, parent) {}
    std::function<void(bool)> pressing = [](bool) {};
    std::function<bool()> held = [] { return false; };
    bool press() override {
        if (!isEnabled()) return false;
        pressing(!held());
        return true;
    }
    QAccessible::State accessibleState() const override {
        QAccessible::State state = ActionButton::accessibleState();
        state.selectable = true;
        state.selected = held();
        return state;
    }

protected:
    void mousePressEvent(QMouseEvent* event) override {
        ActionButton::mousePressEvent(event);
        if (event->button() == Qt::LeftButton && isEnabled()) pressing(true);
    }
    void mouseReleaseEvent(QMouseEvent* event) override {
        ActionButton::mouseReleaseEvent(event);
        if (event->button() == Qt::LeftButton) pressing(false);
    }
    void keyPressEvent(QKeyEvent* event) override {
        // Only the space bar holds; Return does not toggle as the accessible press does.
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) return QWidget::keyPressEvent(event);
        if (event->key() != Qt::Key_Space) return ActionButton::keyPressEvent(event);
        if (!event->isAutoRepeat()) pressing(true);
    }
    void keyReleaseEvent(QKeyEvent* event) override {
        if (event->key() != Qt::Key_Space) return ActionButton::keyReleaseEvent(event);
        if (!event->isAutoRepeat()) pressing(false);
    }
    void focusOutEvent(QFocusEvent* event) override {
        ActionButton::focusOutEvent(event);
        pressing(false);
    }
};

std::string EditorWindow::rowTitle(int position, const Band& band) {
    const char* name = "Bell";
    switch (band.filter()) {
        case FilterType::peak: name = "Bell"; break;
        case FilterType::lowShelf: name = "Low Shelf"; break;
        case FilterType::highShelf: name = "High Shelf"; break;
        case FilterType::highPass: name = "High Pass"; break;
        case FilterType::lowPass: name = "Low Pass"; break;
        case FilterType::notch: name = "Notch"; break;
    }
    return std::to_string(position) + " " + name;
}

EditorWindow::EditorWindow(EditorSource source, Executor& main, Defaults& defaults)
    : source_(std::move(source)), main_(main), defaults_(defaults) {
    setWindowTitle(app::say("Preset"));
    setFont(Theme::font(Theme::TextSize::body));
    // Tips shown here count in an opening of this window while it is on screen.
    ownsTipOpening(this, TipWindow::editor, source_.tips);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // The pop-up lists of the band inspector and the plugin cards open over the window.
    PopUpListHost::install(this);

    column->setMenuBar(buildMenuBar());
    auto* toolbar = buildToolbar();
    column->addWidget(toolbar);
    // The sizes are those of the content under the toolbar, as a window's content is.
    const int toolbarHeight = toolbar->sizeHint().height() + menuBar_->sizeHint().height();
    setMinimumSize(minWidth, minHeight + toolbarHeight);
    resize(defaultWidth, defaultHeight + toolbarHeight);

    column->addWidget(buildBody(), 1);

    if (const auto frame = defaults_.text(frameKey))
        restored_ = restoreGeometry(QByteArray::fromBase64(QByteArray::fromStdString(*frame)));
    follow();
}

QMenuBar* EditorWindow::buildMenuBar() {
    // The Edit menu: its Undo and Redo are checked again whenever the history or the focus
    // changes and as the menu opens. Their keys are also the window's own (keyPressEvent),
    // which serve while the items are disabled.
    menuBar_ = new QMenuBar(this);
    menuBar_->setObjectName("korvel.editor.menu");
    QMenu* edit = menuBar_->addMenu(app::say("Edit"));
    edit->setObjectName("korvel.editor.menu.edit");
    undoItem_ = edit->addAction(app::say("Undo"));
    undoItem_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Z));
    redoItem_ = edit->addAction(app::say("Redo"));
    redoItem_->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z));
    QObject::connect(undoItem_, &QAction::triggered, this, [this] { undo(); });
    QObject::connect(redoItem_, &QAction::triggered, this, [this] { redo(); });
    QObject::connect(edit, &QMenu::aboutToShow, this, [this] { validateHistory(); });
    QObject::connect(qApp, &QApplication::focusChanged, this, [this] { validateHistory(); });
    return menuBar_;
}

QWidget* EditorWindow::buildToolbar() {
    // The toolbar: undo and redo, import, a flexible space, the equaliser switch.
    auto* toolbar = new QWidget(this);
    toolbar_ = toolbar;
    toolbar->setObjectName(EditorToolbar::toolbar);
    auto* tools = new QHBoxLayout(toolbar);
    tools->setContentsMargins(12, 8, 12, 8);
    tools->setSpacing(Theme::Space::tight);
    auto* pair = buildUndoRedo(toolbar);
    import_ = new ActionButton(ActionButton::Kind::control, app::say("Import…"), 28, false, toolbar);
    import_->setObjectName(EditorToolbar::importFile);
    import_->setToolTip(app::say("An Equalizer APO, AutoEq or REW filter file, or a .korvel preset. Preamp lines are ignored: "
                             "korvel sets headroom itself"));
    switch_ = new OnOffSwitch(Binding<bool>{[this] { return source_.graph->enabled(); },
                                            [this](const bool& on) {
                                                source_.graph->setEnabled(on);
                                            }},
                              true, {}, toolbar);
    switch_->setAccessibleName(app::say("Equalizer"));
    switch_->setObjectName(EditorToolbar::eqSwitch);
    import_->onActivate = [this] {
        if (source_.editor.live()) source_.editor->importFile();
    };
    tools->addWidget(pair);
    tools->addSpacing(Theme::Space::item);
    tools->addWidget(import_);
    tools->addStretch(1);
    tools->addWidget(switch_);
    return toolbar;
}

QWidget* EditorWindow::buildUndoRedo(QWidget* toolbar) {
    // The undo and redo pair stands 6 points apart.
    auto* pair = new QWidget(toolbar);
    pair->setObjectName(EditorToolbar::undoRedo);
    auto* pairRow = new QHBoxLayout(pair);
    pairRow->setContentsMargins(0, 0, 0, 0);
    pairRow->setSpacing(Theme::Space::tight);
    undo_ = new PlainIconButton(Icon::undo, PlainIconButton::standardSide, pair);
    undo_->setAccessibleName(app::say("Undo"));
    undo_->setToolTip(app::say("Undo (Ctrl+Z)"));
    redo_ = new PlainIconButton(Icon::redo, PlainIconButton::standardSide, pair);
    redo_->setAccessibleName(app::say("Redo"));
    redo_->setToolTip(app::say("Redo (Ctrl+Shift+Z)"));
    undo_->onActivate = [this] { undo(); };
    redo_->onActivate = [this] { redo(); };
    pairRow->addWidget(undo_);
    pairRow->addWidget(redo_);
    return pair;
}

QWidget* EditorWindow::buildBody() {
    body_ = new QWidget(this);
    auto* bodyColumn = new QVBoxLayout(body_);
    bodyColumn->setContentsMargins(0, 0, 0, 0);
    bodyColumn->setSpacing(0);
    auto* top = new QWidget(body_);
    auto* split = new QHBoxLayout(top);
    split->setContentsMargins(0, 0, 0, 0);
    split->setSpacing(0);
    split->addWidget(buildSidebar(top));
    split->addWidget(new Hairline(Qt::Vertical, top));
    split->addWidget(buildDetail(top), 1);
    bodyColumn->addWidget(top, 1);
    auto* actions = buildActions();
    footer_ = new EditorFooter(actions, body_);
    bodyColumn->addWidget(new Hairline(Qt::Horizontal, body_));
    bodyColumn->addWidget(footer_);
    return body_;
}

QWidget* EditorWindow::buildSidebar(QWidget* top) {
    // The left column: the Bands/Plugins switch over the band rows or the plugin list.
    auto* left = new QWidget(top);
    left->setFixedWidth(sideWidth);
    auto* leftColumn = new QVBoxLayout(left);
    leftColumn->setContentsMargins(0, 12, 0, 0);
    leftColumn->setSpacing(Theme::Space::item);
    sideSwitch_ = new Segments({app::say("Bands"), app::say("Plugins")}, [this](std::size_t i) { return i == static_cast<std::size_t>(side_); },
                               [this](std::size_t i) { showSide(i == 0 ? Side::bands : Side::plugins); }, left);
    sideSwitch_->setAccessibleName(app::say("Sidebar"));
    auto* switchRow = new QHBoxLayout;
    switchRow->setContentsMargins(Theme::Space::item, 0, Theme::Space::item, 0);
    switchRow->addWidget(sideSwitch_);
    leftColumn->addLayout(switchRow);
    pluginList_ = new EditorPluginList(
        source_.cards, main_,
        [this](SoundCard card) {
            picked_ = card;
            showPlugin();
        },
        [this] {
            if (source_.editor.live()) source_.editor->openSettings(SettingsTab::plugins);
        },
        left);
    pluginList_->hide();
    leftColumn->addWidget(buildBandsSide(left), 1);
    leftColumn->addWidget(pluginList_, 1);
    return left;
}

QWidget* EditorWindow::buildBandsSide(QWidget* left) {
    // The Bands side: the rows in display order and the add button.
    auto* side = new QWidget(left);
    bandsSide_ = side;
    auto* sideColumn = new QVBoxLayout(side);
    sideColumn->setContentsMargins(Theme::Space::item, 0, Theme::Space::item, 12);
    sideColumn->setSpacing(Theme::Space::item);
    auto* scroll = new QScrollArea(side);
    rowsScroll_ = scroll;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // A thin bar, as scroll indicators are: the rows keep the room their titles and values need.
    scroll->verticalScrollBar()->setStyleSheet(QString("QScrollBar:vertical { width: %1px; }").arg(thinBar));
    rowsBox_ = new QWidget(scroll);
    rowsBox_->setFocusPolicy(Qt::StrongFocus);
    rowsBox_->installEventFilter(this);
    // The rows are their bands': when the order changes they slide to their new places.
    rows_ = new SlideLayout(Qt::Vertical, 0, rowsBox_);
    scroll->setWidget(rowsBox_);
    sideColumn->addWidget(scroll, 1);
    add_ = new AddBandButton(side);
    add_->setToolTip(app::say("Add a band"));
    add_->onActivate = [this] {
        source_.graph->addBand(1000, 0);
    };
    sideColumn->addWidget(add_, 0, Qt::AlignLeft);
    return side;
}

QWidget* EditorWindow::buildDetail(QWidget* top) {
    // The graph in its well, and the selected band's cells.
    auto* right = new QWidget(top);
    auto* rightColumn = new QVBoxLayout(right);
    rightColumn->setContentsMargins(16, 14, 16, 16);
    rightColumn->setSpacing(Theme::Space::section);
    auto* well = new GraphWell(right);
    auto* wellLayout = new QVBoxLayout(well);
    wellLayout->setContentsMargins(0, 0, 0, 0);
    graph_ = new ResponseGraph(source_.graph, main_, well);
    graph_->setMinimumHeight(graphMinHeight);
    wellLayout->addWidget(graph_);
    rightColumn->addWidget(well, 1);
    inspector_ = new BandInspector(source_.graph, right, true);
    rightColumn->addWidget(inspector_);
    cardBox_ = new QWidget(right);
    auto* cardLayout = new QVBoxLayout(cardBox_);
    cardLayout->setContentsMargins(0, 0, 0, 0);
    cardBox_->hide();
    rightColumn->addWidget(cardBox_);
    graphicBox_ = new QWidget(right);
    graphicBox_->setLayout(new QVBoxLayout);
    graphicBox_->layout()->setContentsMargins(0, 0, 0, 0);
    graphicBox_->hide();
    rightColumn->addWidget(graphicBox_);
    adviceBox_ = new QWidget(right);
    adviceBox_->setLayout(new QVBoxLayout);
    // The advice stands 12 points under what is above it, shown or blank.
    adviceBox_->layout()->setContentsMargins(0, static_cast<int>(12 - Theme::Space::section), 0, 0);
    adviceBox_->hide();
    empty_ = new QLabel(app::say("No bands yet. Click + to add one, or double-click the graph."), right);
    empty_->setAlignment(Qt::AlignCenter);
    empty_->setFont(Theme::font(Theme::TextSize::small));
    rightColumn->addWidget(empty_);
    rightColumn->addWidget(adviceBox_);
    return right;
}

QWidget* EditorWindow::buildActions() {
    // The footer: the level row, and compare, the spinner while a save runs and Save at
    // the trailing edge.
    auto* actions = new QWidget(body_);
    auto* actionsRow = new QHBoxLayout(actions);
    actionsRow->setContentsMargins(0, 0, 0, 0);
    actionsRow->setSpacing(Theme::Space::item);
    compare_ = new CompareButton(actions);
    compare_->pressing = [this](bool down) {
        if (down)
            source_.presets->holdCompare();
        else
            source_.presets->releaseCompare();
    };
    compare_->held = [this] { return source_.presets.live() && source_.presets->comparing().has_value(); };
    spinner_ = new Spinner(app::say("Saving"), actions);
    spinner_->hide();
    save_ = new ActionButton(ActionButton::Kind::main, app::say("Save"), 34, false, actions);
    save_->onActivate = [this] {
        if (source_.editor.live()) source_.editor->save();
    };
    actionsRow->addWidget(compare_);
    actionsRow->addWidget(spinner_);
    actionsRow->addWidget(save_);
    return actions;
}

EditorWindow::~EditorWindow() {
    // The children outlive the window's own members while Qt takes them down: the focus
    // leaving the compare button then must not reach the source, which is gone.
    compare_->pressing = [](bool) {};
    compare_->held = [] { return false; };
    // Nor may the focus moving as an open sheet goes reach the window's menus: they go
    // before the sheet does.
    QObject::disconnect(qApp, &QApplication::focusChanged, this, nullptr);
}

std::optional<SoundCard> EditorWindow::shownPlugin() const {
    if (side_ != Side::plugins) return std::nullopt;
    const auto cards = pluginList_->cards();
    if (picked_ && std::ranges::find(cards, *picked_) != cards.end()) return picked_;
    if (cards.empty()) return std::nullopt;
    return cards.front();
}

void EditorWindow::showSide(Side side) {
    if (side == side_) return;
    side_ = side;
    sideSwitch_->update();
    bandsSide_->setVisible(side == Side::bands);
    pluginList_->setVisible(side == Side::plugins);
    showPlugin();
    placeInspector();
}

std::optional<Preset> EditorWindow::shownPreset() const {
    return source_.graph->inView();
}

void EditorWindow::placeInspector() {
    const auto draft = shownPreset();
    const bool graphic = draft && draft->kind == Kind::graphic;
    const bool bands = side_ == Side::bands;
    const Transition fade = detailTransition();
    reveal(inspector_, bands && inspector_->show(graphic ? std::nullopt : draft, source_.graph->selectedBand()), fade);
    reveal(empty_, bands && (!draft || draft->bands.empty()), fade);
    // A 10-band preset's faders stand in the cells' place.
    if (bands && graphic && !graphicShown_ && graphicView) {
        graphicShown_ = graphicView(graphicBox_);
        graphicBox_->layout()->addWidget(graphicShown_);
    }
    reveal(graphicBox_, bands && graphic && graphicShown_, fade);
    if (!adviceMade_ && adviceView) {
        adviceMade_ = true;
        adviceBox_->layout()->addWidget(adviceView(adviceBox_));
        adviceBox_->show();
    }
}

Transition EditorWindow::detailTransition() {
    // Under reduced motion what the area shows changes at once.
    if (ControlEnvironment::reduceMotion()) return Transition{Motion::snap, Motion::snap, 0};
    return Transition::fadeThrough();
}

void EditorWindow::showPlugin() {
    const auto card = shownPlugin();
    pluginList_->setPicked(card);
    graph_->showPlugin(card);
    const Transition fade = detailTransition();
    if (card != cardShownFor_) {
        // Another card: the one shown fades out before the new one fades in.
        if (cardShown_ && !cardBox_->isHidden()) reveal(cardShown_, false, fade);
        delete cardShown_;
        cardShown_ = nullptr;
        cardShownFor_ = card;
        if (card && cardView) {
            cardShown_ = cardView(*card, cardBox_);
            cardBox_->layout()->addWidget(cardShown_);
            cardShown_->hide();
            if (!cardBox_->isHidden()) reveal(cardShown_, true, fade);
        }
    }
    if (cardShown_ && cardBox_->isHidden()) cardShown_->show();
    reveal(cardBox_, card && cardView, fade);
}

BandCell& EditorWindow::cell(int kind) { return inspector_->cell(static_cast<BandCellKind>(kind)); }

ActionButton& EditorWindow::compareButton() { return *compare_; }

ListRow* EditorWindow::bandRow(int band) const {
    for (const auto& [index, row] : shownRows_)
        if (index == band) return row;
    return nullptr;
}

std::string EditorWindow::title() const {
    const auto draft = shownPreset();
    const std::string name = draft ? draft->name : localized("Preset");
    const auto output = source_.editor.live() ? source_.editor->outputName() : std::nullopt;
    return output ? name + ", " + *output : name;
}

void EditorWindow::follow() {
    bind(*this, main_, [this] {
        // "[*]" is where the desktop's unsaved mark goes in the title.
        setWindowTitle(QString::fromStdString(title()) + "[*]");
        // While a band is dragged on the graph, everything but the graph shows the preset
        // and the unsaved state as the drag began.
        const auto draft = shownPreset();
        const auto selected = source_.graph->selectedBand();
        const bool busy = source_.presets->sessionBusy();
        const bool changes = source_.graph->unsavedInView();
        setWindowModified(changes);
        undo_->setEnabled(source_.presets->canUndo());
        redo_->setEnabled(source_.presets->canRedo());
        validateHistory();
        const bool imports = source_.editor.live() && source_.editor->canImport();
        import_->setEnabled(imports && !busy);
        const bool on = source_.graph->enabled();
        switch_->follow();
        save_->setEnabled(source_.editor.live() && changes && !busy);
        spinner_->setVisible(busy);
        compare_->setEnabled(source_.presets->canCompare());
        // Held from the keyboard too, the button looks pressed while the compare lasts.
        ControlEnvironment::force(compare_, compare_->held() ? std::optional(ControlState::pressed) : std::nullopt);
        compare_->setToolTip(compare_->isEnabled()
                                 ? app::say("Hold to hear this preset as it was when you opened the editor or last saved, then "
                                        "let go to hear your changes again.")
                                 : app::say("Nothing to compare yet. Change a band, then hold to hear the difference."));
        ui::setOpacity(graph_->parentWidget(), on ? 1 : 0.6);
        const bool graphic = draft && draft->kind == Kind::graphic;
        add_->setEnabled(draft && !graphic && draft->bands.size() < 100);
        add_->setVisible(!graphic);  // a 10-band preset has its ten bands and no list
        rebuildRows(graphic ? std::nullopt : draft, source_.graph->bandOrder(), selected);

        placeInspector();
        // While a preset switch waits for the daemon, or a save or discard runs, nothing reacts.
        const bool pending = source_.presets.live() && source_.presets->switchesPending() > 0;
        body_->setEnabled(!pending && !busy);
        import_->setEnabled(imports && !busy && !pending);
        switch_->setEnabled(!busy && !pending);

        const auto question = source_.presets->leaveQuestion();
        if (question && (!asked_ || *asked_ != question->name)) ask(*question);
        if (!question && asked_) {
            asked_.reset();
            if (question_) {
                // The store has dealt with the answer: the sheet goes.
                LeaveQuestion* shown = question_;
                question_ = nullptr;
                shown->hide();
                shown->deleteLater();
            }
        }
        // A failed save or discard: told at once, or once the question is gone; a newer
        // failure replaces the text of the alert on screen.
        if (question_) question_->follow();
        if (const auto failure = source_.presets.live() ? source_.presets->editFailure() : std::nullopt) {
            const QString message = QString::fromStdString(failure->text);
            if (said_) {
                if (said_->text() != message) said_->setText(message);
            } else if (!question_) {
                say(*failure);
            }
        }
    });
}

void EditorWindow::say(const AppMessage& message) {
    said_ = new QMessageBox(QMessageBox::Warning, windowTitle(), QString::fromStdString(message.text), QMessageBox::Ok, this);
    QMessageBox* shown = said_;
    QObject::connect(shown, &QMessageBox::finished, this, [this, shown] {
        if (said_ == shown) said_ = nullptr;
        shown->deleteLater();
        if (source_.presets.live()) source_.presets->dismissFailure();
    });
    said_->open();
}

void EditorWindow::holdSpectrum() {
    const bool on = isVisible() && !isMinimized();
    if (spectrumHeld_ == on) return;
    spectrumHeld_ = on;
    // Also from the hide as the window goes, perhaps after the store.
    if (source_.graph.live()) source_.graph->holdSpectrum(on);
}

void EditorWindow::rebuildRows(const std::optional<Preset>& preset, const std::vector<int>& order, std::optional<int> selected) {
    const std::vector<int> shown = preset ? order : std::vector<int>{};
    // A row is its band's: kept while the band is there, made for a new band.
    std::vector<std::pair<int, ListRow*>> rows;
    for (int index : shown) {
        auto kept = std::ranges::find(shownRows_, index, &std::pair<int, ListRow*>::first);
        if (kept != shownRows_.end()) {
            rows.push_back(*kept);
            shownRows_.erase(kept);
            continue;
        }
        auto* row = new ListRow({}, false, false, 34, rowsBox_);
        // The title at the callout size: "12 High Shelf" and its value share the narrow column.
        row->setFont(Theme::font(Theme::TextSize::callout));
        row->onActivate = [this, index] {
            source_.graph->selectBand(index);
            rowsBox_->setFocus(Qt::OtherFocusReason);
        };
        rows_->insertWidget(-1, row);
        rows.emplace_back(index, row);
    }
    for (auto& [index, row] : shownRows_) delete row;
    shownRows_ = std::move(rows);
    // A new order, or a band newly selected: its row is scrolled into view once the list
    // has its new size (the least movement that shows it).
    if (selected && (shown != shownOrder_ || selected != scrolledFor_))
        QMetaObject::invokeMethod(this, [self = QPointer<EditorWindow>(this)] {
            if (self) self->scrollToSelected();
        }, Qt::QueuedConnection);
    scrolledFor_ = selected;
    if (shown != shownOrder_) {
        std::vector<QWidget*> placed;
        for (auto& [index, row] : shownRows_) placed.push_back(row);
        rows_->reorder(placed, underReduceMotion(Motion::standard, ControlEnvironment::reduceMotion()));
        shownOrder_ = shown;
    }
    const QLocale locale;
    for (std::size_t k = 0; k < shownRows_.size(); ++k) {
        auto& [index, row] = shownRows_[k];
        // The dragged band's row follows its live readout.
        const auto live = source_.graph->shownBand(index);
        const Band& band = live ? *live : preset->bands[static_cast<std::size_t>(index)];
        row->setText(QString::fromStdString(rowTitle(static_cast<int>(k) + 1, band)));
        row->setDetail(QString::fromStdString(Format::hz(band.frequency, false, locale) + " " + Format::db(band.gain + 0.0, false, locale)));
        row->setPicked(selected == index);
        ui::setOpacity(row, band.bypass ? 0.45 : 1);
    }
}

void EditorWindow::scrollToSelected() {
    const auto selected = source_.graph->selectedBand();
    ListRow* row = selected ? bandRow(*selected) : nullptr;
    if (!row) return;
    // Where the row ends up, should it be gliding there.
    const QRect place = rows_->placeOf(row);
    if (place.isEmpty()) return;
    // A margin of half the row (rounded up) either side of its middle: all of it shows.
    rowsScroll_->ensureVisible(place.center().x(), place.top() + place.height() / 2, 0, place.height() / 2 + 1);
}

void EditorWindow::validateHistory() {
    if (!undoItem_ || !redoItem_) return;
    const bool canUndo = source_.presets->canUndo(), canRedo = source_.presets->canRedo();
    undoItem_->setEnabled(EQHistoryMenu::enabled(EQHistoryMenu::Item::undo, this, canUndo, canRedo));
    redoItem_->setEnabled(EQHistoryMenu::enabled(EQHistoryMenu::Item::redo, this, canUndo, canRedo));
}

void EditorWindow::undo() {
    if (auto* field = qobject_cast<QLineEdit*>(focusWidget())) {
        field->undo();
        return;
    }
    source_.presets->undo();
}

void EditorWindow::redo() {
    if (auto* field = qobject_cast<QLineEdit*>(focusWidget())) {
        field->redo();
        return;
    }
    source_.presets->redo();
}

void EditorWindow::keyPressEvent(QKeyEvent* event) {
    const auto mods = event->modifiers() & (Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier | Qt::MetaModifier);
    if (event->key() == Qt::Key_Z && (mods == Qt::ControlModifier || mods == (Qt::ControlModifier | Qt::ShiftModifier))) {
        mods & Qt::ShiftModifier ? redo() : undo();
        return;
    }
    QWidget::keyPressEvent(event);
}

bool EditorWindow::eventFilter(QObject* watched, QEvent* event) {
    // ↑ and ↓ on the band list move the selection through the rows, in the store's order.
    if (watched == rowsBox_ && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Up || key == Qt::Key_Down) {
            source_.graph->selectListedBand(key == Qt::Key_Down ? 1 : -1);
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void EditorWindow::ask(const app::LeaveQuestion& question) {
    asked_ = question.name;
    if (isMinimized()) showNormal();
    AppWindows::shared().show(this);
    if (question_) question_->deleteLater();
    question_ = new LeaveQuestion(
        question.name, [this] { return source_.presets->sessionBusy(); },
        [this](LeaveQuestion::Answer answer) {
            if (!asked_) return;
            source_.presets->answerLeave(answer == LeaveQuestion::Answer::save      ? LeaveAnswer::save
                                        : answer == LeaveQuestion::Answer::discard ? LeaveAnswer::discard
                                                                                   : LeaveAnswer::cancel);
        },
        this);
    question_->open();
    question_->setFocus();
}

void EditorWindow::closeEvent(QCloseEvent* event) {
    // Once the store is gone there are no edits left to ask about.
    if (!closingAccepted_ && source_.presets.live()) {
        if (source_.presets->sessionBusy()) {
            event->ignore();
            return;
        }
        if (source_.presets->hasChanges()) {
            event->ignore();
            auto reply = AppWindows::shared().answerCloseLater(this);
            QPointer<EditorWindow> self = this;
            source_.presets->leave(
                [self, reply] {
                    if (self) {
                        self->closingAccepted_ = true;
                        self->close();
                        self->closingAccepted_ = false;
                    }
                    reply(true);
                },
                [reply] { reply(false); });
            return;
        }
    }
    keepFrame();
    spectrumHeld_ = false;
    if (source_.graph.live()) {
        source_.graph->holdSpectrum(false);
        source_.graph->unsolo();
    }
    // Closing ends the session, and with it compare, solo and any drag.
    if (source_.presets.live()) {
        source_.presets->releaseCompare();
        source_.presets->editorClosed();
    }
    QWidget::closeEvent(event);
}

void EditorWindow::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    holdSpectrum();
}

void EditorWindow::showEvent(QShowEvent* event) {
    // The makers are given between the window's making and its first showing.
    if (!footer_->levelRow() && levelView) footer_->setLevelRow(levelView(footer_));
    if (source_.presets.live()) source_.presets->editorOpened();
    QWidget::showEvent(event);
    holdSpectrum();
}

void EditorWindow::moveEvent(QMoveEvent* event) {
    QWidget::moveEvent(event);
    if (isVisible()) keepFrame();
}

void EditorWindow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (isVisible()) keepFrame();
}

void EditorWindow::changeEvent(QEvent* event) {
    if (event->type() == QEvent::ActivationChange && !isActiveWindow()) {
        if (source_.presets.live()) source_.presets->releaseCompare();
        // A drag whose button came up outside the window ends; a held one goes on.
        if (source_.graph.live() && source_.graph->dragLetGo()) source_.graph->endDrag();
    }
    if (event->type() == QEvent::WindowStateChange) {
        // Minimised, the spectrum is not read and a soloed band plays with the others again.
        if (isMinimized() && source_.graph.live()) source_.graph->unsolo();
        holdSpectrum();
    }
    QWidget::changeEvent(event);
}

void EditorWindow::keepFrame() { defaults_.set(frameKey, saveGeometry().toBase64().toStdString()); }

}  // namespace korvel::app::ui
