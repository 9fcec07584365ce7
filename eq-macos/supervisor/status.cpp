#include "eq-macos/supervisor/status.h"

namespace korvel::engine {

const char* volume_read_text(VolumeRead volume_read) {
    switch (volume_read) {
    case VolumeRead::fresh: return "fresh";
    case VolumeRead::stale: return "stale";
    case VolumeRead::unread: break;
    }
    return "unread";
}

}  // namespace korvel::engine
