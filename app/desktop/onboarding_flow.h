#pragma once
// The first-run flow as the application runs it: the flow's model over the store (its
// source made here), its window, and the delegate's view of both.

#include <functional>
#include <memory>

#include "app/desktop/app_delegate.h"
#include "app/store/sources/onboarding_source.h"
#include "app/system/test_sound.h"

namespace korvel::app {

class Onboarding;

// What the flow reads and sends, over the delegate's store; `startEngine` starts the
// daemon's supervisor; the test sound lasts `testSound` seconds (see `TestSound`). Every
// call does nothing once the delegate is gone.
OnboardingSource onboardingSource(AppDelegate& delegate, std::function<void()> startEngine,
                                  double testSound = TestSound::seconds);

// The maker `AppDelegate::Setup::makeOnboarding` takes: the model with its window.
std::function<std::shared_ptr<AppDelegate::Onboarding>(AppDelegate&)> onboardingFlow(double testSound = TestSound::seconds);

// The delegate's view of a model (the window it makes, the step as the delegate reads it).
std::shared_ptr<AppDelegate::Onboarding> onboardingShell(std::shared_ptr<Onboarding> model, Executor& main);

}  // namespace korvel::app
