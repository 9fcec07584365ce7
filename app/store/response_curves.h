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

template <>
struct KeyTable<PluginCurve> {
    static constexpr auto keys =
        std::tuple{key("id", &PluginCurve::id), key("db", &PluginCurve::db), key("right", &PluginCurve::right)};
};
template <>
struct KeyTable<ResponsePreview> {
    static constexpr auto keys =
        std::tuple{key("label", &ResponsePreview::label), key("session", &ResponsePreview::session),
                   key("draft_revision", &ResponsePreview::draftRevision),
                   key("channels", &ResponsePreview::channels)};
};
template <>
struct KeyTable<ResponseCorrection> {
    static constexpr auto keys =
        std::tuple{key("preset", &ResponseCorrection::preset), key("channels", &ResponseCorrection::channels)};
};
template <>
struct KeyTable<ResponseCurve> {
    static constexpr auto keys =
        std::tuple{key("frequencies", &ResponseCurve::frequencies), key("correction", &ResponseCurve::correction),
                   key("plugins", &ResponseCurve::plugins), key("preview", &ResponseCurve::preview)};
};

// Their readers and writers are compiled once, in response_curves.cpp.
extern template struct RecordCoding<PluginCurve>;
extern template struct RecordCoding<ResponsePreview>;
extern template struct RecordCoding<ResponseCorrection>;
extern template struct RecordCoding<ResponseCurve>;

}  // namespace korvel::app::json
