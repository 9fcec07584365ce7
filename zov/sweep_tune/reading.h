#pragma once
// How every Sweep Tune and Sound check record is read from JSON: strictly, by its
// listed keys, as an object or as an array of its values in key order, with the
// reader's standard sentences ("unknown field `k`, expected `a` or `b`", "missing field
// `k`", "invalid type: string \"x\", expected u64", "invalid length 2, expected struct
// SaveRequest with 4 elements", "unknown variant `x`, expected `flat` or `current`").
// Every failure throws `Unfit`, a korvel::json::Error; a request body read through
// `Body` gets sentences that end with where in the text they point
// (" at line 1 column 12").

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/json.h"

namespace zov::sweep_tune {

namespace json = korvel::json;

// A value that does not fit its record, and what the sentence is about: the value
// itself (for a record, its closing bracket), or, with `key`, that member's key in
// the object `at`.
class Unfit : public json::Error {
public:
    Unfit(const std::string& text, const json::Value* at, std::string key = {})
        : json::Error(text), at(at), key(std::move(key)) {}
    const json::Value* at;
    std::string key;
};

// A request body read as one JSON document, members in the order written, with where
// each value and each member's key ends in the text.
class Body {
public:
    // Throws json::Error with the reader's sentence when the text is not one JSON
    // document; a member repeated in one object is "duplicate field `k`" with its place.
    explicit Body(std::string_view text);
    Body(const Body&) = delete;
    Body& operator=(const Body&) = delete;

    const json::Value& value() const { return value_; }
    // The sentence of `e` followed by " at line L column C", the place of the last
    // character of what it is about; the sentence alone when that is not in this body.
    std::string where(const Unfit& e) const;

private:
    struct Place {
        std::size_t end = 0;                // offset of the value's last character
        std::vector<std::size_t> key_ends;  // offset of each member key's closing quote
    };
    std::string at_line(std::size_t offset) const;

    std::string text_;
    json::Value value_;
    std::unordered_map<const json::Value*, Place> places_;
};

// Reads a request body into a T through `read` (T::read, say): a body that is not
// JSON, or whose value does not fit, throws json::Error with the sentence and its place.
template <class T, class Read>
T read_body(std::string_view text, Read read) {
    Body body(text);
    try {
        return read(body.value());
    } catch (const Unfit& e) {
        throw json::Error(body.where(e));
    }
}

// What a reader found, as its sentences name it: "null", "boolean `true`", "integer
// `5`", "floating point `1.5`", "string \"x\"", "sequence", "map".
std::string found(const json::Value& value);

// "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string expected_names(const std::vector<std::string_view>& names);

// One record being read: its keys in declared order, each found in the object's
// members or, for the array form, at its place in the array once the length is
// checked. The record refers to the value it reads, which must outlive it.
class Record {
public:
    struct Key {
        std::string_view name;
        bool required = true;
    };
    // `what` names the record in type errors ("struct SessionRequest").
    Record(const json::Value& value, std::string_view what, const std::vector<Key>& keys);

    // The value of a key that is present and not null; nullptr otherwise.
    const json::Value* get(std::string_view key) const;
    // The value of a required key.
    const json::Value& need(std::string_view key) const;

    std::string text(std::string_view key) const;
    std::uint64_t u64(std::string_view key) const;
    std::optional<std::uint64_t> opt_u64(std::string_view key) const;
    double number(std::string_view key) const;
    std::optional<double> opt_number(std::string_view key) const;
    bool boolean(std::string_view key) const;
    std::optional<bool> opt_boolean(std::string_view key) const;
    std::optional<std::string> opt_text(std::string_view key) const;

private:
    const json::Value* whole_;
    // The record's keys in declared order, with the value given for each (nullptr when
    // absent).
    std::vector<std::pair<std::string_view, const json::Value*>> members_;
};

// Values on their own, for members and list elements.
std::string read_text(const json::Value& value);
std::uint64_t read_u64(const json::Value& value);
std::uint32_t read_u32(const json::Value& value);
double read_number(const json::Value& value);
bool read_bool(const json::Value& value);

// An enumeration's name: the JSON string, or an object whose only member is the name
// with null as its value. Answers the index of the name in `names`.
std::size_t read_variant(const json::Value& value, std::string_view what, const std::vector<std::string_view>& names);

}  // namespace zov::sweep_tune
