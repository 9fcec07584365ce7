/*
 * Turns route results into JSON answers. A value or refusal becomes a status and body in
 * reply_body, then respond_json serialises it and consumes the request. The responders do not
 * consult the thread-local slots: respond_at takes its revision as an argument and passes no
 * replacement body.
 */
#include "zov/reply.h"

#include <utility>

namespace zov {

namespace json = korvel::json;

thread_local std::optional<std::uint64_t> REPLY_REVISION;
thread_local std::optional<json::Value> REPLY_BODY;
thread_local bool FROM_PHONE = false;

void reply_revision(std::uint64_t revision) {
    // After 7 is recorded, a call with 9 leaves 7. The slot must be emptied between requests, or a
    // thread's next answer keeps the old revision.
    if (!REPLY_REVISION) REPLY_REVISION = revision;
}

Refusal coded(std::uint16_t status, std::string_view code, std::string message, const json::Value& extra) {
    json::Value body{{"error", message}, {"code", std::string(code)}};
    if (extra.is_object()) {
        // A member "error" in `extra` changes the body only; the returned refusal keeps `message`.
        for (const auto& [key, value] : extra.items()) body[key] = value;
    }
    // Unlike the revision, the latest coded error wins here.
    REPLY_BODY = std::move(body);
    return Refusal{status, std::move(message)};
}

StatusBody reply_body(Routed routed, std::optional<json::Value> replacement) {
    // A success ignores `replacement`, so a body left by an error that the route recovered from is
    // not sent.
    if (auto* value = std::get_if<json::Value>(&routed)) return {200, std::move(*value)};
    auto& refusal = std::get<Refusal>(routed);
    if (replacement) return {refusal.status, std::move(*replacement)};
    return {refusal.status, json::Value{{"error", refusal.message}}};
}

void respond_json(request::Request request, std::uint16_t status, json::Value body,
                  std::optional<std::uint64_t> revision) {
    json::sort_keys(body);
    request::Reply reply;
    reply.status = status;
    reply.headers.push_back({"Content-Type", "application/json"});
    if (revision) reply.headers.push_back({"Korvel-Revision", std::to_string(*revision)});
    reply.body = json::write(body);
    std::move(request).respond(std::move(reply));
}

void respond_at(request::Request request, std::optional<std::uint64_t> revision, Routed routed) {
    auto [status, body] = reply_body(std::move(routed), std::nullopt);
    respond_json(std::move(request), status, std::move(body), revision);
}

void respond(request::Request request, Routed routed) {
    respond_at(std::move(request), std::nullopt, std::move(routed));
}

// No refusal means success here, the reverse of an optional result.
void respond_empty(request::Request request, std::optional<Refusal> refusal) {
    if (refusal) {
        respond_json(std::move(request), refusal->status, json::Value{{"error", refusal->message}}, std::nullopt);
        return;
    }
    request::Reply reply;
    reply.status = 204;
    std::move(request).respond(std::move(reply));
}

std::variant<json::Value, Refusal> parse_json(std::string_view body) {
    try {
        return json::parse(body);
    } catch (const json::Error& e) {
        return Refusal{400, std::string("invalid JSON: ") + e.what()};
    }
}

}  // namespace zov
