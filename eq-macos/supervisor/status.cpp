/*
 * Names the state of a volume reading, falling back to "unread" for unlisted values.
 */
#include "eq-macos/supervisor/status.h"

namespace korvel::engine {

const char* volume_read_text(VolumeRead volume_read) {
    const std::string_view name = json::enum_name(volume_read);
    return name.empty() ? "unread" : name.data();
}

}  // namespace korvel::engine
