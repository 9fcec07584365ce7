/*
 * Turns an onboarding step into a row of capsules and glides from one row to the next. Each
 * section has the same fixed number of slots whether or not it shows them, so two rows can be
 * mixed slot by slot. The drawn row comes from one place, which painting reads and a new glide
 * starts from, so a step change halfway through a glide causes no jump.
 */
#include "app/ui/onboarding/section_marks.h"

#include <algorithm>

#include <QEvent>
#include <QPainter>
#include <QPainterPath>

#include "app/client/app_message.h"
#include "app/store/onboarding/onboarding.h"
#include "app/ui/kit/controls/control_environment.h"
#include "app/ui/kit/theme/appearance.h"
#include "app/ui/onboarding/onboarding_look.h"

namespace korvel::app::ui {

namespace L = OnboardingLook;

SectionMarks::SectionMarks(OnboardingStep step, QWidget* parent) : QWidget(parent), step_(step) {
    setFixedHeight(static_cast<int>(L::dot));
    name();
}

// Builds the accessible name from `step_`, so it has to run after each change of the step.
void SectionMarks::name() {
    setAccessibleName(QString::fromStdString(AppMessage::filled("Section %@ of %@, step %@ of %@",
                                                                {std::to_string(sectionOf(step_)),
                                                                 std::to_string(onboardingSections),
                                                                 std::to_string(stepInSection(step_)),
                                                                 std::to_string(stepsInSection(step_))})
                                                 .text));
}

void SectionMarks::setStep(OnboardingStep step, bool glide) {
    // Asking again for the current step leaves a glide already heading there undisturbed.
    if (step == step_) return;
    if (!glide) {
        step_ = step;
        from_.reset();
        progress_.jump(1);
        name();
        update();
        return;
    }
    // From wherever the marks stand now, also halfway through a glide.
    left_ = shown();
    // The drawn row had to be taken before these assignments and before the progress goes back to
    // 0, because it is worked out from all three.
    from_ = step_;
    step_ = step;
    name();
    progress_.jump(0);
    const Motion motion = underReduceMotion(Motion::settle, ControlEnvironment::reduceMotion());
    progress_.animate(1, motion, isVisible() ? &FrameSource::of(this) : nullptr, [this] { update(); });
    // Asks for a repaint here as well, not only from the animation's callback.
    update();
}

SectionMarks::Row SectionMarks::marks(OnboardingStep step, Appearance look) {
    Row row{};
    const int current = sectionOf(step);
    const int steps = stepsInSection(step), at = stepInSection(step);
    for (int section = 1; section <= onboardingSections; ++section) {
        // Sections count from 1 and the row from 0; there must be no more sections than the row
        // has entries.
        auto& capsules = row[static_cast<std::size_t>(section - 1)];
        if (section != current) {
            const QColor ink = (section < current ? L::placeholder : L::markFill).color(look);
            capsules[0] = {L::dot, 0, ink};
            // Unused slots keep their section's colour at opacity 0, so a capsule that appears or
            // goes fades in its own hue instead of passing through black.
            for (std::size_t k = 1; k < capsules.size(); ++k) capsules[k] = {0, 0, QColor(ink.red(), ink.green(), ink.blue(), 0)};
            continue;
        }
        for (int k = 1; k <= static_cast<int>(capsules.size()); ++k) {
            // At step 2 of 3 the slots are quiet, full and faint, in that order.
            const QColor ink = (k == at ? L::text : k < at ? L::placeholder : L::markFill).color(look);
            auto& slot = capsules[static_cast<std::size_t>(k - 1)];
            if (k <= steps)
                slot = {L::stepMark, k > 1 ? L::stepGap : 0, ink};
            else
                slot = {0, 0, QColor(ink.red(), ink.green(), ink.blue(), 0)};
        }
    }
    return row;
}

SectionMarks::Row SectionMarks::between(const Row& from, const Row& to, double progress) {
    auto mix = [progress](double a, double b) { return a + (b - a) * progress; };
    auto channel = [&](double a, double b) { return std::clamp(mix(a, b), 0.0, 1.0); };
    Row row{};
    for (std::size_t s = 0; s < row.size(); ++s)
        for (std::size_t k = 0; k < row[s].size(); ++k) {
            const Mark &a = from[s][k], &b = to[s][k];
            // Lengths and gaps may overshoot their target but not fall below 0: at progress 1.1,
            // 10 to 20 gives 21, while 10 to 0 gives -1 and is held at 0. Ink channels are held to
            // 0 to 1 at both ends, the range QColor takes.
            row[s][k] = {std::max(0.0, mix(a.length, b.length)), std::max(0.0, mix(a.gap, b.gap)),
                         QColor::fromRgbF(static_cast<float>(channel(a.ink.redF(), b.ink.redF())),
                                          static_cast<float>(channel(a.ink.greenF(), b.ink.greenF())),
                                          static_cast<float>(channel(a.ink.blueF(), b.ink.blueF())),
                                          static_cast<float>(channel(a.ink.alphaF(), b.ink.alphaF())))};
        }
    return row;
}

SectionMarks::Row SectionMarks::shown() const {
    const Appearance look = Appearances::of(this);
    // The target is worked out afresh in the current appearance, while `left_` keeps the inks it
    // was drawn with. That is why a change of appearance has to end the glide.
    const Row to = marks(step_, look);
    if (!from_ || !progress_.moving()) return to;
    return between(left_, to, progress_.value());
}

void SectionMarks::changeEvent(QEvent* event) {
    // A new appearance mid-glide: the glide ends where it goes.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) progress_.jump(1);
    QWidget::changeEvent(event);
}

QSize SectionMarks::sizeHint() const { return {static_cast<int>(L::column), static_cast<int>(L::dot)}; }

void SectionMarks::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const Row row = shown();
    // The first pass only measures, so the second can centre the row; as the total changes during
    // a glide, the row stays centred.
    double total = 0;
    for (std::size_t s = 0; s < row.size(); ++s) {
        if (s > 0) total += L::dotGap;
        for (const Mark& mark : row[s]) total += mark.gap + mark.length;
    }
    double x = (width() - total) / 2;
    for (std::size_t s = 0; s < row.size(); ++s) {
        if (s > 0) x += L::dotGap;
        for (const Mark& mark : row[s]) {
            x += mark.gap;
            if (mark.length > 0 && mark.ink.alpha() > 0) {
                QPainterPath capsule;
                // A capsule still shorter than it is high rounds by half its length: a length of 2
                // gives a radius of 1.
                const double radius = std::min(mark.length, L::dot) / 2;
                capsule.addRoundedRect(QRectF(x, 0, mark.length, L::dot), radius, radius);
                painter.fillPath(capsule, mark.ink);
            }
            x += mark.length;
        }
    }
}

}  // namespace korvel::app::ui
