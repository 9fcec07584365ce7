/*
 * Returns a string literal, which lives as long as the program.
 */
#include "eq-core/version.h"

namespace korvel::eq {

const char* version() noexcept { return "0.1.0"; }

}  // namespace korvel::eq
