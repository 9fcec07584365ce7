/*
 * Parses a message, hands a "fit" request through read_fit to fit, and writes the resulting bands
 * out as JSON. Text that doesn't parse and refused requests become error answers, while JSON of
 * another shape or type gets an empty object.
 */
#include "plugins/personal-autoeq/personal_autoeq.h"

#include "base/json.h"
#include "plugins/personal-autoeq/fit_request.h"

namespace korvel_personal_autoeq {

namespace json = korvel::json;

korvel_plugin::Answer PersonalAutoEq::handle(std::string_view text) {
    using korvel_plugin::Answer;
    json::Value message;
    try {
        message = json::parse(text);
    } catch (const json::Error& e) {
        return Answer::error(std::string("the request doesn't read: ") + e.what());
    }
    // A message that isn't an object counts as one without a type, so an array or a number is
    // answered with {} rather than an error.
    const json::Value* type = message.is_object() ? json::find(message, "type") : nullptr;
    if (type == nullptr || *type != "fit") return Answer::reply("{}");
    auto read = read_fit(message);
    if (auto* refusal = std::get_if<std::string>(&read)) return Answer::error(*refusal);
    const FitRequest& request = std::get<FitRequest>(read);
    const Fitted fitted = fit(request.curve, request.bands);
    json::Value bands = json::Value::array();
    for (const korvel::eq::Band& band : fitted.bands) bands.push_back(korvel::eq::band_to_json(band));
    return Answer::reply(json::write(json::Value{{"bands", std::move(bands)}, {"global", 0.0}}));
}

}  // namespace korvel_personal_autoeq
