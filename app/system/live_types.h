#pragma once
// The records that cross the effects boundary: what the music player, the link pages and
// the process and login calls answer. The boundary passes them through unchanged; the
// components that use them own their meaning.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/wire/browse.h"
#include "app/wire/player_commands.h"
#include "app/wire/streaming_search.h"

namespace korvel::app {

// The music library's authorisation.
enum class MusicAccess { notDetermined, denied, restricted, authorized };

// The music player's state.
enum class MusicState { playing, paused, stopped, notRunning };

// The kind of a linked catalogue item.
enum class MusicLinkKind { song, album, artist, playlist };

// What a helper program said: its exit status and its one line of output.
struct HelperRun {
    std::int32_t status = -1;
    std::string line;
    bool operator==(const HelperRun&) const = default;
};

struct CatalogSongs {
    std::string storefront;
    std::set<std::string> found;
    // Of those found, the catalogue's record where it sent one (a song's title, artist and
    // length, to know it by in a player that shows no address).
    std::map<std::string, BrowseItem> songs;
    bool operator==(const CatalogSongs&) const = default;
};

// A page fetched for a link: its status, the URL it was finally read from, its text.
struct FetchedPage {
    int status = 0;
    std::string url;
    std::string body;
    bool operator==(const FetchedPage&) const = default;
};

// The registration state of a background service or of the login item.
enum class ServiceStatus { notRegistered, enabled, requiresApproval, notFound };

// The answer of a process look: the full path of its executable while it runs.
struct ProcessLook {
    enum class Kind { running, gone, unknown };
    Kind kind = Kind::unknown;
    std::string executable;  // with `running`
    static ProcessLook running(std::string path) { return {Kind::running, std::move(path)}; }
    static ProcessLook gone() { return {Kind::gone, {}}; }
    static ProcessLook unknown() { return {Kind::unknown, {}}; }
    bool operator==(const ProcessLook&) const = default;
};

class ChildProcess;

// A child process the application started: its id and, for a live child, its handle.
struct StartedChild {
    int pid = 0;
    std::shared_ptr<ChildProcess> process;
    bool operator==(const StartedChild&) const = default;
};

// The volume keys' event tap: the callback has the platform's form (proxy, event type,
// event, context) and may hand the event on; a tap is an opaque port.
using EventTapCallback = void* (*)(void* proxy, std::uint32_t type, void* event, void* context);
using EventTapPort = std::shared_ptr<void>;

}  // namespace korvel::app
