/*
 * Composes and recognises the description that ties an imported preset to its search hit, and puts
 * a fitted curve into a draft preset.
 */
#include "app/wire/headphone.h"

#include "app/json/coding.h"
#include "app/wire/hashing.h"

namespace korvel::app {

std::string Headphone::importDescription() const {
    // Name "A" and source "B" give "AutoEq correction for A, measured by B."; isAutoEqCorrection
    // tests for the same start.
    return std::string(autoEqDescriptionStart) + name + ", measured by " + source + ".";
}

bool isAutoEqCorrection(const Preset& preset) {
    return preset.description && preset.description->starts_with(autoEqDescriptionStart);
}

Preset applyFit(Preset draft, const FittedCurve& curve) {
    draft.global = curve.global;
    draft.bands = curve.bands;
    draft.autoPreamp = true;
    return draft;
}

}  // namespace korvel::app

std::size_t std::hash<korvel::app::Headphone>::operator()(const korvel::app::Headphone& h) const {
    // Covers the members that equality compares, so equal hits hash alike.
    return korvel::app::wire::Hasher().add(h.name).add(h.source).add(h.path).value();
}

namespace korvel::app::json {

template struct RecordCoding<Headphone>;
template struct RecordCoding<AutoEqFit>;
template struct RecordCoding<FittedCurve>;

}  // namespace korvel::app::json
