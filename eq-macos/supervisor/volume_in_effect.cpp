/*
 * Decides which volume a status carries and logs changes of the output and of its readability.
 * Both steps compare the new observation with the previous status; the line writer also takes the
 * finished choice, so volume_in_effect has to run before it. Nothing is kept here between calls
 * apart from the log's rate limit.
 */
#include "eq-macos/supervisor/volume_in_effect.h"

#include "eq-macos/support/log.h"
#include "platform/audio/status_words.h"

namespace korvel::engine {

VolumeInEffect volume_in_effect(const Observation& observed, const Status& previous) {
    VolumeInEffect e;
    if (!observed.reading) return e;
    const auto& outcome = observed.reading->outcome;
    if (const Volume* v = std::get_if<Volume>(&outcome)) {
        e.volume = *v;
        e.volume_read = VolumeRead::fresh;
    } else if (std::holds_alternative<NoVolume>(outcome)) {
        e.volume_read = VolumeRead::fresh;
    } else if (previous.volume && observed.uid && previous.reading_uid == observed.uid) {
        // Reached only with a matching uid: after a switch to another output, a failed reading
        // leaves the volume empty instead of showing the former device's.
        e.volume = previous.volume;
        e.volume_read = VolumeRead::stale;
    }
    e.settable = e.volume && e.volume->settable;
    return e;
}

std::string failed_line(const char* operation, Transport transport, const volume::Failure& failure) {
    return std::string("korvel audio: ") + operation + " the " + transport_label(transport) + " output's " +
           failure.label + " (element " + std::to_string(failure.element) +
           ") failed: " + audio::status_words(failure.status);
}

void output_and_volume_lines(const Observation& observed, const Status& previous,
                             const VolumeInEffect& effect) {
    // An observation without a reading counts as no output here, even if it carries a uid.
    const std::optional<std::string> uid = observed.reading ? observed.uid : std::nullopt;
    const Transport kind = observed.reading ? observed.transport : Transport::Other;
    if (previous.reading_uid && !uid) {
        // due() is asked only once a line is called for, since a granted call uses up the key's
        // second. Both branches share the key, so a loss and a return within one second give one
        // line.
        if (log::due("output")) log::line("korvel audio: there is no output device");
    } else if (uid && previous.reading_uid != uid) {
        if (log::due("output")) log::line(std::string("korvel audio: the output changed; it is now: ") + transport_label(kind));
    }
    if (!observed.reading) return;
    const auto& outcome = observed.reading->outcome;
    if (const auto* f = std::get_if<volume::Failure>(&outcome)) {
        if (log::due("read"))
            log::line(failed_line("reading", kind, *f) + "; " +
                      (effect.volume_read == VolumeRead::stale ? "its last reading stays"
                                                                                          : "nothing known of it yet") +
                      ", read again in 2 s");
    } else if (std::holds_alternative<Volume>(outcome) && uid && previous.reading_uid == uid &&
               previous.volume_read != VolumeRead::fresh) {
        // The matching uid keeps this line away from the first reading of a new output. The key is
        // shared with the failure line, so a recovery within a second of that line goes unlogged.
        if (log::due("read")) log::line(std::string("korvel audio: the ") + transport_label(kind) + " output's volume reads again");
    }
}

}  // namespace korvel::engine
