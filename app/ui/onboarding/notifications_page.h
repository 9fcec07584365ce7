#pragma once
// "Know when your sound clips": an example notification naming where the sound would
// clip, three facts about the notifications, and the choice to allow them now or later.
// Main thread only.

#include "app/ui/onboarding/onboarding_page.h"

namespace korvel::app::ui {

class NotificationsStep : public OnboardingPage {
public:
    NotificationsStep(std::shared_ptr<Onboarding> model, Executor& main, QWidget* parent = nullptr);
};

}  // namespace korvel::app::ui
