/*
 * Ties a row of controls to the preset in view and to the limiter's settings. The controls read
 * through bindings and write back as preset edits or a limiter switch, while one bound block in
 * the constructor refreshes text, enabled states and help. In the editor form, hang() places the
 * level line and the readout by hand, outside the layout, so it has to run again whenever the
 * slider or the row moves, the row changes parent or the preamp changes.
 */
#include "app/ui/panel/level_safety_row.h"

#include <algorithm>
#include <cmath>

#include <QEvent>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLocale>
#include <QRegion>

#include "app/client/app_message.h"
#include "app/support/format.h"
#include "app/ui/kit/controls/toggles.h"
#include "app/ui/kit/sliders/detent_slider.h"
#include "app/ui/kit/text/say.h"
#include "app/ui/kit/motion/opacity.h"
#include "app/ui/panel/ink_text.h"
#include "app/ui/panel/level_line.h"
#include "app/ui/windowing/binding.h"

namespace korvel::app {

namespace {

// The preset the row shows: during a band drag on the graph, the one the drag began with.
std::optional<Preset> shownPreset(const HeldView<GraphView>& graph) {
    return graph->inView();
}

// An amount of extra loudness: zero or one decimal, a sign on every non-zero value.
std::string loudness(double db, const QLocale& locale) {
    // Rounded first, so that the sign and the number of decimals are chosen from the value shown:
    // 2.96 becomes 3 and reads "+3 dB", 2.52 reads "+2.5 dB", and 0.04 becomes 0 and gets no sign.
    const double tenth = std::round(db * 10) / 10;
    std::string text = locale.toString(tenth, 'f', tenth == std::round(tenth) ? 0 : 1).toStdString();
    if (tenth > 0) text = locale.positiveSign().toStdString() + text;
    return text + " dB";
}

}  // namespace

QString LevelSafetyRow::limiterHelp(const std::optional<Toggled>& limiter) {
    const std::string base = "Catches peaks before they clip. Skipped while the EQ changes nothing";
    if (!limiter || !limiter->extraLoudnessDb || *limiter->extraLoudnessDb <= 0) return say(base);
    return QString::fromStdString(
        AppMessage::filled(base + ". Extra loudness is on: %@.", {loudness(*limiter->extraLoudnessDb, QLocale())}).text);
}

// The preamp's place in its 48 dB range is scaled by the knob's travel, which is the width less
// the knob. At 12 dB the share is 36 / 48 = 0.75, so the gap starts three quarters along that
// travel. Values out of range stop at the ends, and a line narrower than the knob starts the gap
// at 0.
std::pair<double, double> LevelSafetyRow::knobHole(double preampDb, double width) {
    const double knob = ui::DetentSlider::knobWidth;
    const double share = std::min(1.0, std::max(0.0, (preampDb + 24) / 48));
    return {std::max(0.0, (width - knob) * share), knob};
}

LevelSafetyRow::LevelSafetyRow(const PanelSource& source, Executor& main, QWidget* parent, bool editor)
    : QWidget(parent),
      graph_(source.graph),
      presets_(source.presets),
      levels_(source.sound.levels),
      stages_(source.sound.plugins) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(gap);
    auto* label = new InkText(say("Preamp"), ui::Theme::TextSize::body, ui::Theme::ink, QFont::Normal, this);
    label->setMinimumWidth(labelWidth);
    row->addWidget(label);

