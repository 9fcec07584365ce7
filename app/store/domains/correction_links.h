#pragma once
// `CorrectionLinks`: what ties presets to the outputs they correct beyond the daemon's own
// record: the output whose correction the user last edited (the tips read it), and the
// correction the response curves were last fetched for (a new one fetches them again).
// Main thread only.

#include <optional>
#include <string>
#include <utility>

#include "app/runtime/observed.h"
#include "app/wire/preset.h"

namespace korvel::app {

class CorrectionLinks {
public:
    // The output whose correction the user last edited; the user edited the bands of the
    // correction of the output `uid`.
    const Observed<std::optional<std::string>>& editedOn() const { return editedOn_; }
    void edited(const std::string& uid) {
        if (editedOn_.peek() != uid) editedOn_.set(uid);
    }
    // The correction the response curves were last fetched for.
    const Observed<std::optional<Preset>>& fetched() const { return fetched_; }
    void fetchedFor(std::optional<Preset> correction) { fetched_.set(std::move(correction)); }

private:
    Observed<std::optional<std::string>> editedOn_;
    Observed<std::optional<Preset>> fetched_;
};

}  // namespace korvel::app
