/*
 * Gives the KORVEL_BUILD_ID text both by call and inside a marker.
 */
#include "zov/support/build_info.h"

namespace zov {

const char* build_id() noexcept { return KORVEL_BUILD_ID; }

}  // namespace zov

extern "C" const char BUILD_MARKER[] = "korvel-build-id:[" KORVEL_BUILD_ID "]";
