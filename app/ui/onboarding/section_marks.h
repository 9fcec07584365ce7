#pragma once
// The row of marks under each onboarding page: one dot per section of the flow, and for
// the current section one longer mark per step, the current one in full ink, passed ones
// quieter, later ones faint. Read as "Section s of 4, step k of n". A new step glides the
// marks into their new lengths and inks (at once under reduced motion), on the window's
// frame source. Main thread only.

#include <array>

#include <QColor>
#include <QWidget>

#include "app/ui/kit/motion/animated.h"
#include "app/ui/kit/theme/theme.h"
#include "app/usage/analytics.h"

namespace korvel::app::ui {

class SectionMarks : public QWidget {
public:
    // One capsule of a section: its length, the gap before it, its ink (opacity 0 and
    // length 0 for a capsule the section does not show).
    struct Mark {
        double length = 0, gap = 0;
        QColor ink;
        // Inks alike to eight bits a channel.
        bool operator==(const Mark& other) const {
            return length == other.length && gap == other.gap && ink.rgba() == other.ink.rgba();
        }
    };
    // A section shows at most three capsules.
    using Row = std::array<std::array<Mark, 3>, 4>;

    explicit SectionMarks(OnboardingStep step, QWidget* parent = nullptr);
    // Glides to `step`'s marks (puts them there at once without `glide`).
    void setStep(OnboardingStep step, bool glide = true);
    OnboardingStep step() const { return step_; }
    QSize sizeHint() const override;

    // The row at rest for a step, in an appearance.
    static Row marks(OnboardingStep step, Appearance look);
    // The way from `from` to `to` at `progress` (0 to 1; a spring may pass 1).
    static Row between(const Row& from, const Row& to, double progress);
    // The row as drawn now.
    Row shown() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void name();
    OnboardingStep step_;
    std::optional<OnboardingStep> from_;
    // The row the glide left from, as it was drawn then.
    Row left_{};
    Animated progress_{1};
};

}  // namespace korvel::app::ui
