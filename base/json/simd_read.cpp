#include "base/json/simd_read.h"

#include <algorithm>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include <simdjson.h>

#include "base/json.h"

namespace korvel::json {
namespace {

// Texts up to this size are read by one parser per thread, kept with its room (about
// fourteen bytes a byte of text); a larger one gets a parser of its own, so that no
// thread holds a large text's room.
constexpr std::size_t kKeptParserBytes = 64 << 10;

// Walks simdjson's tape into a Value. Any member repeated, or nesting past the limit,
// gives up; the event reader then says why.
class TreeBuilder {
public:
    explicit TreeBuilder(const ReadLimits& limits) : limits_(limits) {}

    bool build(simdjson::dom::element element, std::size_t depth, Value& out) {
        using simdjson::dom::element_type;
        switch (element.type()) {
        case element_type::ARRAY: {
            if (depth >= limits_.max_depth) return false;
            simdjson::dom::array array;
            if (element.get_array().get(array) != simdjson::SUCCESS) return false;
            out = Value::array();
            auto& elements = out.get_ref<Value::array_t&>();
            elements.reserve(array.size());
            for (simdjson::dom::element item : array) {
                elements.emplace_back();
                if (!build(item, depth + 1, elements.back())) return false;
            }
            return true;
        }
        case element_type::OBJECT: {
            if (depth >= limits_.max_depth) return false;
            if (frames_.size() <= depth) frames_.resize(depth + 1);
            // A deque: frames deeper down are added while this one is held.
            auto& members = frames_[depth];
            members.clear();
            simdjson::dom::object object;
            if (element.get_object().get(object) != simdjson::SUCCESS) return false;
            for (simdjson::dom::key_value_pair field : object) {
                members.emplace_back(std::string(field.key), Value());
                if (!build(field.value, depth + 1, members.back().second)) return false;
            }
            std::sort(members.begin(), members.end(),
                      [](const auto& a, const auto& b) { return a.first < b.first; });
            if (std::adjacent_find(members.begin(), members.end(), [](const auto& a, const auto& b) {
                    return a.first == b.first;
                }) != members.end())
                return false;
            out = Value::object();
            auto& placed = out.get_ref<Value::object_t&>();
            placed.reserve(members.size());
            for (auto& [k, v] : members) placed.emplace_back(std::move(k), std::move(v));
            return true;
        }
        case element_type::INT64: {
            const std::int64_t n = element.get_int64().value_unsafe();
            // The event reader gives a non-negative integer the unsigned kind.
            if (n >= 0)
                out = Value(static_cast<Value::number_unsigned_t>(n));
            else
                out = Value(static_cast<Value::number_integer_t>(n));
            return true;
        }
        case element_type::UINT64:
            out = Value(static_cast<Value::number_unsigned_t>(element.get_uint64().value_unsafe()));
            return true;
        case element_type::DOUBLE:
            out = Value(element.get_double().value_unsafe());
            return true;
        case element_type::STRING: {
            const std::string_view s = element.get_string().value_unsafe();
            out = Value(std::string(s));
            return true;
        }
        case element_type::BOOL:
            out = Value(element.get_bool().value_unsafe());
            return true;
        case element_type::NULL_VALUE:
            out = Value(nullptr);
            return true;
        }
        return false;
    }

private:
    ReadLimits limits_;
    std::deque<std::vector<std::pair<std::string, Value>>> frames_;  // one per depth
};

// simdjson reads `-0` as the integer 0, where the event reader keeps its sign as a
// signed integer; such a text is left to it. `-0` before a digit is no number (a
// leading zero); before anything else but a fraction or an exponent it is the number
// when it begins a value: after a colon, a comma, an opening bracket or the start of
// the text, white space between. Anything else before it puts it within a string (an
// id's "-0A3F"), or makes a text the parser refuses anyway. A string's ", -0" is taken
// for a number, which only costs the slower reader.
bool has_bare_minus_zero(std::string_view text) {
    for (std::size_t at = text.find("-0"); at != std::string_view::npos; at = text.find("-0", at + 2)) {
        const std::size_t next = at + 2;
        if (next < text.size()) {
            const char c = text[next];
            if (c == '.' || c == 'e' || c == 'E' || (c >= '0' && c <= '9')) continue;
        }
        std::size_t before = at;
        while (before > 0 && (text[before - 1] == ' ' || text[before - 1] == '\t' || text[before - 1] == '\n' ||
                              text[before - 1] == '\r'))
            --before;
        if (before == 0) return true;
        const char opens = text[before - 1];
        if (opens == ':' || opens == ',' || opens == '[') return true;
    }
    return false;
}

}  // namespace

bool quick_reader_may_take(std::string_view text) {
    return text.find('\0') == std::string_view::npos && !has_bare_minus_zero(text);
}

std::optional<Value> read_quickly(std::string_view text, const ReadLimits& limits) {
    if (!quick_reader_may_take(text)) return std::nullopt;
    thread_local simdjson::dom::parser kept;
    simdjson::dom::parser own;
    simdjson::dom::parser& parser = text.size() <= kKeptParserBytes ? kept : own;
    simdjson::dom::element root;
    if (parser.parse(text.data(), text.size(), true).get(root) != simdjson::SUCCESS) return std::nullopt;
    Value out;
    TreeBuilder builder(limits);
    if (!builder.build(root, 0, out)) return std::nullopt;
    return out;
}

}  // namespace korvel::json
