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
};

// Opens `address` in the default browser; none when no default is set or it didn't start.
std::optional<OpenedIn> openInDefaultBrowser(const std::string& address);

}  // namespace korvel::platform::media
