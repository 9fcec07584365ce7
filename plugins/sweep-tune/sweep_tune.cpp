/*
 * Answers a drafting request by reading the draft, the limits and the command, passing them to
 * apply, and writing the new draft as a single action. Nothing is kept between calls: the draft
 * comes in with each request and leaves with the reply. Refusals and JSON errors both end as error
 * answers.
 */
#include "plugins/sweep-tune/sweep_tune.h"

#include <cmath>

#include "base/json.h"
#include "plugins/sweep-tune/drafting.h"

namespace korvel_sweep_tune {

namespace json = korvel::json;

korvel_plugin::Answer SweepTune::handle(std::string_view text) {
    using korvel_plugin::Answer;
    json::Value request;
    try {
        request = json::parse(text);
    } catch (const json::Error& e) {
        return Answer::error(std::string("the request doesn't read: ") + e.what());
    }
    const json::Value* type = request.is_object() ? json::find(request, "type") : nullptr;
    if (type == nullptr || *type != "sweep_tune") return Answer::reply("{}");
    // One handler covers reading the draft, reading the limits and applying the command, since all
    // of them throw the same error type.
    try {
        const Draft draft = read_draft(json::need(request, "draft"));
        Limits limits;
        limits.base_bands = static_cast<std::size_t>(json::to_u64(json::need(request, "base_bands"), "base_bands"));
        limits.max_hz = json::to_f64(json::need(request, "max_hz"), "max_hz");
        // Above 20 Hz is needed because drafts start at that frequency: a lower maximum would
        // leave no valid range for any command.
        if (!std::isfinite(limits.max_hz) || limits.max_hz <= 20.0) return Answer::error("max_hz must lie above 20 Hz");
        auto drafted = apply(draft, json::need(request, "command"), limits);
        if (auto* refusal = std::get_if<std::string>(&drafted)) return Answer::error(*refusal);
        const Drafted& out = std::get<Drafted>(drafted);
        return Answer::reply(json::write(json::Value{{"actions", json::Value::array({draft_action(out.draft, out.merge)})}}));
    } catch (const json::Error& e) {
        return Answer::error(e.what());
    }
}

}  // namespace korvel_sweep_tune
