#pragma once
// korvel:// links (the return of this computer's TIDAL sign-in from the browser) reach
// the program through the desktop entry that opens the "korvel" scheme. A package or
// `cmake --install` puts one in the applications folder; where none opens the scheme
// (korvel runs from where it was built), the program writes its own into the user's
// applications folder and makes it the scheme's default before a sign-in needs it.

#include <filesystem>
#include <optional>
#include <string>

namespace korvel::app {

// Makes korvel:// links open `program` when nothing opens them yet; what was done, for
// the log ("korvel:// links now open <program>", or why they can't), none when nothing
// was needed. `applications`: the user's applications folder.
std::optional<std::string> claimKorvelLinks(const std::filesystem::path& program, const std::filesystem::path& applications);

}  // namespace korvel::app