    ui::DetentSlider::Options options;
    options.lower = -24;
    options.upper = 24;
    options.detents = ui::Detents::gain;
    options.reset = 0;
    options.round = ui::Detents::step(10);
    // With no preset in view the slider reads 0 dB, and a change is dropped when the presets
    // source is not live.
    ui::Binding<double> preamp{[this] {
                                   auto preset = shownPreset(graph_);
                                   return preset ? preset->global : 0.0;
                               },
                               [this](const double& db) {
                                   if (presets_.live())
                                       presets_->edit(true, [db](Preset& p) { p.global = db; });
                               }};
    slider_ = new ui::DetentSlider(preamp, options, this);
    slider_->setAccessibleName(say("Preamp level"));
    slider_->setMinimumWidth(editor ? editorSliderIdeal : sliderIdeal);
    if (editor) {
        // Behind the slider: made first, then kept under it.
        level_ = new LevelLine(source, main, this);
        level_->stackUnder(slider_);
        level_->woke = [this] { showLimiting(); };
        // A child widget is clipped to its parent's rectangle, so a readout that hangs below the
        // row has to belong to the row's parent. A row built without one holds it itself until it
        // is given a parent.
        limiting_ = new InkText({}, ui::Theme::TextSize::micro, ui::Theme::caution, QFont::Normal, parent ? parent : this);
        const QFontMetricsF metrics(ui::Theme::font(ui::Theme::TextSize::micro));
        // Sized for -120 dB, the largest reduction LevelScale::readout() writes, so the box keeps
        // its width as the number changes.
        limiting_->setBoxWidth(static_cast<int>(
            std::ceil(metrics.horizontalAdvance(QString::fromStdString(Format::db(-120, true, QLocale()))) + 2)));
        limiting_->setAlignment(Qt::AlignRight | Qt::AlignTop);
        limiting_->setAttribute(Qt::WA_TransparentForMouseEvents);
        // Both are watched: the slider may move within the row, and the row within its parent,
        // where the readout's position is reckoned.
        slider_->installEventFilter(this);
        installEventFilter(this);
    }
    row->addWidget(slider_, 1);
    value_ = new InkText({}, ui::Theme::TextSize::small, ui::Theme::inkSecondary, QFont::Normal, this);
    value_->setMonospacedDigits(true);
    value_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    value_->setFixedWidth(valueWidth);
    row->addWidget(value_);
    ui::Binding<bool> automatic{[this] {
                                    auto preset = shownPreset(graph_);
                                    return preset && preset->autoPreamp;
                                },
                                [this](const bool& on) {
                                    if (presets_.live())
                                        presets_->edit(false, [on](Preset& p) { p.autoPreamp = on; });
                                }};
    auto_ = new ui::PillToggle(automatic, say("Auto"), 9, this);
    auto_->setToolTip(say("Lowers the level by your highest boost."));
    row->addWidget(auto_);
    ui::Binding<bool> limiting{[this] {
                                   auto plugins = stages_.live() ? stages_->shownPlugins() : std::nullopt;
                                   return plugins && plugins->limiter && plugins->limiter->enabled.value_or(false);
                               },
                               [this](const bool& on) {
                                   if (stages_.live()) stages_->setLimiter(on);
                               }};
    limiter_ = new ui::PillToggle(limiting, say("Limiter"), 9, this);
    row->addWidget(limiter_);

    app::bind(*this, main, [this] {
        auto preset = shownPreset(graph_);
        const double db = preset ? preset->global : 0.0;
        value_->setText(QString::fromStdString(Format::db(db, true, QLocale())));
        slider_->follow();
        slider_->setEnabled(!(preset && preset->autoPreamp));
        auto_->follow();
        auto plugins = stages_.live() ? stages_->shownPlugins() : std::nullopt;
        // Only a live source can report the stage as bypassed and hide the pill. Without one the
        // pill stays visible, but disabled and without help, as its settings are unknown.
        const bool bypassed = stages_.live() && !stages_->enabled("limiter");
        limiter_->setVisible(!bypassed);
        const bool known = plugins && plugins->limiter;
        limiter_->setEnabled(known);
        limiter_->setToolTip(known ? limiterHelp(plugins->limiter) : QString());
        limiter_->setAccessibleDescription(known ? limiterHelp(plugins->limiter) : QString());
        limiter_->follow();
        // A preamp change moves the knob without moving the slider widget, so no event would reach
        // the filter and the gap has to be cut anew here.
        if (level_) {
            hang();
            showLimiting();
        }
    });
}

