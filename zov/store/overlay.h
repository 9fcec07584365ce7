#pragma once
// The per-track preset overlay: a preset that plays in place of the selection while
// the track, album or artist it was chosen for plays.

#include <string>

namespace zov::identity {

struct Overlay {
    std::string preset;  // the id of the preset that plays
    std::string key;     // the identity key it was chosen for
    std::string scope;   // "track", "album" or "artist"
    bool by_name = false;
    std::string plugin;  // the plugin that put it in place; not written to JSON
};

}  // namespace zov::identity
