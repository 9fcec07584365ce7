/*
 * Splits an alert text into title and body, looks up the update key, and after an update hands
 * over the replaced build once and words the message for a daemon left on another build.
 */
#include "app/shell/updates.h"

#include "app/supervisor/port_holder.h"

namespace korvel::app {

std::pair<std::string, std::string> UpdateInstall::alert(const AppMessage& message) {
    // Split once at a line break, empty pieces dropped: a text that begins with its line
    // break has its second line as the title.
    const std::string& text = message.text;
    // The text "\nA\n\nB\nC" gives the title "A" and the body "B\nC": breaks before and right
    // after the title go, later ones stay. Breaks alone give two empty strings.
    auto start = text.find_first_not_of('\n');
    if (start == std::string::npos) return {"", ""};
    auto cut = text.find('\n', start);
    if (cut == std::string::npos) return {text.substr(start), ""};
    auto body = text.find_first_not_of('\n', cut);
    return {text.substr(start, cut - start), body == std::string::npos ? "" : text.substr(body)};
}

std::optional<std::string> UpdateFeed::key(const std::optional<Information>& information) {
    if (!information || information->empty()) return std::nullopt;
    auto found = information->find(kEntry);
    if (found == information->end()) return std::nullopt;
    // An entry held as a bool or a number counts as no key.
    const auto* text = std::get_if<std::string>(&found->second);
    if (!text) return std::nullopt;
    if (text->find_first_not_of(" \t\r\n") == std::string::npos) return std::nullopt;
    return *text;
}

std::optional<AppMessage> UpdateRecord::failure(const std::optional<std::string>& updatedFrom, const std::string& app,
                                                const std::optional<std::string>& zov) {
    if (!updatedFrom || !KorvelBuild::mismatch(app, zov)) return std::nullopt;
    return AppMessage::english_(
        "The update didn't finish: korvel's sound engine is from another version. Restart your Mac.");
}

std::optional<std::string> UpdateRecord::takeReplacedBuild(Defaults& defaults) {
    auto build = defaults.text("UpdateReplacedBuild");
    // Cleared only after the read above, or the build would be lost; a later call then finds
    // nothing.
    if (defaults.value("UpdateReplacedBuild")) defaults.set("UpdateReplacedBuild", nullptr);
    return build;
}

}  // namespace korvel::app
