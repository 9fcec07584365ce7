#include "app/ui/panel/level_line.h"

#include <algorithm>

#include <QLocale>
#include <QPainter>
#include <QPainterPath>

#include "app/client/app_message.h"
#include "app/support/format.h"
#include "app/ui/kit/popup/popup_list_host.h"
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

void StaleWake::at(std::optional<TimePoint> levelAt, TimePoint fallsAt) {
    cancel();
    if (!levelAt) return;
    if (fallsAt == TimePoint::max()) fallsAt -= std::chrono::hours(1);  // room for the step past it
    // Just past each moment: the level is fresh up to half a second old, a reduction held
    // up to its fall.
    const TimePoint next = std::min(*levelAt + LevelLine::freshFor, fallsAt) + std::chrono::milliseconds(1);
    if (next <= main_.now()) return;  // nothing more to wait for
    next_ = next;
    timer_ = main_.schedule(next, [this, alive = std::weak_ptr<bool>(alive_)] {
        if (alive.expired()) return;
        timer_ = 0;
        next_.reset();
        if (woke_) woke_();
    });
}

void StaleWake::cancel() {
    if (timer_) main_.cancelTimer(timer_);
    timer_ = 0;
    next_.reset();
}

LevelLine::LevelLine(const PanelSource& source, Executor& main, QWidget* parent)
    : QWidget(parent), levels_(source.sound.levels), switchedOn_(source.enabled), output_(source.sound.output), main_(main),
      wake_(main, [this] {
          look();
          if (woke) woke();
      }) {
    setFixedHeight(static_cast<int>(tickHeight));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    app::bind(*this, main, [this] {
        level_ = levels_.live() ? levels_->level() : std::nullopt;
        enabled_ = !switchedOn_ || switchedOn_();
        auto clip = output_.live() ? output_->shownClipping() : std::nullopt;
        clipping_ = clip && clip->active.value_or(false);
        look();
    });
}

std::optional<OutputLevel> LevelLine::fresh() const {
    if (!level_) return std::nullopt;
    if (!levels_.live()) return level_;  // no clock to age it by
    if (main_.now() - levels_->levelAt() > freshFor) return std::nullopt;
    return level_;
}

std::optional<OutputLevel> LevelLine::painted(std::optional<OutputLevel> level) {
    if (!level) return level;
    // Only the fill, the hold tick and the tick's colour show; a fill at the scale's foot
    // is none. A level that leaves the track bare (silence: korveld's first look at a
    // quiet output, or the last one after a sound) draws what a stale one does, so its
    // going stale half a second later changes nothing on screen.
    if (LevelScale::fraction(level->peakDb) <= 0) level->peakDb.reset();
    if (!level->holdDb) level->limiting = false;
    level->reductionDb.reset();
    if (!level->peakDb && !level->holdDb) return std::nullopt;
    return level;
}

void LevelLine::look() {
    const auto now = fresh();
    const double held = levels_.live() ? levels_->heldReduction() : 0;
    const bool hint = now && now->limiting && !clipping_;
    setToolTip(hint ? QString::fromStdString(localized("Limiter is turning peaks down. Lower the preamp.")) : QString());
    setAccessibleName(hint ? toolTip() : QString::fromStdString(localized("Output level")));
    setAccessibleDescription(held >= 0.5 ? QString::fromStdString(LevelScale::spoken(std::min(held, 120.0))) : QString());
    if (level_ && levels_.live())
        wake_.at(levels_->levelAt(), levels_->reductionFallsAt());
    else
        wake_.cancel();
    const Drawn drawn{level_.has_value(), painted(now), enabled_, clipping_};
    if (drawn_ == drawn) return;
    drawn_ = drawn;
    // The level moves on its own: an open pop-up list over it is left unpainted.
    update(ui::PopUpListHost::uncovered(this, rect()));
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
    const auto now = fresh();
    if (!now) return;  // a stale level leaves the track alone
    capsule(0, mid - lineHeight / 2, LevelScale::fraction(now->peakDb) * w, lineHeight,
            LevelScale::fill(enabled_).color(look));
    if (now->holdDb)
        capsule(LevelScale::tickOffset(now->holdDb, w), 0, tickWidth, tickHeight,
                LevelScale::tick(clipping_, now->limiting, enabled_).color(look));
}

}  // namespace korvel::app
