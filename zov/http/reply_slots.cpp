/*
 * Keeps one revision, one JSON body and one text for each thread, so code deep in a route can
 * leave them without passing them back through its callers. A thread serves request after request
 * with the same slots. They have to be cleared before a handler runs and taken after it, or
 * leftovers reach the next reply.
 */
#include "zov/http/reply_slots.h"

#include <utility>

#include "base/json.h"

namespace zov {
namespace {

thread_local std::optional<std::uint64_t> REPLY_REVISION;
thread_local std::optional<korvel::json::Value> REPLY_BODY;
thread_local std::optional<std::string> REPLY_TEXT;

}  // namespace

void reply_revision(std::uint64_t revision) {
    // Recording 7 and then 9 leaves 7, whereas the body and text slots keep the latest value.
    if (!REPLY_REVISION) REPLY_REVISION = revision;
}

void put_reply_body(korvel::json::Value body) { REPLY_BODY = std::move(body); }

void put_reply_text(std::string text) { REPLY_TEXT = std::move(text); }

void clear_reply_slots() {
    REPLY_REVISION.reset();
    REPLY_BODY.reset();
    REPLY_TEXT.reset();
}

// Moving out of the optional alone would leave it holding a moved-from value; the exchange makes
// it empty.
std::optional<std::uint64_t> take_reply_revision() { return std::exchange(REPLY_REVISION, std::nullopt); }

std::optional<korvel::json::Value> take_reply_body() { return std::exchange(REPLY_BODY, std::nullopt); }

std::optional<std::string> take_reply_text() { return std::exchange(REPLY_TEXT, std::nullopt); }

EmptyReply respond_empty(const std::optional<StatusText>& failure) {
    if (!failure) return EmptyReply{};
    korvel::json::Value body = korvel::json::Value::object();
    body["error"] = failure->text;
    return EmptyReply{failure->status, korvel::json::write(body), true};
}

}  // namespace zov
