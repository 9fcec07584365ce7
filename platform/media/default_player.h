#pragma once
// The user's default music player: the desktop entry the desktop opens audio with (the
// shared MIME database's default for the first of a few audio types, as `xdg-mime query
// default` answers), started through GIO. GIO runs the entry's Exec line itself, with no
// file and never through a shell; an entry that is D-Bus activatable is activated.

#include <string>

namespace korvel::platform::media {

// Starts the player; the empty string when it started, else why not. Blocks while GIO
// reads the desktop's entries and starts the program (not until it ends): call it off the
// main thread.
std::string startDefaultPlayer();

}  // namespace korvel::platform::media
