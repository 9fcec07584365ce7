/*
 * Draws the volume card and runs the life of its floating window. A press enters through `show`,
 * which hands the volume to the view, places the window if it is hidden, starts the fade-in and
 * restarts the hold. A frame callback then waits out the hold and starts the fade-out, whose end
 * hides the window. The opacity lives in `alpha_` and is copied to the window at each step, so a
 * press during a fade carries on from the current value.
 */
#include "app/ui/volume_hud/volume_display.h"

#include <algorithm>

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>

#include "app/client/app_message.h"
#include "app/support/format.h"
#include "app/ui/kit/controls/control_environment.h"
#include "app/ui/kit/theme/appearance.h"
#include "app/ui/kit/theme/theme.h"
#include "app/ui/windowing/window_composition.h"

namespace korvel::app {

namespace {

constexpr double kMargin = 12, kInset = 14, kGap = 10, kSymbol = 20, kReadout = 56, kBar = 6;
constexpr double kFadeIn = 0.12, kHold = 1.0, kFadeOut = 0.2;

}  // namespace

double VolumeDisplayView::fraction(const std::optional<Volume>& v) {
    // The range must be checked before the division: equal ends would divide by zero. With a range
    // of -60 to 0 dB, a level of -15 gives 45 / 60 = 0.75.
    if (!v || v->mute || !(v->minDb < v->maxDb)) return 0;
    return std::clamp((v->db - v->minDb) / (v->maxDb - v->minDb), 0.0, 1.0);
}

ui::Icon VolumeDisplayView::icon(const std::optional<Volume>& v) {
    if (!v || v->mute || !(v->db > v->minDb)) return ui::Icon::levelOff;
    // A range narrower than 1 dB counts as 1 dB here, unlike in `fraction`: at the top of a 0.5 dB
    // range this gives 0.5 and the middle symbol, while the bar is full.
    const double f = (v->db - v->minDb) / std::max(v->maxDb - v->minDb, 1.0);
    if (f < 1.0 / 3) return ui::Icon::levelLow;
    if (f < 2.0 / 3) return ui::Icon::levelMid;
    return ui::Icon::levelHigh;
}

QString VolumeDisplayView::readout(const std::optional<Volume>& v) {
    if (!v) return {};
    if (v->mute) return QString::fromStdString(localized("Muted"));
    return QString::fromStdString(Format::db(v->db, false, QLocale()) + " dB");
}

QString VolumeDisplayView::spoken(const std::optional<Volume>& v) {
    if (!v) return QString::fromStdString(localized("Volume"));
    if (v->mute) return QString::fromStdString(localized("Volume muted"));
    return QString::fromStdString(localized("Volume ")) + readout(v);
}

VolumeDisplayView::VolumeDisplayView(QWidget* parent) : QWidget(parent) {
    setFixedSize(width, height);
    setAccessibleName(spoken(std::nullopt));
}

void VolumeDisplayView::setVolume(const std::optional<Volume>& volume) {
    volume_ = volume;
    setAccessibleName(spoken(volume));
    const ui::Motion glide =
        ui::underReduceMotion(ui::Motion::crossfade, ui::ControlEnvironment::reduceMotion());
    bar_.animate(fraction(volume), glide, &ui::FrameSource::of(this), [this] { update(); });
    // The symbol and the readout change even when the bar has no way to go, as between two levels
    // beyond the range's end, so a repaint is asked for regardless of the glide.
    update();
}

void VolumeDisplayView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const ui::Appearance look = ui::Appearances::of(this);
    // Inset by half the 0.5 pen, so that the outline is not cut at the widget's edge.
    const QRectF box = QRectF(rect()).adjusted(0.25, 0.25, -0.25, -0.25);
    QPainterPath card;
    card.addRoundedRect(box, 12, 12);
    p.fillPath(card, ui::Theme::surface.color(look));
    p.setPen(QPen(ui::Theme::hairline.color(look), 0.5));
    p.drawPath(card);
    p.setPen(Qt::NoPen);

