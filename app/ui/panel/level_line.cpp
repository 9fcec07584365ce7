#include "app/ui/panel/level_line.h"

#include <algorithm>

#include <QLocale>
#include <QPainter>
#include <QPainterPath>

#include "app/client/app_message.h"
#include "app/support/format.h"
#include "app/ui/kit/theme/appearance.h"
#include "app/ui/windowing/binding.h"

namespace korvel::app {

double LevelScale::fraction(std::optional<double> db) {
    if (!db) return 0;
    return std::clamp((*db + 60) / 60, 0.0, 1.0);
}

double LevelScale::tickOffset(std::optional<double> holdDb, double width) {
    return std::min(std::max(fraction(holdDb) * width - 1, 0.0), std::max(width - 2, 0.0));
}

ui::Theme::Swatch LevelScale::tick(bool clipping, bool limiting, bool enabled) {
    using namespace ui::Theme;
    if (clipping) return warning;
    if (limiting) return caution;
    if (enabled) return swatch(lime, 0.72, ember, 1);
    return muted;
}

ui::Theme::Swatch LevelScale::fill(bool enabled) {
    using namespace ui::Theme;
    return enabled ? accentTrack : muted.withAlpha(0.55, 0.55);
}

std::string LevelScale::spoken(double reduction) {
    return AppMessage::filled("limiting, %@ decibels", {QLocale().toString(reduction, 'f', 1).toStdString()}).text;
}

std::optional<std::string> LevelScale::readout(double heldReduction) {
    if (heldReduction < 0.5) return std::nullopt;
    return Format::db(-std::min(heldReduction, 120.0), true, QLocale());
}

LevelLine::LevelLine(const PanelSource& source, Executor& main, QWidget* parent) : QWidget(parent) {
    setFixedHeight(static_cast<int>(tickHeight));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    app::bind(*this, main, [this, source] {
        level_ = source.level ? source.level() : std::nullopt;
        enabled_ = !source.enabled || source.enabled();
        auto clip = source.sound.clipping ? source.sound.clipping() : std::nullopt;
        clipping_ = clip && clip->active.value_or(false);
        double held = source.heldReduction ? source.heldReduction() : 0;
        bool hint = level_ && level_->limiting && !clipping_;
        setToolTip(hint ? QString::fromStdString(localized("Limiter is turning peaks down. Lower the preamp.")) : QString());
        setAccessibleName(hint ? toolTip() : QString::fromStdString(localized("Output level")));
        setAccessibleDescription(held >= 0.5 ? QString::fromStdString(LevelScale::spoken(std::min(held, 120.0))) : QString());
        update();
    });
}

void LevelLine::paintEvent(QPaintEvent*) {
    if (!level_) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    ui::Appearance look = ui::Appearances::of(this);
    const double w = width(), mid = height() / 2.0;
    auto capsule = [&](double x, double y, double cw, double ch, const QColor& colour) {
        if (cw <= 0) return;
        QPainterPath path;
        path.addRoundedRect(QRectF(x, y, cw, ch), std::min(cw, ch) / 2, std::min(cw, ch) / 2);
        p.fillPath(path, colour);
    };
    capsule(0, mid - lineHeight / 2, w, lineHeight, ui::Theme::wash.color(look));
    capsule(0, mid - lineHeight / 2, LevelScale::fraction(level_->peakDb) * w, lineHeight,
            LevelScale::fill(enabled_).color(look));
    if (level_->holdDb)
        capsule(LevelScale::tickOffset(level_->holdDb, w), 0, tickWidth, tickHeight,
                LevelScale::tick(clipping_, level_->limiting, enabled_).color(look));
}

}  // namespace korvel::app