// Qt deletes the readout only with its own parent, which may outlive the row. If that parent has
// already deleted it, the QPointer is null and nothing is deleted twice.
LevelSafetyRow::~LevelSafetyRow() {
    // The readout lives in the parent; it goes with the row.
    if (limiting_ && limiting_->parent() != this) delete limiting_.data();
}

QString LevelSafetyRow::value() const { return value_->text(); }

// The opacity flag decides, because an unseen readout still holds its "-120 dB" filler text.
QString LevelSafetyRow::limiting() const { return limiting_ && limitingShown_ ? limiting_->text() : QString(); }

// Also run by the level line's wake, since a held reduction can fall without a new sample
// arriving.
void LevelSafetyRow::showLimiting() {
    if (!limiting_) return;
    // Kept in its place but unseen under half a decibel, so the row never shifts.
    auto limiting = LevelScale::readout(levels_.live() ? levels_->heldReduction() : 0);
    limiting_->setText(QString::fromStdString(limiting.value_or(Format::db(-120, true, QLocale()))));
    ui::setOpacity(limiting_, limiting ? 1.0 : 0.0);
    limitingShown_ = limiting.has_value();
}

void LevelSafetyRow::hang() {
    if (!level_) return;
    using ui::Theme::ControlStates::markReach;
    // The line spans the knob's travel along the slider's bottom edge.
    const QRect s = slider_->geometry();
    const int reach = static_cast<int>(markReach);
    const int tick = static_cast<int>(LevelLine::tickHeight);
    const int width = std::max(0, s.width() - 2 * reach);
    // QRect::bottom() is the last row inside, hence the + 1: a slider at y 0 and 22 high has
    // bottom 21, so a tick of 6 starts at 16 and ends flush with the slider.
    level_->setGeometry(s.x() + reach, s.bottom() + 1 - tick, width, tick);
    auto preset = shownPreset(graph_);
    const auto [left, knob] = knobHole(preset ? preset->global : 0.0, width);
    QRegion open(0, 0, width, tick);
    open -= QRegion(static_cast<int>(std::lround(left)), 0, static_cast<int>(std::lround(knob)), tick);
    level_->setMask(open);
    level_->stackUnder(slider_);
    if (!limiting_) return;
    // Under the value text, its trailing edge on the text's, hanging from the slider's
    // bottom edge.
    QWidget* in = limiting_->parentWidget();
    // The value text follows the slider after one gap, so its trailing edge is computed from the
    // slider: with the slider ending at 160, it is 160 + 9 + 54 = 223. That point is then mapped
    // into the readout's parent.
    const QPoint trailing = mapTo(in == this ? this : in, QPoint(s.right() + 1 + gap + valueWidth, s.bottom() + 1));
    const QSize size = limiting_->sizeHint();
    limiting_->setGeometry(trailing.x() - size.width(), trailing.y(), size.width(), size.height());
    // As a sibling of the row, the readout is not hidden along with it and has to copy its
    // visibility.
    limiting_->setVisible(isVisible());
    limiting_->raise();
}

bool LevelSafetyRow::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::Show:
    case QEvent::Hide:
        if (watched == slider_ || watched == this) hang();
        break;
    case QEvent::ParentChange:
        // Moved into another parent: the readout goes along, to hang below the row there.
        if (watched == this && limiting_ && parentWidget() && limiting_->parentWidget() != parentWidget()) {
            // QWidget::setParent() hides the widget it moves, so hang() is needed both to place
            // the readout in the new parent's coordinates and to show it again.
            limiting_->setParent(parentWidget());
            hang();
        }
        break;
    default:
        break;
    }
    // The filter only observes; the events still go on to the slider and the row.
    return QWidget::eventFilter(watched, event);
}

}  // namespace korvel::app
