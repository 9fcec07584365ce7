/*
 * Answers headphone searches, correction imports and curve fits, each as a ladder that returns the
 * first refusal it meets. Search reads the query string, while import and fit read a JSON body. An
 * import ends in the daemon, which stores the correction as a preset; a fit gets a measured curve
 * from AutoEq and hands it to the plugin through fit_within, so it shares that function's
 * one-at-a-time rule with the room fit.
 */
#include "zov/routes/autoeq.h"

#include <algorithm>
#include <string>
#include <utility>

#include "zov/autoeq/autoeq.h"
#include "zov/autoeq/requests.h"
#include "zov/autoeq/text.h"
#include "zov/http/route_inputs.h"
#include "zov/routes/fit_call.h"

namespace zov {

namespace json = korvel::json;

namespace {

constexpr std::uint64_t kDefaultResults = 30;
constexpr std::uint64_t kMostResults = 100;
constexpr std::string_view kFitPlugin = "personal-autoeq";

}  // namespace

Routed get_autoeq_search(import::AutoEq& autoeq, const Call& call) {
    const std::string q = form_value(call.query, "q").value_or("");
    if (import::trim(q).empty()) return StatusText{400, "q must contain a headphone name"};
    auto limit = form_number(call.query, "limit");
    if (auto* refusal = std::get_if<StatusText>(&limit)) return *refusal;
    // A missing limit becomes 30, and one that is too large is cut down, not refused: limit=500
    // searches for 100.
    const std::uint64_t most =
        std::min(std::get<std::optional<std::uint64_t>>(limit).value_or(kDefaultResults), kMostResults);
    auto found = autoeq.search(q, most);
    // A failed search brings a sentence but no status, so the 502 is chosen here.
    if (auto* sentence = std::get_if<std::string>(&found)) return StatusText{502, std::move(*sentence)};
    return std::get<json::Value>(std::move(found));
}

Routed post_autoeq_import(Daemon& daemon, const Call& call) {
    auto body = parse<import::ImportRequest>(call.body, import::read_import_request);
    if (auto* refusal = std::get_if<StatusText>(&body)) return *refusal;
    auto imported = daemon.autoeq->import(std::get<import::ImportRequest>(body).path);
    if (auto* refusal = std::get_if<StatusText>(&imported)) return *refusal;
    auto& [entry, preset] = std::get<import::Imported>(imported);
    // Named after the index entry, never after what the request said.
    std::string description = "AutoEq correction for " + entry.name + ", measured by " + entry.source + ".";
    return daemon.import_preset(entry.name, std::move(preset), std::move(description));
}

Routed post_autoeq_fit(PluginService& plugins, import::AutoEq& autoeq, const Call& call) {
    auto body = parse<import::FitRequest>(call.body, import::read_fit_request);
    if (auto* refusal = std::get_if<StatusText>(&body)) return *refusal;
    const auto& request = std::get<import::FitRequest>(body);
    // Nothing is downloaded for a fit that no plugin can make.
    auto plugin = plugins.find(kFitPlugin);
    if (!std::holds_alternative<PluginHandle>(plugin)) return StatusText{404, "Personal AutoEq isn't installed"};
    auto curve = autoeq.measurement(request.path);
    if (auto* refusal = std::get_if<StatusText>(&curve)) return *refusal;
    // This reference points into the measurement that the shared pointer in `curve` owns, so
    // `curve` must outlive its use.
    const auto& measured = *std::get<std::shared_ptr<const import::Measurement>>(curve);
    auto answered = fit_within(std::get<PluginHandle>(plugin), import::fit_message(measured, request),
                               {"Personal AutoEq is still busy with an earlier fit: try again",
                                "Personal AutoEq took too long to fit the curve: try again"});
    if (auto* refusal = std::get_if<StatusText>(&answered)) return *refusal;
    // Failure has two layers: the StatusText above is the 503 of a busy or slow fit, while an
    // error in this Result is the plugin's own and reaches the client as a 400 with its text.
    auto& fitted = std::get<korvel_host::Result<json::Value>>(answered);
    if (!fitted) return StatusText{400, fitted.error};
    return std::move(*fitted.value);
}

}  // namespace zov
