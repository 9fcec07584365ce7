#pragma once
// The account form as the settings window's Account tab shows it: in a box, the choice of
// creating an account or signing in, the fields, the news box, the problem line and the
// send button, the note on the terms under the box; once the e-mail went, the code's six
// tiles, a new code or another address, and the browser's sign-in under the box. Also the
// problem line both placements share. Main thread only.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/runtime/executor.h"
#include "app/store/sources/account_source.h"
#include "app/ui/settings/account_form_place.h"

class QVBoxLayout;
class QWidget;

namespace korvel::app::settings {

class AccountFormModel;

// Adds the form's problem sentence, if any, 14 below what is above it; a problem that was
// not shown before (`announced`) is told to assistive technology.
void addProblemLine(QVBoxLayout* into, const std::optional<std::string>& problem, AccountFormPlace place, QWidget* parent,
                    std::optional<std::string>& announced);

// Fills `into` with the form of the settings placement: the address form while no code is
// pending, else the check-e-mail view.
// `openSite` opens the sign-up form's terms and privacy pages.
void addSettingsAccountForm(QVBoxLayout* into, const std::shared_ptr<AccountFormModel>& form, const HeldView<AccountView>& account,
                            const std::function<void(std::string)>& openSite, Executor& main,
                            std::optional<std::string>& announced);

}  // namespace korvel::app::settings
