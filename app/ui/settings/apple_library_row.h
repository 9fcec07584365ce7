#pragma once
// The Remote tab's row for this computer's own Apple Music library, which paired phones
// browse as "On this computer": signed in through Apple Music's web sign-in in the
// browser, or not, why the last sign-in did not finish, and the one button. Main thread.

#include <QBoxLayout>

#include "app/store/sources/own_sign_in.h"

namespace korvel::app::settings {

void appleLibraryRow(QBoxLayout* row, const OwnSignIn& apple);

}  // namespace korvel::app::settings
