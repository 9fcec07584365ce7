/*
 * Splits a search path into its absolute folders and looks there for the programs of a fixed list;
 * the one found carries its own arguments and title, and is started from its full path. The result
 * for this process's PATH is kept, so a later change of PATH or of the installed programs isn't
 * seen.
 */
#include "platform/desktop/sound_settings.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "platform/process/process.h"

namespace korvel::platform::desktop {

namespace {

struct Known {
    const char* name;
    std::vector<std::string> args;
    const char* title;
};

// In order of preference: the desktop's settings on their sound page, then the volume
// control of the sound server.
const std::vector<Known>& known() {
    static const std::vector<Known> list{
        {"gnome-control-center", {"sound"}, "Open Sound Settings"},
        {"systemsettings", {"kcm_pulseaudio"}, "Open Sound Settings"},
        {"pavucontrol", {}, "Open Volume Control"},
    };
    return list;
}

bool executable(const std::filesystem::path& file) {
    // The error_code form makes a missing or unreadable path a plain no instead of an exception.
    // The regular file test is needed because folders can pass X_OK too.
    std::error_code error;
    return std::filesystem::is_regular_file(file, error) && ::access(file.c_str(), X_OK) == 0;
}

}  // namespace

std::optional<SoundSettings> findSoundSettings(const std::string& searchPath) {
    std::vector<std::filesystem::path> folders;
    std::size_t start = 0;
    // "/usr/bin:bin:/bin" gives pieces starting at 0, 9 and 13; "bin" is relative and dropped, and
    // start then becomes 18, past the size of 17, which ends the loop.
    while (start <= searchPath.size()) {
        std::size_t end = searchPath.find(':', start);
        if (end == std::string::npos) end = searchPath.size();
        std::filesystem::path folder = searchPath.substr(start, end - start);
        if (folder.is_absolute()) folders.push_back(folder);
        start = end + 1;
    }
    // Programs are the outer loop, so a preferred program in the last folder still beats a lesser
    // one in the first.
    for (const Known& program : known())
        for (const auto& folder : folders)
            if (executable(folder / program.name))
                return SoundSettings{(folder / program.name).string(), program.args, program.title};
    return std::nullopt;
}

const std::optional<SoundSettings>& soundSettingsHere() {
    static const std::optional<SoundSettings> found = [] {
        const char* path = std::getenv("PATH");
        return findSoundSettings(path ? path : "/usr/local/bin:/usr/bin:/bin");
    }();
    return found;
}

std::optional<std::string> openSoundSettings(const SoundSettings& settings) {
    return process::spawn_detached(settings.program, settings.args);
}

}  // namespace korvel::platform::desktop
