#include "app/ui/onboarding/section_marks.h"

#include <QPainter>
#include <QPainterPath>

#include "app/client/app_message.h"
#include "app/store/onboarding/onboarding.h"
#include "app/ui/kit/theme/appearance.h"
#include "app/ui/onboarding/onboarding_look.h"

namespace korvel::app::ui {

namespace L = OnboardingLook;

SectionMarks::SectionMarks(OnboardingStep step, QWidget* parent) : QWidget(parent), step_(step) {
    setFixedHeight(static_cast<int>(L::dot));
    setAccessibleName(QString::fromStdString(AppMessage::filled("Section %@ of %@, step %@ of %@",
                                                                {std::to_string(sectionOf(step)),
                                                                 std::to_string(onboardingSections),
                                                                 std::to_string(stepInSection(step)),
                                                                 std::to_string(stepsInSection(step))})
                                                 .text));
}

QSize SectionMarks::sizeHint() const { return {static_cast<int>(L::column), static_cast<int>(L::dot)}; }

void SectionMarks::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const Appearance look = Appearances::of(this);
    const int current = sectionOf(step_);
    const int steps = stepsInSection(step_), at = stepInSection(step_);
    // Each capsule: its length and swatch, left to right.
    std::vector<std::pair<double, Theme::Swatch>> marks;
    for (int section = 1; section <= onboardingSections; ++section) {
        if (section != current) {
            marks.emplace_back(L::dot, section < current ? L::placeholder : L::markFill);
            continue;
        }
        for (int k = 1; k <= steps; ++k)
            marks.emplace_back(L::stepMark, k == at ? L::text : k < at ? L::placeholder : L::markFill);
    }
    double total = 0;
    for (int section = 1, i = 0; section <= onboardingSections; ++section) {
        const int count = section == current ? steps : 1;
        for (int k = 0; k < count; ++k, ++i) {
            total += marks[static_cast<std::size_t>(i)].first;
            if (k > 0) total += L::stepGap;
        }
        if (section < onboardingSections) total += L::dotGap;
    }
    double x = (width() - total) / 2;
    for (int section = 1, i = 0; section <= onboardingSections; ++section) {
        const int count = section == current ? steps : 1;
        for (int k = 0; k < count; ++k, ++i) {
            const auto& [length, swatch] = marks[static_cast<std::size_t>(i)];
            QPainterPath capsule;
            capsule.addRoundedRect(QRectF(x, 0, length, L::dot), L::dot / 2, L::dot / 2);
            painter.fillPath(capsule, swatch.color(look));
            x += length + (k + 1 < count ? L::stepGap : 0);
        }
        x += L::dotGap;
    }
}

}  // namespace korvel::app::ui
