#include "app/desktop/phone_sign_ins_shown.h"

namespace korvel::app {

StreamingPlayer::SignIns phoneSignInsShown(const std::shared_ptr<PhoneSignIns>& logins) {
    StreamingPlayer::SignIns shown;
    shown.load = [logins] { logins->load(); };
    shown.services = [logins](const std::string& id) { return logins->servicesOf(id); };
    // Both services, stored or not, and the sign-ins the phone started and didn't finish.
    shown.forget = [logins](const std::string& id) { logins->logout(id); };
    return shown;
}

}  // namespace korvel::app
