#pragma once
// The desktop's file chooser portal, asked for a folder: the chooser the user's desktop
// shows (its own look, its own sandbox rules). The call waits for the user's answer, so
// it runs off the main thread; a desktop without the portal answers `unavailable`, and
// the caller then shows a dialog of its own.

#include <chrono>
#include <string>

namespace korvel::platform::desktop {

struct FolderAnswer {
    enum class Kind { chosen, cancelled, unavailable } kind = Kind::unavailable;
    std::string uri;  // a chosen folder's URI ("file:///home/ann/Sync")
    std::string why;  // why the portal was unavailable
};

// Any thread but a window's; waits at most `limit` for the user.
FolderAnswer choose_folder(const std::string& title, std::chrono::seconds limit);

}  // namespace korvel::platform::desktop
