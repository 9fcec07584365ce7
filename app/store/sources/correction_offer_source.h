#pragma once
// `CorrectionOfferView`: the panel's offer to make the headphone correction on screen the
// current output's own: the preset to offer now (the output has no correction and this one
// was not offered there yet; none otherwise), and the note that it was offered there (taken
// or turned down), after which it is not offered again. Answered by the store; held through
// `HeldView`. Reads are observed. Main thread only.

#include <optional>
#include <string>

#include "app/wire/output_profile.h"
#include "app/wire/preset.h"

namespace korvel::app {

class CorrectionOfferView {
public:
    virtual std::optional<Preset> correctionOffer() = 0;
    virtual void offered(const std::string& presetID, const OutputProfile& on) = 0;

protected:
    ~CorrectionOfferView() = default;
};

}  // namespace korvel::app
