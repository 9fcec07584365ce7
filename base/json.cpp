#include "base/json.h"

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/json/simd_read.h"
#include "base/number_text.h"

namespace korvel::json {
namespace {

// Builds the value from nlohmann's SAX events, so that nesting is bounded before any
// deep value exists and a repeated member is seen while its object is still open.
class Builder {
public:
    explicit Builder(const ReadLimits& limits) : limits_(limits) {}

    bool null() { return put(Value(nullptr)); }
    bool boolean(bool b) { return put(Value(b)); }
    bool number_integer(Value::number_integer_t n) { return put(Value(n)); }
    bool number_unsigned(Value::number_unsigned_t n) { return put(Value(n)); }
    bool number_float(Value::number_float_t n, const std::string&) { return put(Value(n)); }
    bool string(std::string& s) { return put(Value(std::move(s))); }
    bool binary(Value::binary_t&) { return fail("binary values are not JSON"); }

    bool start_object(std::size_t) { return open(true); }
    bool key(std::string& k) {
        Frame& frame = stack_[depth_ - 1];
        if (const std::optional<std::size_t> at = frame.find(k)) {
            if (!limits_.last_repeat_wins) return fail("duplicate field `" + excerpt(k) + "`");
            frame.repeat = *at;
            return true;
        }
        frame.repeat = kNoRepeat;
        frame.members.emplace_back(std::move(k), Value());
        return true;
    }
    bool end_object() { return close(); }
    bool start_array(std::size_t) { return open(false); }
    bool end_array() { return close(); }

    bool parse_error(std::size_t, const std::string& token, const nlohmann::detail::exception& e) {
        std::string message = e.what();
        // Drop the library's "[json.exception.parse_error.101] " prefix.
        if (!message.empty() && message.front() == '[') {
            auto end = message.find("] ");
            if (end != std::string::npos) message.erase(0, end + 2);
        }
        // The library quotes the whole token it stopped in, which may be most of the text.
        const std::string quoted = "last read: '" + token + "'";
        if (auto at = message.find(quoted); at != std::string::npos && token.size() > kEchoBytes)
            message.replace(at, quoted.size(), "last read: '" + excerpt(token) + "'");
        return fail(message);
    }

    Value take() { return std::move(result_); }
    const std::string& error() const { return error_; }

private:
    static constexpr std::size_t kNoRepeat = static_cast<std::size_t>(-1);
    // Members an object holds before its keys are looked up by a table rather than one
    // by one.
    static constexpr std::size_t kScannedMembers = 16;

    // An open array or object. Frames are kept for reuse by the next value as deep, so a
    // file of a thousand alike objects allocates their room once.
    struct Frame {
        bool object = false;
        std::vector<std::pair<std::string, Value>> members;  // in the order read
        std::unordered_map<std::string, std::size_t> index;  // from kScannedMembers members on
        std::size_t repeat = kNoRepeat;  // the member a repeated key's value replaces
        std::vector<Value> elements;

        // The place of the member named `k`; none for a new name, which the index (once
        // there is one) then takes as the next member's.
        std::optional<std::size_t> find(const std::string& k) {
            if (members.size() < kScannedMembers) {
                for (std::size_t i = 0; i < members.size(); ++i)
                    if (members[i].first == k) return i;
                return std::nullopt;
            }
            if (index.empty())
                for (std::size_t i = 0; i < members.size(); ++i) index.emplace(members[i].first, i);
            const auto [it, added] = index.emplace(k, members.size());
            if (added) return std::nullopt;
            return it->second;
        }
    };

    bool fail(std::string message) {
        if (error_.empty()) error_ = std::move(message);
        return false;
    }

    bool open(bool object) {
        if (depth_ >= limits_.max_depth)
            return fail("recursion limit exceeded: nested deeper than " + std::to_string(limits_.max_depth) + " levels");
        if (depth_ == stack_.size()) stack_.emplace_back();
        Frame& frame = stack_[depth_++];
        frame.object = object;
        frame.members.clear();
        frame.index.clear();
        frame.repeat = kNoRepeat;
        frame.elements.clear();
        return true;
    }

