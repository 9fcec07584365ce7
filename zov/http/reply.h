#pragma once
// Replies of the JSON interface: the route result, the JSON answer with its
// "Korvel-Revision" header, coded errors, body parsing, and the per-thread slots
// through which code deep inside a route hands a revision or an error body to the
// answer of the request that the thread serves.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/json.h"
#include "zov/http/reply_slots.h"
#include "zov/http/request.h"

namespace zov {

// What a route returns: a JSON value (status 200) or a refusal (a status and one
// sentence). The revision and a replacement error body travel in the per-thread slots
// of reply_slots.h.
using Routed = std::variant<korvel::json::Value, StatusText>;

inline bool refused(const Routed& routed) { return std::holds_alternative<StatusText>(routed); }

// True while the router runs for a phone's request on this thread.
extern constinit thread_local bool FROM_PHONE;

// Builds {"error": message, "code": code} plus the members of `extra` (when it is an
// object, replacing members of the same name), puts it in the reply-body slot and
// returns the refusal for the route to return.
StatusText coded(std::uint16_t status, std::string_view code, std::string message,
              const korvel::json::Value& extra = korvel::json::Value());

// The status and body for a route result; a refusal with a replacement body sends that.
struct StatusBody {
    std::uint16_t status;
    korvel::json::Value body;
};
StatusBody reply_body(Routed routed, std::optional<korvel::json::Value> replacement);

// Answers with the body written compact, members sorted by key at every level,
// exactly one "Content-Type: application/json", and "Korvel-Revision" when given.
void respond_json(request::Request request, std::uint16_t status, korvel::json::Value body,
                  std::optional<std::uint64_t> revision);

// Answers 200 with `text`, a JSON body already written compact with its members sorted
// at every level, as respond_json answers.
void respond_text(request::Request request, std::string text, std::optional<std::uint64_t> revision);

// reply_body without replacement, then respond_json with `revision`.
void respond_at(request::Request request, std::optional<std::uint64_t> revision, Routed routed);
// respond_at without a revision.
void respond(request::Request request, Routed routed);
// Answers `respond_empty(failure)` of reply_slots.h: 204 without a body, or the
// refusal's status and {"error": text}. Never with a revision.
void respond_empty(request::Request request, const std::optional<StatusText>& failure);

// Reads a whole body as one JSON document; 400 "invalid JSON: " and the reader's
// message when it does not read.
std::variant<korvel::json::Value, StatusText> parse_json(std::string_view body);

// Reads a body into a T through `read` (which throws korvel::json::Error for a value
// of the wrong shape); both kinds of fault answer 400 "invalid JSON: " and the message.
template <class T, class Read>
std::variant<T, StatusText> parse(std::string_view body, Read read) {
    auto value = parse_json(body);
    if (auto* refusal = std::get_if<StatusText>(&value)) return *refusal;
    try {
        return read(std::get<korvel::json::Value>(value));
    } catch (const korvel::json::Error& e) {
        return StatusText{400, std::string("invalid JSON: ") + e.what()};
    }
}

}  // namespace zov
