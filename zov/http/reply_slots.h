#pragma once
// Per-thread reply slots: what a handler deep inside a store write leaves for the
// reply path of its request, and the reply of handlers that answer with no body.
// The slots belong to the calling thread; nothing here locks.

#include <cstdint>
#include <optional>
#include <string>

#include "base/json_fwd.h"
#include "zov/support/status_text.h"

namespace zov {

// Records the revision the reply's "Korvel-Revision" header carries, unless the slot
// already holds one: within a request the first recorded revision wins.
void reply_revision(std::uint64_t revision);
// Puts a complete error body for the reply; a body already there is dropped.
void put_reply_body(korvel::json::Value body);
// Puts the text of a successful reply's body, already written compact with its members
// sorted at every level; the reply sends it in place of the route's value.
void put_reply_text(std::string text);

// Empty the slots (before a handler runs).
void clear_reply_slots();
// Take the slots' contents out, leaving them empty (after the handler ran).
std::optional<std::uint64_t> take_reply_revision();
std::optional<korvel::json::Value> take_reply_body();
std::optional<std::string> take_reply_text();

// The reply of a handler that answers with no body: 204 with an empty body on
// success, else the status with {"error": text}. It never carries a revision.
struct EmptyReply {
    std::uint16_t status = 204;
    std::string body;   // empty on success, else the JSON text
    bool json = false;  // Content-Type application/json
};
EmptyReply respond_empty(const std::optional<StatusText>& failure);

}  // namespace zov
