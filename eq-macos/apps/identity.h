#pragma once
// Who a process object of the audio server belongs to: the application bundle that
// is responsible for it (a browser for its web-content helpers), its own bundle, the
// system sounds, or a bare bundle id. Worked out once per process object.
//
// Threads: the supervisor thread (any thread but the IO thread may call these).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/audio/server.h"

namespace korvel::engine::apps {

inline constexpr std::string_view kSystemId = "system";
inline constexpr std::string_view kSystemName = "System sounds";
// The menu-bar application is never an app of its own.
inline constexpr std::string_view kMenuBarId = "com.korvel.menubar";

struct Ident {
    std::string id;    // a bundle id, or "system"
    std::string name;  // shown to the user
    bool regular = false;  // an ordinary application, not an agent or background-only
    friend bool operator==(const Ident&, const Ident&) = default;
};

struct Bundle {
    std::string path;  // ends in ".app"
    std::string id;
    std::string name;
    bool regular = true;
};

// The text without leading and trailing white space (the Unicode White_Space
// property) and bidirectional marks; what lies between stays.
std::string plain(std::string_view text);
// The outermost application bundle an executable lies in, read through the platform;
// none without one, when it does not open or has no identifier.
std::optional<Bundle> bundle(audio::Server& server, const std::string& executable_path);
// The executable path of a process, decoded as UTF-8 (bad bytes read as U+FFFD).
std::optional<std::string> path_of(audio::Server& server, std::int32_t pid);
// The process responsible for `pid`; none when the platform cannot tell, which is
// said once in the log ("no responsible pids").
std::optional<std::int32_t> responsible(audio::Server& server, std::int32_t pid);
// Who the process object belongs to; none for the daemon itself, the menu-bar
// application and what cannot be named.
std::optional<Ident> identify(audio::Server& server, audio::ObjectId process);

// The text with control characters written as \u00XX, for log lines that embed
// bundle ids or app names.
std::string printable(std::string_view text);

}  // namespace korvel::engine::apps
