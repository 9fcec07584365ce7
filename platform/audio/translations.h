#pragma once
// The system object's translations, alike on every server: a process id to its process
// object, a device UID to its device (no_object when there is none), each read with its
// qualifier. A probe (`has`) needs none.

#include <functional>
#include <string>

#include "platform/audio/types.h"

namespace korvel::audio {

struct Translations {
    std::function<ObjectId(std::int32_t pid)> process_of;
    std::function<ObjectId(const std::string& uid)> device_of;
};

// unknown_property for any other selector.
Status read_translation(Selector selector, const Value* qualifier, bool probe, const Translations& to, Value& out);

}  // namespace korvel::audio
