#pragma once
// The reply of GET /response as the store reads it: the plugin stages' curves and the
// preview of a Sweep Tune draft.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/json/keys.h"

namespace korvel::app {

// One plugin stage's level change over the reply's frequencies.
struct PluginCurve {
    std::string id;
    std::vector<double> db;
    std::optional<std::vector<double>> right;  // the right channel's, when it differs
    bool operator==(const PluginCurve&) const = default;
};

// The response of the Sweep Tune draft that the daemon previews.
struct ResponsePreview {
    std::string label;
    std::int64_t session = 0;
    std::int64_t draftRevision = 0;
    std::vector<std::vector<double>> channels;
    bool operator==(const ResponsePreview&) const = default;
};

// The output's correction preset as the daemon computed it, one curve per channel.
struct ResponseCorrection {
    std::string preset;
    std::vector<std::vector<double>> channels;
};

struct ResponseCurve {
    std::vector<double> frequencies;
    std::optional<ResponseCorrection> correction;
    std::optional<std::vector<PluginCurve>> plugins;
    std::optional<ResponsePreview> preview;
};

// The points of the response grid the graph draws.
inline constexpr int responsePoints = 240;

}  // namespace korvel::app

namespace korvel::app::json {

KORVEL_APP_KEYS(PluginCurve, key("id", &T::id), key("db", &T::db), key("right", &T::right));
KORVEL_APP_KEYS(ResponsePreview,
    key("label", &T::label), key("session", &T::session), key("draft_revision", &T::draftRevision),
    key("channels", &T::channels));
KORVEL_APP_KEYS(ResponseCorrection, key("preset", &T::preset), key("channels", &T::channels));
KORVEL_APP_KEYS(ResponseCurve,
    key("frequencies", &T::frequencies), key("correction", &T::correction), key("plugins", &T::plugins),
    key("preview", &T::preview));

// Their readers and writers are compiled once, in response_curves.cpp.
extern template struct RecordCoding<PluginCurve>;
extern template struct RecordCoding<ResponsePreview>;
extern template struct RecordCoding<ResponseCorrection>;
extern template struct RecordCoding<ResponseCurve>;

}  // namespace korvel::app::json
