#pragma once
// Who a process object of the audio server belongs to: the application bundle that
// is responsible for it (a browser for its web-content helpers), its own bundle, the
// system sounds, or a bare bundle id; on a server that records the applications of
// its clients (PipeWire), the app those records and the desktop's entries name.
// Worked out once per process object.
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
// The menu-bar application is never an app of its own: its bundle id, and its
// desktop entry's id.
inline constexpr std::string_view kMenuBarId = "com.korvel.menubar";
inline constexpr std::string_view kTrayAppId = "korvel";
// Media roles of streams that are the desktop's own sounds (compared ignoring case).
inline constexpr std::string_view kEventRoles[] = {"notification", "event"};

// Whether a text may be an app id: 1 to 255 bytes of ASCII letters, digits, '-', '_'
// and '.', with no empty part between dots (so no leading or trailing dot, no ".."):
// safe as a path segment and a store key. Every bundle id is one, and so is every
// desktop entry's file id that a desktop names an app by.
bool well_formed(std::string_view id);
// An app id made of a program's name: each other byte becomes '-', leading and
// repeated dots are dropped, cut to 255 bytes; empty when nothing is left.
std::string id_from_name(std::string_view name);

struct Ident {
    std::string id;    // a bundle id, or "system"
    std::string name;  // shown to the user
    bool regular = false;  // an ordinary application, not an agent or background-only
    // Where the id is only the client's word for itself (application.id): the program
    // the system says the process runs ("" when it cannot tell), and the id and name the
    // process has without that word. A claimed id is its own only while no other program holds
    // it (`Tracker::groups`).
    bool claimed = false;
    std::string program{};
    std::string own_id{}, own_name{};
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
// Who the application the server records belongs to. The id: the sandbox's app id (as
// the server or the system tells it), else application.id (each when well formed; a
// claim, and never "system" or korvel's own ids), else the file id of the desktop entry
// that runs its binary, else the binary's name (or application.name). The name: the
// entry's, else application.name, else the id. It is the system sounds when every
// playback stream it has is a notification or event, or its entry is not shown in
// menus; none for the menu-bar application.
std::optional<Ident> identify(const audio::AppProperties& app);

// The text with control characters written as \u00XX, for log lines that embed
// bundle ids or app names.
std::string printable(std::string_view text);

}  // namespace korvel::engine::apps
