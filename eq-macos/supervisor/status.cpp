#include "eq-macos/supervisor/status.h"

namespace korvel::engine {

const char* volume_read_text(std::uint8_t volume_read) {
    switch (volume_read) {
    case 0: return "fresh";
    case 1: return "stale";
    default: return "unread";
    }
}

}  // namespace korvel::engine
