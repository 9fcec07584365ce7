/*
 * Puts together the shared parts of a page by appending to a column. The page's own column has no
 * margins or spacing, so its gaps come from explicit spacers and blocks appear in the order they
 * are added. The button builders take a target layout and an owner, which lets them fill a nested
 * part of a page too, and a main button is also recorded as the one Return presses.
 */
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

void OnboardingPage::add(const StepTitle& block) {
    const QString& text = block.title;
    const std::optional<QString>& line = block.sub;
    column->addSpacing(static_cast<int>(OnboardingLook::titleAbove));
    title = new PageText(text, OnboardingLook::text, titleFont(), Qt::AlignHCenter, true, this);
    title->setAccessibleDescription("heading");
    column->addWidget(title);
    column->addSpacing(static_cast<int>(OnboardingLook::titleBelow));
    // Made even without a line, so `sub` can be used once the title block is in; while hidden it
    // takes no room in the layout.
    sub = new PageText(line.value_or(QString()), OnboardingLook::secondary, bodyFont(), Qt::AlignHCenter, true, this);
    column->addWidget(sub);
    sub->setVisible(line.has_value());
    column->addSpacing(line ? static_cast<int>(OnboardingLook::subBelow) : 0);
}

ActionButton* OnboardingPage::add(QVBoxLayout* into, QWidget* owner, MainAction primary) {
    if (primary.above > 0) into->addSpacing(static_cast<int>(primary.above));
    auto* button = new ActionButton(ActionButton::Kind::main, primary.title, OnboardingLook::buttonHeight, false, owner);
    button->onActivate = std::move(primary.action);
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    into->addWidget(button);
    // The latest main button wins, so a part that is built again hands Return to its new button.
    mainAction = button;
    return button;
}

// Leaves mainAction alone, so Return stays with the main button.
ActionButton* OnboardingPage::add(QVBoxLayout* into, QWidget* owner, OtherAction other) {
    into->addSpacing(static_cast<int>(OnboardingLook::stackGap));
    auto* button = new ActionButton(ActionButton::Kind::control, other.title, OnboardingLook::buttonHeight, false, owner);
    button->onActivate = std::move(other.action);
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    into->addWidget(button);
    return button;
}

}  // namespace korvel::app::ui
