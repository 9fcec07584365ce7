#include "zov/sweep_tune/reading.h"

#include <algorithm>


namespace zov::sweep_tune {

namespace {

[[noreturn]] void fail(std::string text) { throw json::Error(std::move(text)); }

std::string quoted(const std::string& text) { return json::write(json::Value(text)); }

}  // namespace

std::string found(const json::Value& value) {
    switch (value.type()) {
    case json::Value::value_t::null: return "null";
    case json::Value::value_t::boolean: return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case json::Value::value_t::number_integer:
    case json::Value::value_t::number_unsigned: return "integer `" + json::write(value) + "`";
    case json::Value::value_t::number_float: return "floating point `" + json::write(value) + "`";
    case json::Value::value_t::string: return "string " + quoted(value.get<std::string>());
    case json::Value::value_t::array: return "sequence";
    case json::Value::value_t::object: return "map";
    default: return "value";
    }
}

std::string expected_names(const std::vector<std::string_view>& names) {
    auto tick = [](std::string_view name) { return "`" + std::string(name) + "`"; };
    if (names.size() == 1) return tick(names[0]);
    if (names.size() == 2) return tick(names[0]) + " or " + tick(names[1]);
    std::string text = "one of ";
    for (std::size_t i = 0; i < names.size(); ++i) text += (i ? ", " : "") + tick(names[i]);
    return text;
}

Record::Record(const json::Value& value, std::string_view what, std::initializer_list<Key> keys)
    : object_(json::Value::object()) {
    std::vector<std::string_view> names;
    for (const Key& key : keys) names.push_back(key.name);
    if (value.is_object()) {
        for (const auto& [name, member] : value.items()) {
            if (std::find(names.begin(), names.end(), name) == names.end())
                fail("unknown field `" + name + "`, expected " + expected_names(names));
            object_[name] = member;
        }
    } else if (value.is_array()) {
        if (value.size() > names.size()) fail("invalid length " + std::to_string(value.size()) + ", expected fewer elements in array");
        std::size_t i = 0;
        for (const Key& key : keys) {
            if (i < value.size()) {
                object_[std::string(key.name)] = value[i];
            } else if (key.required) {
                fail("invalid length " + std::to_string(value.size()) + ", expected " + std::string(what) + " with " +
                     std::to_string(names.size()) + (names.size() == 1 ? " element" : " elements"));
            }
            ++i;
        }
    } else {
        fail("invalid type: " + found(value) + ", expected " + std::string(what));
    }
    for (const Key& key : keys)
        if (key.required && !object_.contains(key.name)) fail("missing field `" + std::string(key.name) + "`");
}

const json::Value* Record::get(std::string_view key) const {
    auto it = object_.find(key);
    if (it == object_.end() || it->is_null()) return nullptr;
    return &*it;
}

const json::Value& Record::need(std::string_view key) const {
    auto it = object_.find(key);
    if (it == object_.end()) fail("missing field `" + std::string(key) + "`");
    return *it;
}

std::string Record::text(std::string_view key) const { return read_text(need(key)); }
std::uint64_t Record::u64(std::string_view key) const { return read_u64(need(key)); }
double Record::number(std::string_view key) const { return read_number(need(key)); }
bool Record::boolean(std::string_view key) const { return read_bool(need(key)); }

std::optional<std::uint64_t> Record::opt_u64(std::string_view key) const {
    const json::Value* value = get(key);
    return value ? std::optional(read_u64(*value)) : std::nullopt;
}
std::optional<double> Record::opt_number(std::string_view key) const {
    const json::Value* value = get(key);
    return value ? std::optional(read_number(*value)) : std::nullopt;
}
std::optional<bool> Record::opt_boolean(std::string_view key) const {
    const json::Value* value = get(key);
    return value ? std::optional(read_bool(*value)) : std::nullopt;
}
std::optional<std::string> Record::opt_text(std::string_view key) const {
    const json::Value* value = get(key);
    return value ? std::optional(read_text(*value)) : std::nullopt;
}

std::string read_text(const json::Value& value) {
    if (!value.is_string()) fail("invalid type: " + found(value) + ", expected a string");
    return value.get<std::string>();
}

std::uint64_t read_u64(const json::Value& value) {
    if (value.is_number_unsigned()) return value.get<std::uint64_t>();
    // A value built in code rather than read holds a non-negative integer as signed.
    if (value.is_number_integer() && value.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(value.get<std::int64_t>());
    if (value.is_number_integer()) fail("invalid value: " + found(value) + ", expected u64");
    fail("invalid type: " + found(value) + ", expected u64");
}

std::uint32_t read_u32(const json::Value& value) {
    if (value.is_number_integer() && value.get<std::int64_t>() >= 0 && value.get<std::int64_t>() <= 0xffffffffll)
        return static_cast<std::uint32_t>(value.get<std::int64_t>());
    if (value.is_number_integer()) fail("invalid value: " + found(value) + ", expected u32");
    fail("invalid type: " + found(value) + ", expected u32");
}

double read_number(const json::Value& value) {
    if (!value.is_number()) fail("invalid type: " + found(value) + ", expected f64");
    return value.get<double>();
}

bool read_bool(const json::Value& value) {
    if (!value.is_boolean()) fail("invalid type: " + found(value) + ", expected a boolean");
    return value.get<bool>();
}

std::size_t read_variant(const json::Value& value, std::string_view what, const std::vector<std::string_view>& names) {
    std::string name;
    if (value.is_string()) {
        name = value.get<std::string>();
    } else if (value.is_object() && value.size() == 1 && value.begin().value().is_null()) {
        name = value.begin().key();
    } else {
        fail("invalid type: " + found(value) + ", expected " + std::string(what));
    }
    auto it = std::find(names.begin(), names.end(), name);
    if (it == names.end()) fail("unknown variant `" + name + "`, expected " + expected_names(names));
    return static_cast<std::size_t>(it - names.begin());
}

}  // namespace zov::sweep_tune
