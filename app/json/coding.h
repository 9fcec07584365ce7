#pragma once
// The application's one JSON reader and writer for the daemon's JSON.
//
// Records cross the wire through key tables: each record type names, once, the wire
// key of each of its members (its `KeyTable<T>`, declared in one line). Nothing converts
// keys by rule, so the keys of string-keyed maps (plugin ids, "advanced.level_match",
// application identifiers) pass exactly as they are.
//
//     struct Volume { double db = 0; bool muted = false; std::optional<std::string> uid; };
//     namespace korvel::app::json {
//     KORVEL_APP_KEYS(Volume, key("db", &T::db), key("muted", &T::muted), key("uid", &T::uid));
//     }
//     Volume v = json::decode<Volume>(text);
//     std::string body = json::encode(v);
//
// Reading: a record's members are required unless optional (absent or null read as
// none); unknown keys are ignored. Integers read only from numbers with an integral
// value inside the target's range; a Boolean only from true or false.
// Writing: an absent optional member is left out. A float that is not finite is never
// written: the daemon reads a null as "clear this setting", so writing fails instead.

#include <cmath>
#include <concepts>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "app/json/keys.h"
#include "base/json.h"

namespace korvel::app::json {

using Value = korvel::json::Value;

// A value that does not read as the wanted type, or cannot be written. what() names
// the place: "missing key `gain` at bands[1]", "NaN cannot be sent at global".
class CodingError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Where in a value the reader or writer is: "" at the top, then "bands[1].gain".
class Path {
public:
    Path() = default;
    Path member(std::string_view key) const;
    Path element(std::size_t index) const;
    std::string where() const;

private:
    explicit Path(std::string text) : text_(std::move(text)) {}
    std::string text_;
};

[[noreturn]] void fail(const Path& path, std::string_view problem);
[[noreturn]] void wrongKind(const Value& value, std::string_view expected, const Path& path);

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <class T>
T read(const Value& value, const Path& path = {});
template <class T>
Value write(const T& value, const Path& path = {});

// The plain values' readers and writers are compiled once, in coding.cpp.
template <>
struct Coding<bool> {
    static bool read(const Value& v, const Path& path);
    static Value write(bool b, const Path& path);
};

template <std::integral I>
    requires(!std::same_as<I, bool>)
struct Coding<I> {
    static I read(const Value& v, const Path& path) {
        if (v.is_number_unsigned()) {
            auto n = v.get<std::uint64_t>();
            if (n > static_cast<std::uint64_t>(std::numeric_limits<I>::max())) fail(path, "integer out of range");
            return static_cast<I>(n);
        }
        if (v.is_number_integer()) {
            auto n = v.get<std::int64_t>();
            if (!std::in_range<I>(n)) fail(path, "integer out of range");
            return static_cast<I>(n);
        }
        if (v.is_number_float()) {
            // "3.0" is an integer written as a float; "3.5" is not an integer.
            double d = v.get<double>();
            if (!std::isfinite(d) || std::trunc(d) != d) wrongKind(v, "an integer", path);
            // The bounds are powers of two (exact as doubles): max+1 = 2^bits.
            constexpr double upper = static_cast<double>(std::numeric_limits<I>::max() / 2 + 1) * 2.0;
            constexpr double lower = static_cast<double>(std::numeric_limits<I>::min());
            if (d < lower || d >= upper) fail(path, "integer out of range");
            return static_cast<I>(d);
        }
        wrongKind(v, "an integer", path);
    }
    static Value write(I n, const Path&) {
        if constexpr (std::is_signed_v<I>)
            return Value(static_cast<std::int64_t>(n));
        else
            return Value(static_cast<std::uint64_t>(n));
    }
};

template <std::floating_point F>
struct Coding<F> {
    static F read(const Value& v, const Path& path) {
        if (!v.is_number()) wrongKind(v, "a number", path);
        return static_cast<F>(v.get<double>());
    }
    static Value write(F f, const Path& path) {
        if (std::isnan(f)) fail(path, "NaN cannot be sent");
        if (std::isinf(f)) fail(path, "an infinite number cannot be sent");
        return Value(static_cast<double>(f));
    }
};

template <>
struct Coding<std::string> {
    static std::string read(const Value& v, const Path& path);
    static Value write(const std::string& s, const Path& path);
};

// A JSON value kept as it came (for values the application carries without reading).
template <>
struct Coding<Value> {
    static Value read(const Value& v, const Path& path);
    static Value write(const Value& v, const Path& path);
};

template <class T>
struct Coding<std::optional<T>> {
    static std::optional<T> read(const Value& v, const Path& path) {
        if (v.is_null()) return std::nullopt;
        return json::read<T>(v, path);
    }
    static Value write(const std::optional<T>& o, const Path& path) {
        return o ? json::write<T>(*o, path) : Value(nullptr);
    }
};

template <class T>
struct Coding<std::vector<T>> {
    static std::vector<T> read(const Value& v, const Path& path) {
        if (!v.is_array()) wrongKind(v, "an array", path);
        std::vector<T> out;
        out.reserve(v.size());
        for (std::size_t i = 0; i < v.size(); ++i) out.push_back(json::read<T>(v[i], path.element(i)));
        return out;
    }
    static Value write(const std::vector<T>& items, const Path& path) {
        Value out = Value::array();
        for (std::size_t i = 0; i < items.size(); ++i) out.push_back(json::write<T>(items[i], path.element(i)));
        return out;
    }
};

// String-keyed maps: the keys are data, never converted.
template <class T>
struct Coding<std::map<std::string, T>> {
    static std::map<std::string, T> read(const Value& v, const Path& path) {
        if (!v.is_object()) wrongKind(v, "an object", path);
        std::map<std::string, T> out;
        for (auto it = v.begin(); it != v.end(); ++it)
            out.emplace(it.key(), json::read<T>(it.value(), path.member(it.key())));
        return out;
    }
    static Value write(const std::map<std::string, T>& items, const Path& path) {
        Value out = Value::object();
        for (const auto& [k, item] : items) out[k] = json::write<T>(item, path.member(k));
        return out;
    }
};

namespace detail {

template <class T, class M>
void readMember(const Value& object, const Path& path, T& record, const Key<T, M>& k) {
    auto it = object.find(k.name);
    if (it == object.end()) {
        if constexpr (IsOptional<M>::value) {
            record.*k.member = std::nullopt;
            return;
        } else {
            fail(path, "missing key `" + std::string(k.name) + "`");
        }
    }
    record.*k.member = json::read<M>(*it, path.member(k.name));
}

template <class T, class M>
void writeMember(Value& object, const Path& path, const T& record, const Key<T, M>& k) {
    const M& member = record.*k.member;
    if constexpr (IsOptional<M>::value) {
        if (!member) return;
    }
    object[std::string(k.name)] = json::write<M>(member, path.member(k.name));
}

}  // namespace detail

template <class T>
T RecordCoding<T>::read(const Value& v, const Path& path) {
    if (!v.is_object()) wrongKind(v, "an object", path);
    T record{};
    std::apply([&](const auto&... k) { (detail::readMember(v, path, record, k), ...); }, KeyTable<T>::keys);
    return record;
}

template <class T>
Value RecordCoding<T>::write(const T& record, const Path& path) {
    Value out = Value::object();
    std::apply([&](const auto&... k) { (detail::writeMember(out, path, record, k), ...); }, KeyTable<T>::keys);
    return out;
}

template <Record T>
struct Coding<T> {
    static T read(const Value& v, const Path& path) { return RecordCoding<T>::read(v, path); }
    static Value write(const T& record, const Path& path) { return RecordCoding<T>::write(record, path); }
};

template <NamedEnum E>
struct Coding<E> {
    static E read(const Value& v, const Path& path) {
        if (!v.is_string()) wrongKind(v, "a string", path);
        const auto& text = v.get_ref<const std::string&>();
        for (const auto& [value, name] : EnumNames<E>::names)
            if (text == name) return value;
        fail(path, "unknown value \"" + text + "\"");
    }
    static Value write(E e, const Path& path) {
        for (const auto& [value, name] : EnumNames<E>::names)
            if (value == e) return Value(std::string(name));
        fail(path, "a value without a name cannot be sent");
    }
};

template <class T>
T read(const Value& value, const Path& path) {
    return Coding<T>::read(value, path);
}

template <class T>
Value write(const T& value, const Path& path) {
    return Coding<T>::write(value, path);
}

// Reads JSON text as T; a text that is not JSON fails with the reader's sentence.
// The value of a reply's text, or CodingError "the reply is not JSON: ...".
Value replyValue(std::string_view text);

template <class T>
T decode(std::string_view text) {
    return read<T>(replyValue(text));
}

// Compact JSON text of a value, members in key-table order.
template <class T>
std::string encode(const T& value) {
    return korvel::json::write(write<T>(value));
}

}  // namespace korvel::app::json
