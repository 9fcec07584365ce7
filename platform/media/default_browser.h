#pragma once
// The user's default web browser, as the desktop names it (GIO's default handler of
// https addresses): pages are opened in it so that what shows them afterwards is known
// to be that browser, by the process that was started for it.

#include <sys/types.h>

#include <optional>
#include <string>

namespace korvel::platform::media {

struct OpenedIn {
    std::string entry;              // the browser's desktop entry without ".desktop" ("chromium", "firefox-esr")
    std::optional<pid_t> process;   // the process started for the page; none when the desktop didn't say
    std::string program;            // what that process ran as it started ("" when unread): it may soon end
    // The program the entry's command runs, where it can be told safely (see
    // `programNamed`), else "": what the started process ran, even once it has ended.
    std::string entryProgram;
};

// Opens `address` in the default browser; none when no default is set or it didn't start.
std::optional<OpenedIn> openInDefaultBrowser(const std::string& address);

// The program the default browser's entry runs (`programNamed` of its command); "" when
// there is no default or it can't be told safely.
std::string defaultBrowserProgram();

// The file the kernel runs for `command`, the first word of a desktop entry's command
// line, looked up as the desktop looks it up: as given when it holds a "/" (then it must
// be absolute), else in the absolute folders of `path` (a PATH value) in order, every
// link followed. Told only where nobody but root or this user could have put another
// file there: the file and each folder above it are theirs and writable by no one else.
// And only for a compiled program: a script runs its interpreter, and what that then
// becomes can't be told from the file. None otherwise.
std::optional<std::string> programNamed(const std::string& command, const std::string& path);

}  // namespace korvel::platform::media
