#include "zov/store/json_text.h"

#include <algorithm>
#include <array>
#include <charconv>

#include "base/json.h"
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

// Texts up to this long are quoted in a buffer on the stack and put in with one append.
constexpr std::size_t kShortBytes = 62;

template <class Integer>
void append_integer(std::string& out, Integer value) {
    char digits[24];
    auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value);
    (void)ec;
    out.append(digits, end);
}

}  // namespace

void JsonText::open(char bracket) {
    out_.push_back(bracket);
    empty_.push_back(true);
}

void JsonText::close(char bracket) {
    const bool was_empty = empty_.back();
    empty_.pop_back();
    if (!was_empty) newline();
    out_.push_back(bracket);
}

void JsonText::newline() {
    if (!pretty_) return;
    out_.push_back('\n');
    out_.append(2 * empty_.size(), ' ');
}

void JsonText::element() {
    if (!empty_.back()) out_.push_back(',');
    empty_.back() = false;
    newline();
}

void JsonText::key(std::string_view name) {
    element();
    // A plain name (as every record's member is) goes in with its quotes and colon at once.
    if (name.size() <= kShortBytes && plain(name)) {
        char quoted[kShortBytes + 3];
        quoted[0] = '"';
        std::copy(name.begin(), name.end(), quoted + 1);
        quoted[name.size() + 1] = '"';
        quoted[name.size() + 2] = ':';
        out_.append(quoted, name.size() + 3);
        if (pretty_) out_.push_back(' ');
        return;
    }
    string(name);
    out_ += pretty_ ? ": " : ":";
}

void JsonText::string(std::string_view text) {
    if (plain(text)) {
        if (text.size() <= kShortBytes) {
            char quoted[kShortBytes + 2];
            quoted[0] = '"';
            std::copy(text.begin(), text.end(), quoted + 1);
            quoted[text.size() + 1] = '"';
            out_.append(quoted, text.size() + 2);
            return;
        }
        out_.push_back('"');
        out_.append(text);
        out_.push_back('"');
        return;
    }
    // Escapes, and text beyond ASCII (bad UTF-8 replaced), exactly as the JSON writer
    // does them.
    out_ += json::Value(std::string(text)).dump(-1, ' ', false, json::Value::error_handler_t::replace);
}

void JsonText::number(double value) { out_ += korvel::json_number_text(value); }

void JsonText::integer(std::uint64_t value) { append_integer(out_, value); }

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
        append_integer(out_, value.get<std::uint64_t>());
        return;
    case json::Value::value_t::number_integer:
        append_integer(out_, value.get<std::int64_t>());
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
