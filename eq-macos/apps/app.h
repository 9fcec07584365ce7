#pragma once
// Applications as the engine reports them to the daemon.

#include <string>

namespace korvel::engine::apps {

struct App {
    std::string id;
    std::string name;
    bool playing = false;
    bool call = false;
    bool regular = false;
    // False when the app plays and its per-app setting is not in effect.
    bool applied = true;
    friend bool operator==(const App&, const App&) = default;
};

}  // namespace korvel::engine::apps
