/*
 * Turns the capture check's state, level and tap error into a page with one status line, a meter
 * and the buttons that fit the moment. follow() reads those values and sets the widgets from them;
 * the buttons set no widget themselves but call the check, the model or the sound settings, and
 * what that changes comes back through the bound follow(). The meter keeps its own copy of the
 * last state and level and the heights its glide began from, so painting asks nothing of the
 * model.
 */
#include "app/ui/onboarding/capture_page.h"

#include <algorithm>
#include <cmath>

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>

#include "app/client/app_message.h"
#include "app/ui/kit/controls/control_environment.h"
#include "app/ui/kit/controls/rows.h"
#include "app/ui/kit/icons/icon.h"
#include "app/ui/kit/text/say.h"
#include "app/ui/kit/theme/appearance.h"
#include "app/ui/onboarding/onboarding_look.h"
#include "app/ui/onboarding/status_dot.h"
#include "app/ui/windowing/binding.h"
#include "platform/desktop/sound_settings.h"

namespace korvel::app::ui {

namespace L = OnboardingLook;
using State = CaptureCheck::State;

namespace {

// The refused line's mark: the error glyph in the alert ink, unread by assistive
// technology (the line's text says it).
class RefusedMark : public QWidget {
public:
    explicit RefusedMark(QWidget* parent) : QWidget(parent) {
        const int side = static_cast<int>(L::statHeight) - 4;
        setFixedSize(side, side);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        Icons::paint(painter, Icon::error, QRectF(rect()), L::alert.color(Appearances::of(this)));
    }
};

}  // namespace

// Gives bar `i` a fixed share between 0.22 and 0.92 of the level, so neighbours differ while the
// pattern stays the same from paint to paint. Bar 0 gets 0.22, since sin(0) is 0; bar 1 gets about
// 0.85.
double CaptureMeter::shape(int i) {
    const double j = i;
    return std::fabs(std::sin(1.7 * j) * std::cos(0.45 * j)) * 0.7 + 0.22;
}

// Maps -60 to 0 dB onto 0 to 1, clamps what lies outside, and scales that by the bar's shape. At
// -30 dB the level counts as 0.5, so bar 1 fills about 0.42 and bar 0 fills 0.11; at -60 dB both
// rest on the floor of 0.09, which keeps a stub in view. Without a level, or when refused, the
// floor is the answer too.
double CaptureMeter::barHeight(int i, State state, std::optional<double> level) {
    constexpr double floor = 0.09;
    if (state == State::refused || !level) return floor;
    const double r = std::clamp((*level + 60) / 60, 0.0, 1.0);
    return std::max(r * shape(i), floor);
}

// The state decides first: heard and refused have one ink each, whatever the level. In the other
// states a level at or above loudDb takes the sounding ink before the state itself turns to heard.
Theme::Swatch CaptureMeter::fill(State state, std::optional<double> level) {
    if (state == State::heard) return L::soundingBars;
    if (state == State::refused) return L::refusedBars;
    return level && *level >= CaptureCheck::loudDb ? L::soundingBars : L::markFill;
}

CaptureMeter::CaptureMeter(QWidget* parent) : QWidget(parent) {
    for (int i = 0; i < bars; ++i) left_[static_cast<std::size_t>(i)] = barHeight(i, state_, level_);
    setFixedHeight(static_cast<int>(L::graphHeight));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void CaptureMeter::show(State state, std::optional<double> level) {
    // follow() calls this on each of its runs, also when neither value changed; without this
    // return such a run would restart the glide.
    if (state == state_ && level == level_) return;
    // Taken before state_, level_ and progress_ change, because shown() reads all three. A glide
    // cut short then goes on from where the bars stand instead of jumping.
    for (int i = 0; i < bars; ++i) left_[static_cast<std::size_t>(i)] = shown(i);
    const bool moved = level != level_;
    state_ = state;
    level_ = level;
    progress_.jump(0);
    // Only a new level glides; the bars' ink changes at once.
    const Motion motion = underReduceMotion(glide, ControlEnvironment::reduceMotion());
    progress_.animate(1, motion, moved && isVisible() ? &FrameSource::of(this) : nullptr, [this] { update(); });
    update();
}

// Blends from the height kept in left_ to the target while the glide runs: from 0.2 to 0.6 at
// progress 0.25 gives 0.3. At rest the target alone counts, so left_ may be out of date.
double CaptureMeter::shown(int i) const {
    const double to = barHeight(i, state_, level_);
    if (!progress_.moving()) return to;
    const double from = left_[static_cast<std::size_t>(i)];
    return from + (to - from) * progress_.value();
}

void CaptureMeter::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const Appearance look = Appearances::of(this);
    // Inset by half the 0.5 pen, so the outline lies inside the widget and its outer half is not
    // cut off.
    const QRectF well = QRectF(rect()).adjusted(0.25, 0.25, -0.25, -0.25);
    QPainterPath shape;
    shape.addRoundedRect(well, Theme::Radius::well, Theme::Radius::well);
    painter.fillPath(shape, L::boxFill.color(look));
    painter.setPen(QPen(L::hairline.color(look), 0.5));
    painter.drawPath(shape);
    // Bars stand on the bottom of the space inside the well's padding, centred across.
    const QRectF inside = QRectF(rect()).adjusted(18, 16, -18, -16);
    const double total = bars * L::barWidth + (bars - 1) * L::barGap;
    double x = inside.center().x() - total / 2;
    const QColor colour = fill(state_, level_).color(look);
    painter.setPen(Qt::NoPen);
    for (int i = 0; i < bars; ++i, x += L::barWidth + L::barGap) {
        const double h = shown(i) * inside.height();
        QPainterPath bar;
        bar.addRoundedRect(QRectF(x, inside.bottom() - h, L::barWidth, h), L::barWidth / 2, L::barWidth / 2);
        painter.fillPath(bar, colour);
    }
}

CaptureStep::CaptureStep(std::shared_ptr<Onboarding> model_, Executor& main_, QWidget* parent)
    : OnboardingPage(std::move(model_), main_, parent) {
    // A default that the owner may replace: the button below calls openSettings when pressed, not
    // a copy taken here. Where no settings program is known, the default does nothing.
    openSettings = [] {
        if (const auto& here = platform::desktop::soundSettingsHere()) platform::desktop::openSoundSettings(*here);
    };
    auto check = model->capture;
    add(StepTitle{QString(), QString()});
    column->addSpacing(static_cast<int>(L::meterAbove));
    meter_ = new CaptureMeter(this);
    column->addWidget(meter_);
    column->addSpacing(static_cast<int>(L::statAbove));
    status_ = new QWidget(this);
    status_->setMinimumHeight(static_cast<int>(L::statHeight));
    auto* line = new QHBoxLayout(status_);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(static_cast<int>(L::statGap));
    // The stretches at both ends keep the line centred whichever of dot, mark and link is hidden,
    // as a hidden widget takes no room in a Qt layout.
    line->addStretch(1);
    dot_ = new StatDot(status_);
    line->addWidget(dot_, 0, Qt::AlignVCenter);
    refusedMark_ = new RefusedMark(status_);
    line->addWidget(refusedMark_, 0, Qt::AlignVCenter);
    statusText_ = new PageText(QString(), L::secondary, bodyFont(), Qt::AlignHCenter, false, status_);
    statusText_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);  // one line
    line->addWidget(statusText_, 0, Qt::AlignVCenter);
    testSound_ = new TextLink(say("Play a test sound"), false, status_);
    testSound_->onActivate = [check] { check->playTest(); };
    line->addWidget(testSound_, 0, Qt::AlignVCenter);
    line->addStretch(1);
    column->addWidget(status_);
    addSpring();
    allow_ = add(MainAction{say("Allow audio capture"), L::stackAbove, [check] { check->allow(); }});
    continue_ = add(MainAction{say("Continue"), 0, [model = model] { model->next(); }});
    // Named for the program that opens the sound settings on this computer.
    const auto& settingsHere = platform::desktop::soundSettingsHere();
    openSettings_ = add(MainAction{say(settingsHere ? settingsHere->title : "Open Sound Settings"), 0, [this] { openSettings(); }});
    again_ = add(OtherAction{say("Check again"), [check] {
        // A press handled after the state has left refused must not start listening again.
        if (check->state.peek() == State::refused) check->listen();
    }});
    column->addSpacing(static_cast<int>(L::fineAbove));
    fine_ = new PageText(QString(), L::secondary, Theme::font(Theme::TextSize::small), Qt::AlignHCenter, false, this);
    column->addWidget(fine_);
    watching_ = check->watch();
    // With the page as context, Qt drops the connection when the page is destroyed; until then the
    // lambda holds its own share of the check.
    QObject::connect(qApp, &QGuiApplication::applicationStateChanged, this, [check](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive) check->becameActive();
    });
    // Comes last because follow() uses the widgets created above.
    bind(*this, main, [this] { follow(); });
}

