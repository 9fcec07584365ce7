/*
 * Compares the daemon's build with the app's and words a difference as a message, localized and in
 * English, with the same values filled into both.
 */
#include "app/store/build_mismatch.h"

#include <vector>

namespace korvel::app {

namespace {

std::string replace(std::string text, const std::string& value) {
    auto at = text.find("%@");
    if (at != std::string::npos) text.replace(at, 2, value);
    return text;
}

// A localized message whose placeholders are filled in order.
AppMessage message(const std::string& english, const std::vector<std::string>& values = {}) {
    std::string shown = localized(english);
    std::string plain = english;
    // Each pass fills the first placeholder left, so values follow the order of the text: "7" and
    // "8" give "(7, this app 8)".
    for (const auto& v : values) {
        shown = replace(shown, v);
        plain = replace(plain, v);
    }
    return AppMessage{shown, plain};
}

}  // namespace

std::optional<AppMessage> buildMismatchMessage(const std::optional<std::string>& updatedFrom, const std::string& app,
                                               const std::optional<std::string>& zov) {
    // An absent build, or "dev" on either side, is no mismatch; an empty build differs from a
    // non-empty app and goes on.
    if (!zov || *zov == "dev" || app == "dev" || *zov == app) return std::nullopt;
    if (updatedFrom)
        return message("The update didn't finish: korvel's sound engine is from another version. Restart your computer.");
    if (zov->empty()) return message("korvel's sound engine is from an older version (this app %@). Restart korvel.", {app});
    return message("korvel's sound engine is from another version (%@, this app %@). Restart korvel.", {*zov, app});
}

}  // namespace korvel::app
