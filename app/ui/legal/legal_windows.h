#pragma once
// Long legal texts, above all the third-party notices the application carries, each in a
// plain window of its own: read-only, selectable, scrolling text. One window per title
// for the whole run: showing a title again brings back the same window, at its size and
// place, with the text it was first given. Main thread only.

#include <filesystem>
#include <map>
#include <optional>
#include <string>

class QWidget;

namespace korvel::app {

class LegalWindows {
public:
    // Shows the text under the title, through the window tracker.
    static QWidget* show(const std::string& title, const std::string& text);
    // The notices text: "THIRD_PARTY_NOTICES.txt" in the application's data folder
    // (`folder`, or beside the executable's "../share/korvel"); none when it is missing,
    // unreadable or not UTF-8.
    static std::optional<std::string> notices(std::optional<std::filesystem::path> folder = std::nullopt);
};

}  // namespace korvel::app
