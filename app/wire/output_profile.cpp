/*
 * Decides what is shown for an output, a correction offer or the volume switch, and writes an
 * output change as JSON. offers looks pairs up by offerKey, so whoever records an offer must build
 * its key the same way.
 */
#include "app/wire/output_profile.h"

#include "app/json/coding.h"
#include "app/wire/headphone.h"

namespace korvel::app {

std::string offerKey(const std::string& outputUid, const std::string& presetId) {
    return outputUid + "\n" + presetId;
}

bool OutputProfile::offers(const Preset* preset, const std::set<std::string>& offered) const {
    return preset && !correction && isAutoEqCorrection(*preset) && !offered.contains(offerKey(uid, preset->id));
}

std::optional<GainMovingToggle> OutputProfile::gainMovingToggle(const std::optional<Volume>& reading) const {
    if (!gainMoving) return std::nullopt;
    // A reading without a device or settable flag, or one for another output, gives no switch
    // rather than a wrong reason.
    if (!reading || !reading->settable || !reading->device || *reading->device != uid) return std::nullopt;
    std::string reason;
    // The order matters: the daemon's own reason wins, then software volume, and only then does a
    // settable volume make the switch usable.
    if (gainMovingIneligible)
        reason = *gainMovingIneligible;
    else if (reading->software)
        reason = "it plays at korvel's volume, not the device's own";
    else if (*reading->settable)
        return GainMovingToggle{*gainMoving, std::nullopt};
    else
        reason = "its volume can't be set from this computer";
    // The switch shows as off here even when gainMoving is true.
    return GainMovingToggle{false, "Not available on " + name.value_or("This output") + ": " + reason + "."};
}

}  // namespace korvel::app

namespace korvel::app::json {

Value Coding<OutputRequest>::write(const OutputRequest& r, const Path& path) {
    Value out = Value::object();
    // Only the member named by change is written; the others are ignored even if set.
    switch (r.change) {
    case OutputRequest::Case::kind: out["kind"] = json::write(r.kind, path.member("kind")); break;
    case OutputRequest::Case::correction: out["correction"] = json::write(r.correction, path); break;
    case OutputRequest::Case::gainMoving: out["gain_moving"] = r.gainMoving; break;
    }
    return out;
}

template struct RecordCoding<OutputProfile>;
template struct RecordCoding<Outputs>;

}  // namespace korvel::app::json
