#pragma once
// Headphone corrections from the AutoEq results, through the daemon: a search hit
// (GET /autoeq/search), the fit request (POST /autoeq/fit) and its fitted curve.

#include <string>
#include <vector>

#include "app/json/keys.h"
#include "app/wire/preset.h"

namespace korvel::app {

// One hit of the daemon's AutoEq index search. Lists tell hits apart by `path`.
struct Headphone {
    std::string name;
    std::string source;  // who measured it
    std::string path;    // the index's path: the key for import and fit

    const std::string& id() const { return path; }
    // The description the daemon gives the preset it imports from this hit; the
    // application finds the new preset by it.
    std::string importDescription() const;
    bool operator==(const Headphone&) const = default;
};

// Every preset whose description begins so is an AutoEq headphone correction.
inline constexpr std::string_view autoEqDescriptionStart = "AutoEq correction for ";
bool isAutoEqCorrection(const Preset& preset);

// The body of POST /autoeq/fit; every member is always sent.
struct AutoEqFit {
    std::string path;
    double bass = 0;  // 0 leaves the correction's bass as it is
    double tilt = 0;  // dB per octave, positive is brighter
};

// The reply of POST /autoeq/fit.
struct FittedCurve {
    double global = 0;
    std::vector<Band> bands;
    bool operator==(const FittedCurve&) const = default;
};

// The draft with the curve in it: its preamp and bands replaced, auto preamp on.
Preset applyFit(Preset draft, const FittedCurve& curve);

}  // namespace korvel::app

template <>
struct std::hash<korvel::app::Headphone> {
    std::size_t operator()(const korvel::app::Headphone& h) const;
};

namespace korvel::app::json {

KORVEL_APP_KEYS(Headphone, key("name", &T::name), key("source", &T::source), key("path", &T::path));
KORVEL_APP_KEYS(AutoEqFit, key("path", &T::path), key("bass", &T::bass), key("tilt", &T::tilt));
KORVEL_APP_KEYS(FittedCurve, key("global", &T::global), key("bands", &T::bands));

// Their readers and writers are compiled once, in headphone.cpp.
extern template struct RecordCoding<Headphone>;
extern template struct RecordCoding<AutoEqFit>;
extern template struct RecordCoding<FittedCurve>;

}  // namespace korvel::app::json
