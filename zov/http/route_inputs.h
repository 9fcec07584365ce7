#pragma once
// What routes read beside their body, read the same way by every route: query keys,
// numbers in the query, output UIDs in the path and the ids of posted presets. Each
// refusal is the route's answer as it stands.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "zov/http/reply_slots.h"

namespace zov {

// The query decoded as a form (application/x-www-form-urlencoded, as browsers read it):
// pairs split at "&" (empty pieces skipped), the name from the value at the first "=",
// "+" for a space, "%" and two hex digits for a byte (a "%" without them stays as it
// is), bytes that are not UTF-8 read as U+FFFD; a piece without "=" has an empty value.
std::vector<std::pair<std::string, std::string>> form_pairs(std::string_view query);

// The value of the first decoded pair named `key`; none when there is none.
std::optional<std::string> form_value(std::string_view query, std::string_view key);

// The rest of the first "&"-separated piece that begins with `key` and "=", undecoded.
std::optional<std::string_view> raw_value(std::string_view query, std::string_view key);

// `text` as an unsigned decimal: an optional "+", then one or more digits, within 64
// bits. Anything else is refused 400 "bad <name> " and the text in quoted form.
std::variant<std::uint64_t, StatusText> query_number(std::string_view name, std::string_view text);

// The form-decoded number under `key`: none when the key is absent, a refusal as
// `query_number` when its value is not an unsigned decimal.
std::variant<std::optional<std::uint64_t>, StatusText> form_number(std::string_view query, std::string_view key);

// An output UID path segment, percent-decoded; a malformed escape or bytes that are not
// UTF-8 are refused 400 "bad output uid". `checked` also refuses, with the same
// sentence, a UID that is empty, longer than 512 bytes or holds a control character
// (below 32, or 127 to 159): the UIDs a write names.
std::variant<std::string, StatusText> output_uid(std::string_view segment, bool checked);

// The refusal of a posted preset's id, if any: 1 to 64 of A-Z a-z 0-9 - _, and neither
// "compare" nor "draft", which name routes under /presets.
std::optional<StatusText> preset_id_refusal(std::string_view id);

}  // namespace zov
