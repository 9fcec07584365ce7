#include "app/ui/panel/editor_pinned.h"

#include <QPointer>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QVBoxLayout>

#include "app/client/app_message.h"
#include "app/ui/editor/selected_band_cells.h"
#include "app/ui/graph/graph_well.h"
#include "app/ui/graph/response_graph.h"
#include "app/ui/kit/controls/buttons.h"
#include "app/ui/kit/motion/reveal.h"
#include "app/ui/kit/text/say.h"
#include "app/ui/panel/graph_line.h"
#include "app/ui/panel/graph_status.h"
#include "app/ui/panel/level_safety_row.h"
#include "app/ui/panel/preset_bar.h"
#include "app/ui/windowing/binding.h"

namespace korvel::app {

namespace {
// The offer's buttons are of the small control size.
constexpr double kOfferHeight = 22;
}  // namespace

std::optional<int> EditorPinned::drawer(const std::optional<Preset>& preset, std::optional<int> selected,
                                        PanelState page) {
    if (page != PanelState::sound) return std::nullopt;
    if (preset && preset->kind == Kind::graphic) return std::nullopt;
    if (!selected || !preset || *selected < 0 || static_cast<std::size_t>(*selected) >= preset->bands.size())
        return std::nullopt;
    return selected;
}

EditorPinned::EditorPinned(const PanelSource& source, PanelModel& model, Executor& main, QWidget* parent)
    : QWidget(parent),
      graphSource_(source.graph),
      presets_(source.presets),
      output_(source.sound.output),
      correction_(source.correction),
      model_(model) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 12);
    column->setSpacing(12);
    bar_ = new PresetBar(source, main, &model, this);
    column->addWidget(bar_);
    // The correction offer. Both buttons read the output and the offer again at the click
    // and do nothing once either has gone; both remember the pair, so the row leaves.
    offer_ = new QWidget(this);
    auto* offerRow = new QHBoxLayout(offer_);
    offerRow->setContentsMargins(0, 0, 0, 0);
    offerRow->setSpacing(static_cast<int>(ui::Theme::Space::item));
    useAsCorrection_ = new ui::ActionButton(ui::ActionButton::Kind::control, offerTitle(std::nullopt), kOfferHeight, false, offer_);
    useAsCorrection_->setToolTip(say("Plays under every preset on this output, which keeps this one selected"));
    notNow_ = new ui::ActionButton(ui::ActionButton::Kind::control, say("Not Now"), kOfferHeight, false, offer_);
    auto answer = [this](bool take) {
        const auto output = output_.live() ? output_->currentOutput() : std::nullopt;
        const auto preset = correction_.live() ? correction_->correctionOffer() : std::nullopt;
        if (!output || !preset) return;
        correction_->offered(preset->id, *output);
        if (take && output_.live()) output_->setOutput(OutputRequest::setCorrection(preset->id), [] {});
    };
    useAsCorrection_->onActivate = [answer] { answer(true); };
    notNow_->onActivate = [answer] { answer(false); };
    offerRow->addWidget(useAsCorrection_);
    offerRow->addStretch(1);
    offerRow->addWidget(notNow_);
    offer_->hide();
    column->addWidget(offer_);
    well_ = new ui::GraphWell(this);
    well_->setFixedHeight(graphHeight);
    auto* inWell = new QVBoxLayout(well_);
    inWell->setContentsMargins(0, 0, 0, 0);
    graph_ = new ui::ResponseGraph(source.graph, main, well_);
    graph_->setAccessibleName(QString::fromStdString(localized("Response")));
    graph_->onAdd = [this] { jumpToTweak(); };
    graph_->onEdit = [this] { jumpToTweak(); };
    graph_->installEventFilter(this);
    // What the graph's clicks and holds refer to is the panel's: a page change or a card
    // opening forgets the click, and a page that leaves ends a drag in progress.
    graph_->sharePoints(model.points);
    model.endsGraphDrag = [graph = QPointer<ui::ResponseGraph>(graph_)] {
        if (graph) graph->endAnyDrag();
    };
    inWell->addWidget(graph_);
    column->addWidget(well_);
    // The line and the level row sit close together.
    auto* under = new QVBoxLayout;
    under->setSpacing(static_cast<int>(ui::Theme::Space::tight));
    status_ = new GraphStatus(source, main, this, &model);
    under->addWidget(status_);
    level_ = new LevelSafetyRow(source, main, this);
    under->addWidget(level_);
    column->addLayout(under);
    inspector_ = new ui::BandInspector(source.graph, this);
    column->addWidget(inspector_);

    app::bind(*this, main, [this] { refresh(); });
}

GraphLine& EditorPinned::line() const { return status_->line(); }

QString EditorPinned::offerTitle(const std::optional<std::string>& outputName) {
    return QString::fromStdString(
        AppMessage::filled("Use as Correction for %@", {outputName.value_or(localized("This output"))}).text);
}

void EditorPinned::refresh() {
    GraphView& g = *graphSource_;
    // The band controls show the preset as a drag on the graph began, while one runs.
    auto draft = g.inView();
    auto selected = g.selectedBand();
    const bool on = g.enabled();
    const bool pending = presets_.live() && presets_->switchesPending() > 0;
    const bool busy = presets_.live() && presets_->sessionBusy();
    graph_->setEnabled(!pending && !busy);
    inspector_->setEnabled(!pending && !busy);
    // The well is drawn faint while the equaliser is off.
    auto* faint = qobject_cast<QGraphicsOpacityEffect*>(well_->graphicsEffect());
    if (on && faint) well_->setGraphicsEffect(nullptr);
    if (!on && !faint) {
        faint = new QGraphicsOpacityEffect(well_);
        faint->setOpacity(0.6);
        well_->setGraphicsEffect(faint);
    }
    // The sound page's band drawer and the correction offer come sliding down into place
    // and fade out when they go (only fading under reduced motion).
    ui::reveal(inspector_, inspector_->show(draft, drawer(draft, selected, page_)));
    const auto output = output_.live() ? output_->currentOutput() : std::nullopt;
    const auto offered = correction_.live() ? correction_->correctionOffer() : std::nullopt;
    if (output && offered) useAsCorrection_->setText(offerTitle(output->name));
    ui::reveal(offer_, output && offered);
    // A band newly selected (on the graph or by a chip) opens the tweak page.
    if (selected && selected != lastSelected_) jumpToTweak();
    lastSelected_ = selected;
}

void EditorPinned::setPage(PanelState page) {
    page_ = page;
    bar_->setTweak(page == PanelState::tweak);
    status_->setPage(page);
    graph_->setFocusPolicy(page == PanelState::glance ? Qt::StrongFocus : Qt::ClickFocus);
    refresh();
}

void EditorPinned::jumpToTweak() {
    if (model_.live.peek() && model_.state.peek() == PanelState::glance) model_.move(PanelState::tweak);
}

bool EditorPinned::eventFilter(QObject* watched, QEvent* event) {
    if (watched == graph_) {
        if (event->type() == QEvent::MouseButtonPress && graph_->isEnabled()) jumpToTweak();
        if (event->type() == QEvent::KeyPress && page_ == PanelState::glance) {
            auto* key = static_cast<QKeyEvent*>(event);
            if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter || key->key() == Qt::Key_Space) {
                jumpToTweak();
                return true;
            }
        }
    }
    return QWidget::eventFilter(watched, event);
}

}  // namespace korvel::app
