#pragma once
// The last two pages: what an account adds ("Continue" or "Not now"), then the account
// form over the settings' form model: sign up or sign in by e-mail, then the code from the
// e-mail typed into six tiles. The flow ends once the account is signed in, or on "Not now". Main thread only.

#include <memory>

#include "app/ui/onboarding/onboarding_page.h"

namespace korvel::app::settings {
class AccountForm;
}

namespace korvel::app::ui {

class AccountPage : public OnboardingPage {
public:
    AccountPage(std::shared_ptr<Onboarding> model, Executor& main, QWidget* parent = nullptr);
};

class FormPage : public OnboardingPage {
public:
    FormPage(std::shared_ptr<Onboarding> model, Executor& main, QWidget* parent = nullptr);
    ~FormPage() override;
    settings::AccountForm& form() const { return *form_; }

private:
    void build();
    // The view once the e-mail went: the code's tiles, a new code, another address, the
    // browser.
    QWidget* checkEmail(const std::shared_ptr<settings::AccountForm>& form);
    std::shared_ptr<settings::AccountForm> form_;
    QWidget* body_ = nullptr;
};

}  // namespace korvel::app::ui
