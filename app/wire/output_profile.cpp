#include "app/wire/output_profile.h"

#include "app/wire/headphone.h"

namespace korvel::app {

std::string offerKey(const std::string& outputUid, const std::string& presetId) {
    return outputUid + "\n" + presetId;
}

bool OutputProfile::offers(const Preset* preset, const std::set<std::string>& offered) const {
    return preset && !correction && isAutoEqCorrection(*preset) && !offered.contains(offerKey(uid, preset->id));
}

}  // namespace korvel::app
