/*
 * Checks the selector, then the probe, then the qualifier's type, and only then calls the matching
 * lookup in `to`.
 */
#include "platform/audio/translations.h"

namespace korvel::audio {

Status read_translation(Selector selector, const Value* qualifier, bool probe, const Translations& to, Value& out) {
    if (selector != Selector::translate_pid_to_process && selector != Selector::translate_uid_to_device)
        return status::unknown_property;
    // Comes before the qualifier check so that a probe succeeds without one; `out` stays unset.
    if (probe) return status::ok;
    if (selector == Selector::translate_pid_to_process) {
        // The stored type must match exactly: a pid held as uint32 gets `param`.
        const auto* pid = qualifier ? std::get_if<std::int32_t>(qualifier) : nullptr;
        if (!pid) return status::param;
        out = std::uint32_t{to.process_of(*pid)};
    } else {
        const auto* uid = qualifier ? std::get_if<std::string>(qualifier) : nullptr;
        if (!uid) return status::param;
        out = std::uint32_t{to.device_of(*uid)};
    }
    return status::ok;
}

}  // namespace korvel::audio
