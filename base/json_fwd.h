#pragma once
// The JSON reader and writer every part of the system uses.
//
// Values are nlohmann's ordered_json: an object keeps its members in insertion order.
// Typed records build their objects member by member in their declared order; the
// reader gives every object its members in ascending byte order of their keys, so a
// value read and written back is sorted, and `sort_keys` sorts one built by hand.
//
// Numbers are written as the shortest text that reads back exactly, floats always
// with a fraction or an exponent, and non-finite floats as null.
//
// This header names the types and the functions; a header that only passes values
// on includes it alone. Code that builds, reads or walks a value includes
// "base/json.h", which adds the whole library.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace korvel::json {

using Value = nlohmann::ordered_json;

// A text that does not read, or a value that is not of the shape a typed reader
// wants. what() is a sentence for the user, without any library prefix.
class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct ReadLimits {
    // Nesting depth of arrays and objects, counted from 1 for the outermost.
    std::size_t max_depth = 128;
    // A member repeated within one object counts once, with its last value, in place
    // of being refused. Only for formats that say so.
    bool last_repeat_wins = false;
};

// Reads one JSON text. Refuses a repeated member ("duplicate field `k`") unless the
// limits let the last one win, nesting
// deeper than the limit ("recursion limit exceeded"), invalid UTF-8 and anything
// after the value other than white space, a NUL byte included. Error sentences quote
// at most `kEchoBytes` of the offending text.
Value parse(std::string_view text, const ReadLimits& limits = {});

// How much of a client's text an error sentence quotes.
inline constexpr std::size_t kEchoBytes = 40;
// `text` whole when it is short, else its first `kEchoBytes` bytes (cut back to a
// character boundary) followed by "...".
std::string excerpt(std::string_view text);

// Compact text, members in their stored order.
std::string write(const Value& value);
// Two-space indented text, members in their stored order, no trailing newline.
std::string write_pretty(const Value& value);
// Sorts the members of every object in the value by ascending byte order of key.
void sort_keys(Value& value);

// --- typed reading helpers ------------------------------------------------------
// Each throws Error with a sentence naming the member: "missing field `k`",
// "invalid type: string, expected a number for `k`", and so on.

// The member, or throws "missing field `key`". `object` must be an object.
const Value& need(const Value& object, std::string_view key);
// The member, or nullptr when absent.
const Value* find(const Value& object, std::string_view key);
// Throws unless `object` is an object: "invalid type: <kind>, expected <what>".
void expect_object(const Value& value, std::string_view what);

double to_f64(const Value& value, std::string_view key);     // any number
bool to_bool(const Value& value, std::string_view key);
std::string to_string(const Value& value, std::string_view key);
std::int64_t to_i64(const Value& value, std::string_view key);   // integer written without fraction
std::uint64_t to_u64(const Value& value, std::string_view key);  // non-negative integer, no fraction

// "null", "boolean", "integer", "floating point", "string", "array", "object".
std::string_view kind_name(const Value& value);

// Throws "unknown field `k`, expected one of `a`, `b`": the refusal of a member no
// record has.
[[noreturn]] void unknown_field(const std::string& key, std::initializer_list<std::string_view> expected);
[[noreturn]] void unknown_field(const std::string& key, std::span<const std::string_view> expected);

}  // namespace korvel::json
