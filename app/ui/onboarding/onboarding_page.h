#pragma once
// What every onboarding page shares: a column 328 points wide whose main action is the
// window's default (Return presses it), the title block (a bold title and an optional
// quieter line, each balanced), and the full-width main and secondary buttons. Main
// thread only.

#include <functional>
#include <optional>

#include <QVBoxLayout>
#include <QWidget>

#include "app/runtime/executor.h"
#include "app/store/onboarding/onboarding.h"
#include "app/ui/kit/controls/buttons.h"
#include "app/ui/onboarding/page_text.h"

namespace korvel::app::ui {

// A page's centred title block: a bold title and an optional quieter line, each balanced.
struct StepTitle {
    QString title;
    std::optional<QString> sub;
};
// A page's full-width main button with `above` points over it; Return presses it.
struct MainAction {
    QString title;
    double above = 0;
    std::function<void()> action;
};
// A page's full-width grey button below a main one.
struct OtherAction {
    QString title;
    std::function<void()> action;
};

class OnboardingPage : public QWidget {
public:
    OnboardingPage(std::shared_ptr<Onboarding> model, Executor& main, QWidget* parent = nullptr);
    // Pressed by Return; none on pages whose keys pick by themselves.
    ActionButton* mainAction = nullptr;

protected:
    // The title block at the top of the page.
    void add(const StepTitle& block);
    // A full-width main button, the window's default.
    ActionButton* add(MainAction action) { return add(column, this, std::move(action)); }
    // A full-width grey button, 8 points below what comes before it.
    ActionButton* add(OtherAction action) { return add(column, this, std::move(action)); }
    // The same, at the end of a part of the page that is built again as it changes.
    ActionButton* add(QVBoxLayout* into, QWidget* owner, MainAction action);
    ActionButton* add(QVBoxLayout* into, QWidget* owner, OtherAction action);
    void addSpring() { column->addStretch(1); }

    std::shared_ptr<Onboarding> model;
    Executor& main;
    QVBoxLayout* column;
    PageText* title = nullptr;
    PageText* sub = nullptr;
};

// The bold title font and the body font of the pages.
QFont titleFont();
QFont bodyFont();

}  // namespace korvel::app::ui
