#pragma once
// The first-run window's root view, 400 × 600 points: the wordmark at the top, the page of the flow's
// current step, the section marks at the bottom. It sees only the flow's model; a new
// page replaces the old one at once whenever the step (or the sound step's path)
// changes, only the marks gliding to the new step, and Return presses the page's main
// action. Main thread only.

#include <memory>
#include <optional>
#include <utility>

#include <QWidget>

#include "app/runtime/executor.h"
#include "app/store/onboarding/onboarding.h"

namespace korvel::app::ui {

class OnboardingPage;
class SectionMarks;

class OnboardingView : public QWidget {
public:
    OnboardingView(std::shared_ptr<Onboarding> model, Executor& main);
    OnboardingPage* page() const { return page_; }
    SectionMarks* marks() const { return marks_; }
    Onboarding& model() const { return *model_; }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void follow();
    std::shared_ptr<Onboarding> model_;
    Executor& main_;
    QWidget* logo_;
    QWidget* pageHolder_;
    OnboardingPage* page_ = nullptr;
    SectionMarks* marks_ = nullptr;
    // What the page on show was made for: the step and, on the sound step, its path.
    std::optional<std::pair<OnboardingStep, int>> shown_;
};

}  // namespace korvel::app::ui
