#pragma once
// `RestartNeeds`: the plugins whose change takes a restart of korvel to finish, as the
// restart banner names them. A hosted plugin joins the list when its listing says a newer
// version of it waits to be loaded (not one that was refused), and leaves it when a later
// listing says none waits any more. The list remembers the daemon it was asked on (the
// connection and the epoch of its sync snapshot) and empties when, on a later connection,
// the daemon's sync snapshot carries another epoch, or either epoch is unknown: korveld
// restarted, and loaded what waited. Main thread only.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/runtime/observed.h"
#include "app/wire/plugin_info.h"

namespace korvel::app {

class RestartNeeds {
public:
    // One run of the daemon as the store knows it.
    struct Engine {
        std::int64_t connection = 0;
        std::optional<std::string> epoch;  // of the daemon's sync snapshot, when known
    };

    // The plugin ids, in the order they came.
    Observed<std::vector<std::string>> list;

    // A hosted list read on `engine`.
    void follow(const std::vector<PluginInfo>& hosted, const Engine& engine);
    // A sync snapshot (none: one that did not read) came on `engine`; true when it told of
    // another run of the daemon and the list emptied.
    bool synced(const Engine& engine);

private:
    std::optional<Engine> askedOn_;
};

}  // namespace korvel::app
