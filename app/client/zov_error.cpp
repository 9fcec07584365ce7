/*
 * Turns a reply's status and body into the sentence to show. `reply` takes the body's own text
 * when `sentenceOf` accepts the body and a prepared fallback otherwise; the constructor then
 * settles what() from the two.
 */
#include "app/client/zov_error.h"

#include "base/json.h"

namespace korvel::app {
namespace {

// The daemon's error body: "error" text, required; "code" text or null, optional.
std::optional<std::string> sentenceOf(const std::string& body) {
    korvel::json::Value value;
    try {
        value = korvel::json::parse(body);
    } catch (const korvel::json::Error&) {
        return std::nullopt;
    }
    if (!value.is_object()) return std::nullopt;
    auto error = value.find("error");
    if (error == value.end() || !error->is_string()) return std::nullopt;
    auto code = value.find("code");
    // One wrong field refuses the whole body: {"error": "busy", "code": 5} gives the fallback
    // although its sentence is readable.
    if (code != value.end() && !code->is_string() && !code->is_null()) return std::nullopt;
    return error->get<std::string>();
}

}  // namespace

ZovError::ZovError(int status_, std::string message_, std::optional<std::string> body_,
                   std::optional<AppMessage> shown_)
    : status(status_), message(std::move(message_)), body(std::move(body_)), shown(std::move(shown_)) {
    // Reads the members, since the parameters have been moved from by now.
    description_ = shown ? shown->text : message;
}

ZovError ZovError::reply(int status, const std::string& body) {
    if (auto sentence = sentenceOf(body)) return ZovError(status, *sentence, body, std::nullopt);
    const AppMessage fallback = AppMessage::make(AppText::engineCouldNotDoThat);
    return ZovError(status, fallback.english, body, fallback);
}

}  // namespace korvel::app
