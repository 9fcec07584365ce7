#include "zov/store/json_text.h"

#include <algorithm>
#include <array>
#include <charconv>

#include "base/json.h"
#include "base/json_nesting.h"
#include "base/number_text.h"

namespace zov {

namespace json = korvel::json;

namespace {

// For each byte, 1 where it is not printable ASCII or is a quote or a backslash.
constexpr std::array<unsigned char, 256> kNotPlain = [] {
    std::array<unsigned char, 256> table{};
    for (std::size_t c = 0; c < table.size(); ++c) table[c] = c < 0x20 || c >= 0x7F || c == '"' || c == '\\';
    return table;
}();

// Printable ASCII without a quote or a backslash: the JSON writer puts it out as it
// is, between quotes. Every byte is looked up, with no branch on each: ids, names and
// keys are nearly always plain, and most are a few bytes long.
bool plain(std::string_view text) {
    unsigned char other = 0;
    for (const char byte : text) other |= kNotPlain[static_cast<unsigned char>(byte)];
    return other == 0;
}

// Plain texts up to this long are quoted straight into the staged bytes.
constexpr std::size_t kShortBytes = 62;

}  // namespace

void JsonText::put(std::string_view text) {
    if (text.size() > kStagedBytes / 2) {
        flush();
        out_.append(text);
        return;
    }
    wrote(std::copy(text.begin(), text.end(), room(text.size())));
}

void JsonText::open(char bracket) {
    put(bracket);
    empty_.push_back(true);
    deepest_ = std::max(deepest_, empty_.size());
}

void JsonText::raw(std::string_view text) {
    put(text);
    deepest_ = std::max(deepest_, empty_.size() + json::nesting(text));
}

void JsonText::close(char bracket) {
    const bool was_empty = empty_.back();
    empty_.pop_back();
    if (!was_empty) newline();
    put(bracket);
}

void JsonText::newline() {
    if (!pretty_) return;
    const std::size_t indent = 2 * empty_.size();
    if (indent + 1 > kStagedBytes) {
        put('\n');
        flush();
        out_.append(indent, ' ');
        return;
    }
    char* at = room(indent + 1);
    *at++ = '\n';
    wrote(std::fill_n(at, indent, ' '));
}

void JsonText::key(std::string_view name) {
    // A plain name (as every record's member is) goes in with its quotes and colon at once.
    if (name.size() <= kShortBytes && plain(name)) {
        element();
        char* at = room(name.size() + 4);
        *at++ = '"';
        at = std::copy(name.begin(), name.end(), at);
        *at++ = '"';
        *at++ = ':';
        if (pretty_) *at++ = ' ';
        wrote(at);
        return;
    }
    element();
    string(name);
    put(pretty_ ? ": " : ":");
}

void JsonText::string(std::string_view text) {
    if (plain(text)) {
        if (text.size() <= kShortBytes) {
            char* at = room(text.size() + 2);
            *at++ = '"';
            at = std::copy(text.begin(), text.end(), at);
            *at++ = '"';
            wrote(at);
            return;
        }
        put('"');
        put(text);
        put('"');
        return;
    }
    // Escapes, and text beyond ASCII (bad UTF-8 replaced), exactly as the JSON writer
    // does them.
    put(json::Value(std::string(text)).dump(-1, ' ', false, json::Value::error_handler_t::replace));
}

void JsonText::number(double value) {
    char* at = room(korvel::kNumberChars);
    wrote(at + korvel::json_number_chars(value, at));
}

void JsonText::integer(std::uint64_t value) {
    char* at = room(24);
    wrote(std::to_chars(at, at + 24, value).ptr);
}

void JsonText::signed_integer(std::int64_t value) {
    char* at = room(24);
    wrote(std::to_chars(at, at + 24, value).ptr);
}

void JsonText::value(const json::Value& value, bool sorted) {
    switch (value.type()) {
    case json::Value::value_t::object: {
        const auto& members = value.get_ref<const json::Value::object_t&>();
        open_object();
        if (sorted && members.size() > 1) {
            std::vector<const json::Value::object_t::value_type*> order;
            order.reserve(members.size());
            for (const auto& member : members) order.push_back(&member);
            std::sort(order.begin(), order.end(), [](const auto* a, const auto* b) { return a->first < b->first; });
            for (const auto* member : order) {
                key(member->first);
                this->value(member->second, sorted);
            }
        } else {
            for (const auto& [name, member] : members) {
                key(name);
                this->value(member, sorted);
            }
        }
        close_object();
        return;
    }
    case json::Value::value_t::array:
        open_array();
        for (const json::Value& item : value) {
            element();
            this->value(item, sorted);
        }
        close_array();
        return;
    case json::Value::value_t::string:
        string(value.get_ref<const std::string&>());
        return;
    case json::Value::value_t::number_float:
        number(value.get<double>());
        return;
    case json::Value::value_t::number_unsigned:
        integer(value.get<std::uint64_t>());
        return;
    case json::Value::value_t::number_integer:
        signed_integer(value.get<std::int64_t>());
        return;
    case json::Value::value_t::boolean:
        boolean(value.get<bool>());
        return;
    default:  // null; binary and discarded values are written as null too
        null();
        return;
    }
}

}  // namespace zov
