#pragma once
// Debian's order of package versions (epoch, upstream version, revision; "~" before
// anything), as apt itself compares them: PackageKit on Debian names versions in it.

#include <string_view>

namespace korvel::platform::packages {

// Below zero when `a` is older than `b`, zero when they are the same version, above zero
// when `a` is newer. Any thread.
int compareVersions(std::string_view a, std::string_view b);

}  // namespace korvel::platform::packages
