/*
 * Answers a tap's property reads from values the caller passes in, keeping no state; an unknown
 * selector leaves `out` untouched.
 */
#include "platform/audio/tap_properties.h"

namespace korvel::audio {

Status read_tap_property(Selector selector, const TapDescriptionRef& description, const std::string& uuid,
                         double rate_hz, Value& out) {
    switch (selector) {
    case Selector::tap_description: out = description; return status::ok;
    case Selector::tap_uid: out = uuid; return status::ok;
    // The one case that dereferences `description`, so it must not be null here.
    case Selector::name: out = description->name; return status::ok;
    case Selector::tap_format: out = StreamFormat{rate_hz, 2}; return status::ok;
    default: return status::unknown_property;
    }
}

}  // namespace korvel::audio