    bool close() {
        Frame& frame = stack_[--depth_];
        Value value = frame.object ? Value::object() : Value::array();
        // Members in ascending byte order of key, room for every one first: a member's
        // key is const, so each growth would copy every member placed so far, values and
        // all. The keys are distinct already, so each goes straight to the end.
        if (frame.object) {
            std::sort(frame.members.begin(), frame.members.end(),
                      [](const auto& a, const auto& b) { return a.first < b.first; });
            auto& members = value.get_ref<Value::object_t&>();
            members.reserve(frame.members.size());
            for (auto& [k, v] : frame.members) members.emplace_back(std::move(k), std::move(v));
        } else {
            auto& elements = value.get_ref<Value::array_t&>();
            elements.reserve(frame.elements.size());
            for (auto& v : frame.elements) elements.push_back(std::move(v));
        }
        return put(std::move(value));
    }

    bool put(Value value) {
        if (depth_ == 0) {
            result_ = std::move(value);
            return true;
        }
        Frame& frame = stack_[depth_ - 1];
        if (!frame.object)
            frame.elements.push_back(std::move(value));
        else if (frame.repeat != kNoRepeat)
            frame.members[frame.repeat].second = std::move(value);
        else
            frame.members.back().second = std::move(value);
        return true;
    }

    ReadLimits limits_;
    std::vector<Frame> stack_;  // frames [0, depth_) are open
    std::size_t depth_ = 0;
    Value result_;
    std::string error_;
};

void write_string(std::string& out, const std::string& s) {
    // nlohmann escapes quotes, backslashes and control characters; "replace" keeps a
    // string built from bad bytes writable instead of throwing.
    out += Value(s).dump(-1, ' ', false, Value::error_handler_t::replace);
}

void write_value(std::string& out, const Value& value, int indent, int depth) {
    auto newline = [&](int level) {
        if (indent < 0) return;
        out.push_back('\n');
        out.append(static_cast<std::size_t>(indent * level), ' ');
    };
    switch (value.type()) {
    case Value::value_t::object: {
        if (value.empty()) {
            out += "{}";
            return;
        }
        out.push_back('{');
        bool first = true;
        for (auto it = value.begin(); it != value.end(); ++it) {
            if (!first) out.push_back(',');
            first = false;
            newline(depth + 1);
            write_string(out, it.key());
            out += indent < 0 ? ":" : ": ";
            write_value(out, it.value(), indent, depth + 1);
        }
        newline(depth);
        out.push_back('}');
        return;
    }
    case Value::value_t::array: {
        if (value.empty()) {
            out += "[]";
            return;
        }
        out.push_back('[');
        bool first = true;
        for (const auto& element : value) {
            if (!first) out.push_back(',');
            first = false;
            newline(depth + 1);
            write_value(out, element, indent, depth + 1);
        }
        newline(depth);
        out.push_back(']');
        return;
    }
    case Value::value_t::number_float:
        out += json_number_text(value.get<double>());
        return;
    case Value::value_t::string:
        write_string(out, value.get_ref<const std::string&>());
        return;
    case Value::value_t::binary:
    case Value::value_t::discarded:
        out += "null";
        return;
    default:  // null, boolean, integers
        out += value.dump();
        return;
    }
}

[[noreturn]] void wrong_kind(const Value& value, std::string_view expected, std::string_view key) {
    throw Error("invalid type: " + std::string(kind_name(value)) + ", expected " + std::string(expected) +
                " for `" + std::string(key) + "`");
}

}  // namespace

Value parse(std::string_view text, const ReadLimits& limits) {
    if (std::optional<Value> quick = read_quickly(text, limits)) return std::move(*quick);
    return read_by_events(text, limits);
}

Value read_by_events(std::string_view text, const ReadLimits& limits) {
    Builder builder(limits);
    bool ok = Value::sax_parse(text.begin(), text.end(), &builder, Value::input_format_t::json, true);
    if (!ok) throw Error(builder.error().empty() ? "invalid JSON" : builder.error());
    // The library takes a NUL byte between tokens for the end of the text, so a value
    // followed by NUL and anything at all would read; NUL is never valid JSON outside a
    // string, and inside one the library refuses it already.
    if (auto nul = text.find('\0'); nul != std::string_view::npos)
        throw Error("trailing characters after the value: a NUL byte at byte " + std::to_string(nul + 1));
    return builder.take();
}

std::string excerpt(std::string_view text) {
    if (text.size() <= kEchoBytes) return std::string(text);
    std::size_t end = kEchoBytes;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return std::string(text.substr(0, end)) + "...";
}

std::string write(const Value& value) {
    std::string out;
    write_value(out, value, -1, 0);
    return out;
}

std::string write_pretty(const Value& value) {
    std::string out;
    write_value(out, value, 2, 0);
    return out;
}

void sort_keys(Value& value) {
    if (value.is_array()) {
        for (auto& element : value) sort_keys(element);
        return;
    }
    if (!value.is_object()) return;
    std::map<std::string, Value> members;
    for (auto it = value.begin(); it != value.end(); ++it) {
        sort_keys(it.value());
        members.emplace(it.key(), std::move(it.value()));
    }
    Value sorted = Value::object();
    for (auto& [k, v] : members) sorted.emplace(k, std::move(v));
    value = std::move(sorted);
}

const Value* find(const Value& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(std::string(key));
    return it == object.end() ? nullptr : &*it;
}

const Value& need(const Value& object, std::string_view key) {
    const Value* member = find(object, key);
    if (member == nullptr) throw Error("missing field `" + std::string(key) + "`");
    return *member;
}

void expect_object(const Value& value, std::string_view what) {
    if (!value.is_object())
        throw Error("invalid type: " + std::string(kind_name(value)) + ", expected " + std::string(what));
}

double to_f64(const Value& value, std::string_view key) {
    if (!value.is_number()) wrong_kind(value, "a number", key);
    return value.get<double>();
}

bool to_bool(const Value& value, std::string_view key) {
    if (!value.is_boolean()) wrong_kind(value, "a boolean", key);
    return value.get<bool>();
}

std::string to_string(const Value& value, std::string_view key) {
    if (!value.is_string()) wrong_kind(value, "a string", key);
    return value.get<std::string>();
}

std::int64_t to_i64(const Value& value, std::string_view key) {
    if (value.is_number_unsigned()) {
        auto n = value.get<std::uint64_t>();
        if (n > static_cast<std::uint64_t>(INT64_MAX))
            throw Error("invalid value: integer `" + std::to_string(n) + "`, out of range for `" + std::string(key) + "`");
        return static_cast<std::int64_t>(n);
    }
    if (!value.is_number_integer()) wrong_kind(value, "an integer", key);
    return value.get<std::int64_t>();
}

std::uint64_t to_u64(const Value& value, std::string_view key) {
    if (value.is_number_unsigned()) return value.get<std::uint64_t>();
    if (value.is_number_integer())
        throw Error("invalid value: integer `" + std::to_string(value.get<std::int64_t>()) +
                    "`, expected a non-negative integer for `" + std::string(key) + "`");
    wrong_kind(value, "a non-negative integer", key);
}

std::string_view kind_name(const Value& value) {
    switch (value.type()) {
    case Value::value_t::null: return "null";
    case Value::value_t::boolean: return "boolean";
    case Value::value_t::number_integer:
    case Value::value_t::number_unsigned: return "integer";
    case Value::value_t::number_float: return "floating point";
    case Value::value_t::string: return "string";
    case Value::value_t::array: return "array";
    case Value::value_t::object: return "object";
    default: return "value";
    }
}

void unknown_field(const std::string& key, std::initializer_list<std::string_view> expected) {
    unknown_field(key, std::span<const std::string_view>(expected.begin(), expected.size()));
}

void unknown_field(const std::string& key, std::span<const std::string_view> expected) {
    std::string text = "unknown field `" + key + "`, expected ";
    if (expected.size() == 1) {
        text += "`" + std::string(*expected.begin()) + "`";
    } else {
        text += "one of ";
        bool first = true;
        for (auto name : expected) {
            if (!first) text += ", ";
            first = false;
            text += "`" + std::string(name) + "`";
        }
    }
    throw Error(text);
}

}  // namespace korvel::json
