#pragma once
// The inputs a room measurement may record from, as the audio server lists them: each
// with a uid of 1 to 1024 bytes (others are left out) and a name fit to show and to
// send, at most 128 characters (user-perceived), 256 code points and 512 bytes of
// UTF-8, cut between characters; an input without a name is "Computer input". Entries
// are never merged by name.

#include <string>
#include <vector>

#include "app/store/sources/measure_room_source.h"
#include "platform/audio/pipewire/microphone.h"

namespace korvel::app {

std::vector<Microphone> measurementInputs(const std::vector<audio::MicrophoneInfo>& sources);

// `name` cut to its first 128 characters, then to whole characters within 256 code
// points and 512 bytes.
std::string inputName(const std::string& name);

}  // namespace korvel::app
