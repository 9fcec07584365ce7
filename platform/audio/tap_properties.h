#pragma once
// What a process tap answers when its properties are read, alike on every server: its
// description, its UUID, its name and the format it hands on (stereo, at the rate of
// the graph or aggregate it records in).

#include <string>

#include "platform/audio/types.h"

namespace korvel::audio {

Status read_tap_property(Selector selector, const TapDescriptionRef& description, const std::string& uuid,
                         double rate_hz, Value& out);

}  // namespace korvel::audio
