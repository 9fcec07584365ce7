#include "app/ui/onboarding/onboarding_page.h"

#include "app/ui/onboarding/onboarding_look.h"

namespace korvel::app::ui {

QFont titleFont() {
    QFont font = Theme::font(OnboardingLook::titleSize, QFont::Bold);
    font.setLetterSpacing(QFont::AbsoluteSpacing, -0.2);
    return font;
}

QFont bodyFont() { return Theme::font(Theme::TextSize::body); }

OnboardingPage::OnboardingPage(std::shared_ptr<Onboarding> model_, Executor& main_, QWidget* parent)
    : QWidget(parent), model(std::move(model_)), main(main_), column(new QVBoxLayout(this)) {
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
}

void OnboardingPage::addTitle(const QString& text, const std::optional<QString>& line) {
    column->addSpacing(static_cast<int>(OnboardingLook::titleAbove));
    title = new PageText(text, OnboardingLook::text, titleFont(), Qt::AlignHCenter, true, this);
    title->setAccessibleDescription("heading");
    column->addWidget(title);
    column->addSpacing(static_cast<int>(OnboardingLook::titleBelow));
    sub = new PageText(line.value_or(QString()), OnboardingLook::secondary, bodyFont(), Qt::AlignHCenter, true, this);
    column->addWidget(sub);
    sub->setVisible(line.has_value());
    column->addSpacing(line ? static_cast<int>(OnboardingLook::subBelow) : 0);
}

ActionButton* OnboardingPage::addMain(QVBoxLayout* into, QWidget* owner, const QString& text, double above,
                                      std::function<void()> action) {
    if (above > 0) into->addSpacing(static_cast<int>(above));
    auto* button = new ActionButton(ActionButton::Kind::main, text, OnboardingLook::buttonHeight, false, owner);
    button->onActivate = std::move(action);
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    into->addWidget(button);
    mainAction = button;
    return button;
}

ActionButton* OnboardingPage::addOther(QVBoxLayout* into, QWidget* owner, const QString& text,
                                       std::function<void()> action) {
    into->addSpacing(static_cast<int>(OnboardingLook::stackGap));
    auto* button = new ActionButton(ActionButton::Kind::control, text, OnboardingLook::buttonHeight, false, owner);
    button->onActivate = std::move(action);
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    into->addWidget(button);
    return button;
}

}  // namespace korvel::app::ui
