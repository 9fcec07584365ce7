#pragma once
// The phones' own music sign-ins as Settings lists and forgets them: the player bridge's
// view of the sign-ins it shares. Main thread only.

#include <memory>

#include "app/secrets/phone_sign_ins.h"
#include "app/store/store_services.h"

namespace korvel::app {

StreamingPlayer::SignIns phoneSignInsShown(const std::shared_ptr<PhoneSignIns>& logins);

}  // namespace korvel::app
