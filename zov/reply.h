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
#include "zov/request.h"

namespace zov {

// A refused request: a status and one sentence.
struct Refusal {
    std::uint16_t status = 500;
    std::string message;
};

// What a route returns: a JSON value (status 200) or a refusal.
using Routed = std::variant<korvel::json::Value, Refusal>;

inline bool refused(const Routed& routed) { return std::holds_alternative<Refusal>(routed); }

// The revision recorded for the answer of the request this thread serves; the first
// one recorded wins.
extern thread_local std::optional<std::uint64_t> REPLY_REVISION;
// A body that replaces the plain error body of this request's refusal.
extern thread_local std::optional<korvel::json::Value> REPLY_BODY;
// True while the router runs for a phone's request on this thread.
extern thread_local bool FROM_PHONE;

// Records `revision` for this thread's answer unless one is recorded already.
void reply_revision(std::uint64_t revision);

// Builds {"error": message, "code": code} plus the members of `extra` (when it is an
// object, replacing members of the same name), keeps it in REPLY_BODY and returns the
// refusal for the route to return.
Refusal coded(std::uint16_t status, std::string_view code, std::string message,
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

// reply_body without replacement, then respond_json with `revision`.
void respond_at(request::Request request, std::optional<std::uint64_t> revision, Routed routed);
// respond_at without a revision.
void respond(request::Request request, Routed routed);
// A success without a value answers 204 with no body; a refusal answers its status and
// {"error": message}. Never with a revision.
void respond_empty(request::Request request, std::optional<Refusal> refusal);

// Reads a whole body as one JSON document; 400 "invalid JSON: " and the reader's
// message when it does not read.
std::variant<korvel::json::Value, Refusal> parse_json(std::string_view body);

// Reads a body into a T through `read` (which throws korvel::json::Error for a value
// of the wrong shape); both kinds of fault answer 400 "invalid JSON: " and the message.
template <class T, class Read>
std::variant<T, Refusal> parse(std::string_view body, Read read) {
    auto value = parse_json(body);
    if (auto* refusal = std::get_if<Refusal>(&value)) return *refusal;
    try {
        return read(std::get<korvel::json::Value>(value));
    } catch (const korvel::json::Error& e) {
        return Refusal{400, std::string("invalid JSON: ") + e.what()};
    }
}

}  // namespace zov
