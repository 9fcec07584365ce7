#pragma once
// The last two pages: what an account adds ("Continue" or "Not now"), then the account
// form over the settings' form model: create an account (names, address, news) or sign
// in (the address alone), a code going by e-mail either way, then that code typed into
// six tiles. The flow ends once the account is signed in, on "Done" once the e-mail went,
// or on "Not now". Main thread only.

#include <memory>
#include <optional>
#include <string>

#include <QLineEdit>

#include "app/ui/onboarding/onboarding_page.h"

namespace korvel::app::settings {
class AccountFormModel;
class CodeTiles;
}

namespace korvel::app::ui {

class AccountStep : public OnboardingPage {
public:
    AccountStep(std::shared_ptr<Onboarding> model, Executor& main, QWidget* parent = nullptr);
};

class FormStep : public OnboardingPage {
public:
    FormStep(std::shared_ptr<Onboarding> model, Executor& main, QWidget* parent = nullptr);
    ~FormStep() override;
    settings::AccountFormModel& form() const { return *form_; }

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void build();
    // The address form: how it works and the other way in, the fields, the news box and
    // the short lines.
    void addressForm(QVBoxLayout* into, bool sending);
    // The view once the e-mail went: the code's tiles, a new code, another address, the
    // browser.
    void checkEmail(QVBoxLayout* into, bool sending, bool checking);
    void problemLine(QVBoxLayout* into, const std::optional<std::string>& problem);
    // The keyboard to the code, else to the form's first field.
    void focusDefault();
    std::shared_ptr<settings::AccountFormModel> form_;
    QWidget* body_ = nullptr;
    settings::CodeTiles* tiles_ = nullptr;
    QLineEdit* defaultField_ = nullptr;
    // The problem last told to assistive technology.
    std::optional<std::string> announced_;
};

}  // namespace korvel::app::ui
