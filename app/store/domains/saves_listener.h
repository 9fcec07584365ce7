#pragma once
// `SavesListener`: what the draft sync announces of each save, for the merge of the daemon's
// state, which holds the presets: the presets only say what the daemon answered. Main thread
// only.

#include <cstdint>
#include <optional>

#include "app/wire/preset.h"

namespace korvel::app {

class SavesListener {
public:
    // A save's answer, as it comes and before it is taken up: what the daemon stored
    // (none: the save failed) and the revision it was stored at.
    virtual void saveAnswered(const std::optional<Preset>& stored, std::optional<std::int64_t> revision) = 0;

protected:
    ~SavesListener() = default;
};

}  // namespace korvel::app
