/*
 * Prints a login by its storefront alone, and holds the one compiled copy of its JSON coding that
 * the header declares extern.
 */
#include "app/player/apple/apple_login.h"

#include "app/json/coding.h"

namespace korvel::app {

std::string describe(const AppleLogin& login) { return "AppleLogin(" + login.storefront + ")"; }

std::ostream& operator<<(std::ostream& out, const AppleLogin& login) { return out << describe(login); }

}  // namespace korvel::app

namespace korvel::app::json {
template struct RecordCoding<AppleLogin>;
}  // namespace korvel::app::json
