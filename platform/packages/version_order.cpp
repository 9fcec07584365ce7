/*
 * Hands both strings to apt's comparison as pointer ranges, so neither needs a terminating zero.
 */
#include "platform/packages/version_order.h"

#include <apt-pkg/debversion.h>

namespace korvel::platform::packages {

int compareVersions(std::string_view a, std::string_view b) {
    return debVS.DoCmpVersion(a.data(), a.data() + a.size(), b.data(), b.data() + b.size());
}

}  // namespace korvel::platform::packages
