#pragma once
// `ToneSource`: the tone card's access to the store's tone settings, made afresh each time
// the card is drawn: the settings it was made with, the store's settings now, the edits and
// the starting points it sends, which members the installed tone plugin knows, and the
// settings as the user left them after editing a starting point. Main thread only; once the
// store is gone every read answers nothing and every command does nothing.

#include <cstdint>
#include <functional>
#include <optional>

#include "app/wire/tone.h"

namespace korvel::app {

struct ToneSource {
    ToneSettings tone;
    std::function<std::optional<ToneSettings>()> now;
    std::function<void(const std::function<void(ToneSettings&)>&)> change;
    std::function<void(const TonePreset&)> choose;
    std::function<bool(ToneSettings::Field)> knows;
    bool hasPivot = false;  // the installed tone plugin turns the tilt about a pivot (1.2.0 on)
    std::function<std::optional<ToneSettings>()> edited;
    std::int64_t replaced = 0;  // how often a starting point replaced the settings
};

}  // namespace korvel::app
