#pragma once
// Who may do what over the phone remote: the request guard every phone request passes,
// the public files of the phone page, the routes members and guests may use, the stop
// commands, and the events each of them hears.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "zov/remote/settings.h"
#include "zov/http/request.h"

namespace zov::remote {

// A status and a sentence.
struct Refusal {
    std::uint16_t status;
    std::string sentence;
};

// Host present; an Origin, when there is one, equal to the page's own origin (and
// required for anything but GET); a JSON Content-Type on a POST from the page.
std::optional<Refusal> remote_guard(const request::Request& request);

// A companion file of the phone page, by its exact normalised path. The modules of the
// page's script are `fresh`: read beside the page for every request and kept out of
// caches as the page is, so that a page never runs a module older than another.
struct PublicFile {
    std::string_view file;
    std::string_view content_type;
    bool fresh = false;
};
std::optional<PublicFile> public_file(std::string_view path);
// The paths of the page's script and of each module it imports, all of them `fresh`:
// served on both interfaces.
inline constexpr std::array<std::string_view, 7> kPageScripts = {
    "/remote.js",         "/remote-kit.js",   "/remote-phone.js", "/remote-sound.js",
    "/remote-playing.js", "/remote-music.js", "/remote-tune.js",
};

// Where a phone's own streaming sign-in comes back to: "/remote/<service>/callback" for a
// service phones sign in to, by its exact normalised path. The browser returns there from
// the service's page without the remote cookie (it is kept from other sites' requests),
// so it is served the phone page itself, which finishes the sign-in with its cookie.
bool sign_in_return(std::string_view path);
// The longest such return, path and query together: the service's state and code fit.
inline constexpr std::size_t kSignInReturnLimit = 4096;

// The caller classes the gate admits with; the listener picks body limits by them.
enum class AccessClass : std::uint8_t { Music = 0, MusicControls = 1, Full = 2, Open = 3, Member = 4 };
AccessClass access_class(Level level);

// The routes a member phone may use (method, normalised path).
bool allowed(std::string_view method, std::string_view path);
// The routes a guest at that level may use.
bool guest_allowed(Level level, std::string_view method, std::string_view path);
// Whether the path, without its leading and trailing "/", is "sweep-tune/stop".
bool sweep_tune_stop(std::string_view path);
// A stop command (POST to the room measurement's or Sweep Tune's stop, leading and
// trailing "/" aside): it never waits on its body, and a member's has a lane of its own.
bool stop_route(std::string_view method, std::string_view target);
// Whether a guest at that level hears an event frame.
bool guest_event(Level level, std::string_view frame);
// Whether a phone hears an event frame: never the application's own events; a member
// (no level) every other; a guest as `guest_event` says.
bool phone_hears(std::optional<Level> guest_level, std::string_view frame);

}  // namespace zov::remote
