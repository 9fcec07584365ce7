/*
 * Turns the preset in view into a row of faders and turns fader moves back into edits. The binding
 * runs show(), which rebuilds the columns when the number of bands changes and otherwise just
 * refreshes their texts and values. A fader's callback edits the source by band index, so
 * columns_[i] and band i must stay in step.
 */
#include "app/ui/panel/graphic_controls.h"

#include <QHBoxLayout>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "app/client/app_message.h"
#include "app/support/format.h"
#include "app/ui/kit/theme/appearance.h"
#include "app/ui/panel/ink_text.h"
#include "app/ui/panel/vertical_slider.h"
#include "app/ui/windowing/binding.h"

namespace korvel::app {

GraphicControls::GraphicControls(const HeldView<GraphView>& source, Executor& main, QWidget* parent)
    : QWidget(parent), source_(source) {
    setFixedHeight(height);
    row_ = new QHBoxLayout(this);
    row_->setContentsMargins(static_cast<int>(ui::Theme::Space::section), static_cast<int>(ui::Theme::Space::edge),
                             static_cast<int>(ui::Theme::Space::section), static_cast<int>(ui::Theme::Space::item));
    row_->setSpacing(0);
    // During a drag on the graph the bank shows the preset as the drag began, the dragged
    // band at its live readout.
    app::bind(*this, main, [this] { show(source_->inView()); });
}

void GraphicControls::show(const std::optional<Preset>& preset) {
    // The bank is a 10-band preset's: while a preset of another kind is in view (the bank
    // fading out for its chips, or not shown at all) it keeps what it showed last.
    if (preset && preset->kind != Kind::graphic) return;
    // No preset counts as 0 bands: the columns go, and the loop at the end never reaches
    // preset->bands.
    const std::size_t bands = preset ? preset->bands.size() : 0;
    // An edit made by a fader can come back here through the binding. Keeping the widgets while
    // the count is unchanged keeps that fader alive during its own callback and drag.
    if (columns_.size() != bands) {
        // Deleting the column widget takes its three children and its layout with it, so the
        // pointers in columns_ are dead until clear().
        for (Column& c : columns_) delete c.fader->parentWidget();
        columns_.clear();
        for (std::size_t i = 0; i < bands; ++i) {
            auto* column = new QWidget(this);
            auto* stack = new QVBoxLayout(column);
            stack->setContentsMargins(0, 0, 0, 0);
            stack->setSpacing(static_cast<int>(ui::Theme::Space::tight));
            Column made{new InkText({}, ui::Theme::TextSize::micro, ui::Theme::inkSecondary, QFont::Normal, column),
                        new VerticalSlider(column),
                        new InkText({}, ui::Theme::TextSize::micro, ui::Theme::inkTertiary, QFont::Normal, column)};
            made.gain->setAlignment(Qt::AlignHCenter);
            made.gain->setMonospacedDigits(true);
            made.frequency->setMonospacedDigits(true);
            made.frequency->setAlignment(Qt::AlignHCenter);
            made.fader->set = [this, index = i](double db) {
                source_->edit(true, [index, db](Preset& p) {
                    // The index was fixed when the column was built; if the preset has fewer bands
                    // when the edit runs, nothing changes.
                    if (index < p.bands.size()) p.bands[index].gain = db;
                });
            };
            stack->addWidget(made.gain);
            stack->addWidget(made.fader, 1);
            stack->addWidget(made.frequency);
            row_->addWidget(column, 1);
            columns_.push_back(made);
        }
    }
    const QLocale locale;
    for (std::size_t i = 0; i < bands; ++i) {
        const auto live = source_->shownBand(static_cast<int>(i));
        const Band& band = live ? *live : preset->bands[i];
        Column& c = columns_[i];
        c.gain->setText(QString::fromStdString(Format::db(band.gain, false, locale)));
        // The test is exact: a gain of 0 is dimmed, one of 0.01 is not.
        c.gain->setInk(band.gain == 0 ? ui::Theme::inkTertiary : ui::Theme::inkSecondary);
        c.frequency->setText(QString::fromStdString(Format::hz(band.frequency, true, locale)));
        c.fader->setValue(band.gain);
        c.fader->setAccessibleName(
            QString::fromStdString(localized(Format::hz(band.frequency, true, locale) + " hertz")));
    }
}

void GraphicControls::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const ui::Appearance look = ui::Appearances::of(this);
    QPainterPath well;
    // The 0.5 pen is centred on the path, so the 0.25 inset puts its outer edge on the widget's
    // edge instead of past it, where half the line would be clipped.
    well.addRoundedRect(QRectF(rect()).adjusted(0.25, 0.25, -0.25, -0.25), ui::Theme::Radius::well,
                        ui::Theme::Radius::well);
    p.fillPath(well, ui::Theme::well.color(look));
    p.setPen(QPen(ui::Theme::hairline.color(look), 0.5));
    p.drawPath(well);
}

}  // namespace korvel::app
