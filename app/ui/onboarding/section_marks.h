#pragma once
// The row of marks under each onboarding page: one dot per section of the flow, and for
// the current section one longer mark per step, the current one in full ink, passed ones
// quieter, later ones faint. Read as "Section s of 4, step k of n". Main thread only.

#include <QWidget>

#include "app/usage/analytics.h"

namespace korvel::app::ui {

class SectionMarks : public QWidget {
public:
    explicit SectionMarks(OnboardingStep step, QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    OnboardingStep step_;
};

}  // namespace korvel::app::ui
