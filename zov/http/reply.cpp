/*
 * Turns what a route returned into the HTTP answer. reply_body picks the status and body, and
 * respond_json and respond_text then share respond_written, which sets the headers and consumes
 * the request. coded works beside this path: it leaves a fuller error body in this thread's slot,
 * and that body is sent when the caller takes it out and hands it to reply_body as the
 * replacement.
 */
#include "zov/http/reply.h"

#include <utility>

namespace zov {

namespace json = korvel::json;

// Read by Router::handle, which refuses local-only paths while it is true.
constinit thread_local bool FROM_PHONE = false;

StatusText coded(std::uint16_t status, std::string_view code, std::string message, const json::Value& extra) {
    json::Value body{{"error", message}, {"code", std::string(code)}};
    if (extra.is_object()) {
        // Runs after the two standard members are set, so an extra "code" replaces the one passed
        // in. The returned refusal keeps the plain message either way.
        for (const auto& [key, value] : extra.items()) body[key] = value;
    }
    put_reply_body(std::move(body));
    return StatusText{status, std::move(message)};
}

StatusBody reply_body(Routed routed, std::optional<json::Value> replacement) {
    // A value ignores the replacement, so an error body left in the slot cannot displace a 200.
    if (auto* value = std::get_if<json::Value>(&routed)) return {200, std::move(*value)};
    auto& refusal = std::get<StatusText>(routed);
    if (replacement) return {refusal.status, std::move(*replacement)};
    return {refusal.status, json::Value{{"error", refusal.text}}};
}

namespace {

void respond_written(request::Request request, std::uint16_t status, std::string text,
                     std::optional<std::uint64_t> revision) {
    request::Reply reply;
    reply.status = status;
    reply.headers.push_back({"Content-Type", "application/json"});
    if (revision) reply.headers.push_back({"Korvel-Revision", std::to_string(*revision)});
    reply.body = std::move(text);
    std::move(request).respond(std::move(reply));
}

}  // namespace

void respond_json(request::Request request, std::uint16_t status, json::Value body,
                  std::optional<std::uint64_t> revision) {
    // Sorting has to come before write, because respond_written sends the text unchanged.
    json::sort_keys(body);
    respond_written(std::move(request), status, json::write(body), revision);
}

void respond_text(request::Request request, std::string text, std::optional<std::uint64_t> revision) {
    respond_written(std::move(request), 200, std::move(text), revision);
}

void respond_at(request::Request request, std::optional<std::uint64_t> revision, Routed routed) {
    // No slot is read here, so a body left by coded is not sent on this path.
    auto [status, body] = reply_body(std::move(routed), std::nullopt);
    respond_json(std::move(request), status, std::move(body), revision);
}

void respond(request::Request request, Routed routed) {
    respond_at(std::move(request), std::nullopt, std::move(routed));
}

void respond_empty(request::Request request, const std::optional<StatusText>& failure) {
    EmptyReply empty = respond_empty(failure);
    request::Reply reply;
    reply.status = empty.status;
    // On success reply.body stays unset, which means no body at all rather than an empty one.
    if (empty.json) {
        reply.headers.push_back({"Content-Type", "application/json"});
        reply.body = std::move(empty.body);
    }
    std::move(request).respond(std::move(reply));
}

std::variant<json::Value, StatusText> parse_json(std::string_view body) {
    try {
        return json::parse(body);
    } catch (const json::Error& e) {
        return StatusText{400, std::string("invalid JSON: ") + e.what()};
    }
}

}  // namespace zov
