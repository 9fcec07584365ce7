/*
 * Gives the build's id, "dev" unless the build defines KORVEL_BUILD_ID.
 */
#include "app/support/build_info.h"

#ifndef KORVEL_BUILD_ID
#define KORVEL_BUILD_ID "dev"
#endif

namespace korvel::app {

std::string appBuildID() { return KORVEL_BUILD_ID; }

}  // namespace korvel::app
