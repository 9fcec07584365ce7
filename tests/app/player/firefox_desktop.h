#pragma once
// Debian's real firefox-esr as the desktop's default browser in a test: on an X server of
// the test's own (a headless Firefox takes no page from a second start), on a private
// bus, with a profile of its own that plays without a press and reaches nothing past
// this computer; the web player's pages it opens are loopback stand-ins that play a tone.

#include <filesystem>
#include <string>

namespace korvel::app::testing {

constexpr const char* kFirefox = "/usr/lib/firefox-esr/firefox-esr";

// `seconds` of a 440 Hz tone as a WAV file (16-bit mono, 48 kHz). Firefox's media keys
// leave out what lasts only a few seconds.
std::string tone(int seconds = 10);

// The web player's page of a song: `audio` ("../tone.wav" by default) playing, looped
// unless `ended` is given (then it runs as the page's script once the sound ends), the
// song named to the browser's media keys.
std::string songPage(const std::string& title, const std::string& audio = "../tone.wav", const std::string& ended = "");

// Firefox as the desktop's default browser for this process and what it starts (through
// GIO: XDG_DATA_HOME, XDG_CONFIG_HOME, HOME), with a profile in `dir`/"profile", on the
// bus at `bus` and the X server `display`.
void makeFirefoxTheDefault(const std::filesystem::path& dir, const std::string& display, const std::string& bus);

// Ends every Firefox started with the profile in `dir` (GIO started them, so they aren't
// this program's children: they are found by their command line).
void endFirefoxesOf(const std::filesystem::path& dir);

// Whether a name starting `prefix` is on the bus at `bus`, as the bus itself lists them.
bool namedOnBus(const std::string& bus, const std::string& prefix);

// Starts the user's own Firefox on that profile, showing nothing, as if from elsewhere.
void startFirefoxAsTheUserWould(const std::filesystem::path& dir);

}  // namespace korvel::app::testing
