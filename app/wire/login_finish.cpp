/*
 * Prints a sign-in result by its service alone; the stream operator goes through describe, so both
 * show the same text.
 */
#include "app/wire/login_finish.h"

#include "app/json/coding.h"

namespace korvel::app {

std::string describe(const LoginFinish& finish) { return "LoginFinish(" + finish.service + ")"; }

std::ostream& operator<<(std::ostream& out, const LoginFinish& finish) { return out << describe(finish); }

}  // namespace korvel::app

namespace korvel::app::json {
template struct RecordCoding<LoginFinish>;
}  // namespace korvel::app::json