void CaptureStep::follow() {
    auto& check = *model->capture;
    const State state = check.state.get();
    const auto level = check.level.get();
    const bool tapped = check.tapError.get();
    meter_->show(state, level);
    const QString privacy = say("Sound never leaves your computer. Nothing is recorded.");
    const QString wakes = say("The button wakes when korvel hears sound.");
    struct Texts {
        QString title, sub, status, fine;
        std::optional<Theme::Swatch> dot;
        Theme::Swatch statusInk = L::secondary;
    } t;
    // Each case assigns the whole struct, so a field left out falls back to its default: waiting,
    // quiet and refused name no ink and get the secondary one.
    switch (state) {
        case State::ask:
            t = {say("Let korvel hear your computer"), say("korvel changes sound as it plays, so it has to hear it first."),
                 privacy, say("Nothing to confirm: korvel listens to what plays."), std::nullopt, L::text};
            break;
        case State::waiting:
            t = {say("Now play something"), say("Any app will do. A song you know well is best."), say("Listening for sound"),
                 wakes, L::placeholder};
            break;
        case State::quiet:
            t = {say("Now play something"), say("Any app will do. A song you know well is best."), say("Still quiet."), wakes,
                 std::nullopt};
            break;
        case State::heard:
            t = {say("korvel hears your computer"), say("That is all it needs. Keep the music playing for the next steps."),
                 say("Sound is coming through"), privacy, L::heardDot, L::text};
            break;
        case State::refused:
            t = {say("korvel can't hear your computer"),
                 say("The sound server did not let it listen. Check that sound plays on this output and is not muted."),
                 tapped ? say("The sound server stopped korvel from listening") : say("The test sound was not heard"),
                 QString(), L::alert};
            break;
    }
    title->setText(t.title);
    sub->setText(t.sub);
    statusText_->setText(t.status);
    statusText_->setInk(t.statusInk);
    // Refused carries a dot colour as well, yet shows the error mark in the dot's place, so at
    // most one of the two is visible.
    dot_->setVisible(t.dot.has_value() && state != State::refused);
    refusedMark_->setVisible(state == State::refused);
    if (t.dot) dot_->setSwatch(*t.dot);
    dot_->setPulsing(state == State::waiting);
    testSound_->setVisible(state == State::quiet);
    fine_->setText(t.fine);
    fine_->setVisible(!t.fine.isEmpty());
    allow_->setVisible(state == State::ask);
    // Continue stays in view but disabled in waiting and quiet; only heard enables it.
    continue_->setVisible(state == State::waiting || state == State::quiet || state == State::heard);
    continue_->setEnabled(state == State::heard);
    openSettings_->setVisible(state == State::refused);
    again_->setVisible(state == State::refused);
    mainAction = state == State::ask ? allow_ : state == State::refused ? openSettings_ : continue_;
    status_->setAccessibleName(t.status);
}

}  // namespace korvel::app::ui
