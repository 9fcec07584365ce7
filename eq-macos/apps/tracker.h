#pragma once
// The engine's own table of the audio server's process objects: which app each
// belongs to (worked out again only when what the server tells of it changes), and whether it plays and records. Grouped per app,
// it feeds both the app list the daemon shows and the per-app taps.
//
// Threads: the supervisor thread (or the thread that stops the handle), under the
// supervisor state's `tracker` lock. The per-process listeners it adds only send a
// message, on the server's notification thread.

#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "eq-macos/apps/app.h"
#include "eq-macos/apps/identity.h"
#include "platform/audio/clock.h"
#include "platform/audio/server.h"

namespace korvel::engine::apps {

struct Process {
    std::optional<Ident> ident;  // none: never shown as an app (kept, so not examined again)
    // What the server told of its application when `ident` was worked out, none where
    // the server tells nothing. A client's properties, and the names its streams give,
    // can come after its process was first seen: it is worked out again when they change.
    std::optional<audio::AppProperties> told;
    // Creation, then every scan that finds it playing or sees its playing flag
    // change: for a silent process, the moment it stopped.
    audio::Instant seen{};
    bool playing = false;  // runs audio output
    bool call = false;     // runs audio input while it plays
};

// One app: its process objects (ascending) and what any of them does.
struct Group {
    std::string name;
    std::vector<audio::ObjectId> objects;
    std::optional<audio::Instant> seen;  // the latest of its processes'
    bool regular = false;
    bool playing = false;
    bool call = false;
};
// Keyed by app id, in byte order.
using Groups = std::map<std::string, Group>;

class Tracker {
public:
    // The per-process listeners: `listener` with `client` (the supervisor's message
    // sender), on the running and device-list properties of each named process.
    struct Listening {
        audio::Listener listener = nullptr;
        void* client = nullptr;
    };

    // Brings the table up to date with the server's process list. False, with the
    // table unchanged and a log line, when the list cannot be read.
    bool scan(audio::Server& server, Listening listening);
    // Removes the listeners of every named process and empties the table.
    void forget(audio::Server& server, Listening listening);
    // The processes grouped by app id.
    Groups groups() const;
    const std::unordered_map<audio::ObjectId, Process>& processes() const { return processes_; }

private:
    // Drops every process that `ids` no longer lists, removing its listeners first.
    void update(audio::Server& server, const std::vector<audio::ObjectId>& ids, Listening listening);

    std::unordered_map<audio::ObjectId, Process> processes_;
};

// Whether any app plays.
bool any_playing(const Groups& groups);

// The apps in display order: playing apps first, then by name (byte order), ties in
// app-id order. A playing app among `not_applied` is marked not applied.
std::vector<App> list(const Groups& groups, const std::vector<std::string>& not_applied);

// `["a", "b"]`: the ids in double quotes, a quote or backslash escaped, control
// characters written as \u00XX, for log lines.
std::string quoted_ids(const std::vector<std::string>& ids);

}  // namespace korvel::engine::apps