    const double mid = height / 2.0;
    double x = kInset;
    ui::Icons::paint(p, icon(volume_), QRectF(x, mid - 8, kSymbol, 16), ui::Theme::ink.color(look));
    x += kSymbol + kGap;
    // What the symbol and the readout leave over: x is 14 + 20 + 10 = 44 here, so the bar gets 220
    // - 14 - 56 - 10 - 44 = 96.
    const double barWidth = width - kInset - kReadout - kGap - x;
    QRectF track(x, mid - kBar / 2, barWidth, kBar);
    p.setBrush(ui::Theme::inkTrack.color(look));
    p.drawRoundedRect(track, kBar / 2, kBar / 2);
    const double share = bar_.value();
    if (share > 0) {
        p.setBrush(ui::Theme::accentTrack.color(look));
        p.drawRoundedRect(QRectF(track.left(), track.top(), barWidth * share, kBar), kBar / 2, kBar / 2);
    }
    QFont font = ui::Theme::font(ui::Theme::TextSize::caption, QFont::Normal);
    p.setFont(font);
    p.setPen(ui::Theme::inkSecondary.color(look));
    p.drawText(QRectF(width - kInset - kReadout, 0, kReadout, height), Qt::AlignRight | Qt::AlignVCenter,
               readout(volume_));
}

VolumeDisplay::VolumeDisplay() {
    window_.setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                           Qt::WindowDoesNotAcceptFocus | Qt::WindowTransparentForInput);
    window_.setAttribute(Qt::WA_ShowWithoutActivating);
    window_.setAttribute(Qt::WA_TranslucentBackground);
    window_.setFixedSize(VolumeDisplayView::width, VolumeDisplayView::height);
    auto* layout = new QHBoxLayout(&window_);
    layout->setContentsMargins(0, 0, 0, 0);
    // Owned by `window_` as its parent; `view_` only points to it.
    view_ = new VolumeDisplayView(&window_);
    layout->addWidget(view_);
}

void VolumeDisplay::show(const Volume& volume) {
    view_->setVolume(volume);
    // Placing and clearing happen only from hidden: a press while the display is up neither moves
    // it nor makes it blink.
    if (window_.isHidden()) {
        QScreen* screen = QGuiApplication::primaryScreen();
        if (!screen) return;  // nowhere to show it
        const QRect area = screen->availableGeometry();
        // `right()` is the last column inside the area, hence the + 1: on an area 1920 wide
        // starting at 0, x is 1919 + 1 - 220 - 12 = 1688.
        window_.move(static_cast<int>(area.right() + 1 - VolumeDisplayView::width - kMargin),
                     static_cast<int>(area.top() + kMargin));
        alpha_.jump(0);
        window_.setWindowOpacity(0);
        // Without a compositor its rounded corners would come out black: cut to the card.
        QPainterPath card;
        card.addRoundedRect(QRectF(window_.rect()).adjusted(0.25, 0.25, -0.25, -0.25), 12, 12);
        ui::WindowComposition::of(window_).shape(window_, ui::WindowComposition::pixelsOf(card));
        window_.show();
    }
    ui::FrameSource& frames = ui::FrameSource::of(&window_);
    const bool reduce = ui::ControlEnvironment::reduceMotion();
    alpha_.animate(1, ui::underReduceMotion(ui::Motion::linear(kFadeIn), reduce), &frames,
                   [this] { window_.setWindowOpacity(alpha_.value()); });
    // Applied here too, so that the opacity is right without waiting for a frame, also when there
    // is no fade.
    window_.setWindowOpacity(alpha_.value());
    // One second after the last press it fades out.
    shownAt_ = frames.now();
    // `shownAt_` is read anew on each frame: after presses at 10.0 and 10.6 the fade-out starts
    // with the first frame at 11.6 or later.
    hold_ = frames.subscribe([this, &frames](double now) {
        if (now - shownAt_ < kHold) return true;
        const bool reduced = ui::ControlEnvironment::reduceMotion();
        alpha_.animate(0, ui::underReduceMotion(ui::Motion::linear(kFadeOut), reduced), &frames, [this] {
            window_.setWindowOpacity(alpha_.value());
            faded();
        });
        // Without a fade it goes at once.
        if (!alpha_.moving()) {
            window_.setWindowOpacity(0);
            faded();
        }
        return false;
    });
}

void VolumeDisplay::faded() {
    // Called on each step of the fade-out, so it waits for the value to reach 0. The target is
    // checked as well because a new press sets it back to 1, and the window must then stay.
    if (alpha_.target() <= 0 && alpha_.value() <= 0) window_.hide();
}

}  // namespace korvel::app
