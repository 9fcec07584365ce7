#pragma once
// The desktop's sound settings: which program opens them on this computer, and opening
// it. Only programs of a fixed list are ever started (the desktop's own settings on their
// sound page, else the sound server's volume control), each found as an executable file
// in the folders of the program search path, started detached with fixed arguments and
// through no shell; nothing from outside picks the program or its arguments.

#include <optional>
#include <string>
#include <vector>

namespace korvel::platform::desktop {

struct SoundSettings {
    std::string program;            // its absolute path
    std::vector<std::string> args;  // fixed per program
    std::string title;              // what a link that opens it says, e.g. "Open Sound Settings"
    bool operator==(const SoundSettings&) const = default;
};

// The first program of the fixed list found in the folders of `searchPath` (the form of
// PATH: folders joined by ':'; relative folders are skipped); none when none is there.
std::optional<SoundSettings> findSoundSettings(const std::string& searchPath);

// The one for this computer's PATH, looked up once per process.
const std::optional<SoundSettings>& soundSettingsHere();

// Starts the program detached; the system's error text when it could not be started.
std::optional<std::string> openSoundSettings(const SoundSettings& settings);

}  // namespace korvel::platform::desktop
