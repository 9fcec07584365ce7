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

class OnboardingPage : public QWidget {
public:
    OnboardingPage(std::shared_ptr<Onboarding> model, Executor& main, QWidget* parent = nullptr);
    // Pressed by Return; none on pages whose keys pick by themselves.
    ActionButton* mainAction = nullptr;

protected:
    // The title block at the top of the page.
    void addTitle(const QString& title, const std::optional<QString>& sub);
    // A full-width main button with `above` points over it, the window's default.
    ActionButton* addMain(const QString& title, double above, std::function<void()> action) {
        return addMain(column, this, title, above, std::move(action));
    }
    // A full-width grey button, 8 points below what comes before it.
    ActionButton* addOther(const QString& title, std::function<void()> action) {
        return addOther(column, this, title, std::move(action));
    }
    // The same, at the end of a part of the page that is built again as it changes.
    ActionButton* addMain(QVBoxLayout* into, QWidget* owner, const QString& title, double above,
                          std::function<void()> action);
    ActionButton* addOther(QVBoxLayout* into, QWidget* owner, const QString& title, std::function<void()> action);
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
