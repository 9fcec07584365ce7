#pragma once
// The user's default web browser, as the desktop names it (GIO's default handler of
// https addresses): pages are opened in it so that what shows them afterwards is known
// to be that browser.

#include <optional>
#include <string>

namespace korvel::platform::media {

// Opens `address` in the default browser: its desktop entry without ".desktop"
// ("chromium", "firefox-esr"), or none when no default is set or it didn't start.
std::optional<std::string> openInDefaultBrowser(const std::string& address);

}  // namespace korvel::platform::media
