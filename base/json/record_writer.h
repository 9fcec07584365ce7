#pragma once
// Writes a record from its key table ("base/json/keys.h") as the daemon and the plugins
// send it: every member in table order, an absent optional as null (the readers take
// null and absent alike) unless its key says it is left out, an enumeration as its
// name, a list as an array, a type with a `Coding` as that says. The daemon, which sends
// most of its objects with their keys sorted, sorts what this builds.

#include <concepts>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include "base/json.h"
#include "base/json/keys.h"

namespace korvel::json {

template <class T>
Value write_record(const T& value);

namespace detail {

// Declared together so that each finds the others whatever the nesting.
template <class M>
Value write_member(const M& member);
template <class M>
Value write_member(const std::optional<M>& member);
template <class M>
Value write_member(const std::vector<M>& items);

template <class M>
Value write_member(const M& member) {
    if constexpr (Record<M>) {
        return write_record(member);
    } else if constexpr (Coded<M>) {
        return Coding<M>::write(member);
    } else if constexpr (NamedEnum<M>) {
        const std::string_view name = enum_name(member);
        if (name.empty()) throw Error("a value without a name cannot be written");
        return Value(std::string(name));
    } else {
        return Value(member);
    }
}

template <class M>
Value write_member(const std::optional<M>& member) {
    return member ? write_member(*member) : Value(nullptr);
}

template <class M>
Value write_member(const std::vector<M>& items) {
    Value out = Value::array();
    for (const M& item : items) out.push_back(write_member(item));
    return out;
}

template <class M>
bool is_empty(const M& member) {
    if constexpr (requires { member.has_value(); })
        return !member.has_value();
    else if constexpr (requires { member.empty(); })
        return member.empty();
    else
        return false;
}

template <class T, class M>
void write_key(Value& out, const T& record, const Key<T, M>& k) {
    const M& member = record.*k.member;
    if (k.has(Presence::left_out_when_empty) && is_empty(member)) return;
    out[std::string(k.name)] = write_member(member);
}

}  // namespace detail

// Adds the record's members to `out` (an object), in table order after what it holds.
template <class T>
void write_members(const T& record, Value& out) {
    static_assert(Record<T>, "a record written from its key table needs one");
    std::apply([&](const auto&... k) { (detail::write_key(out, record, k), ...); }, KeyTable<T>::keys);
}

template <class T>
Value write_record(const T& record) {
    Value out = Value::object();
    write_members(record, out);
    return out;
}

// The record as the daemon sends it: written from its table, then the keys of every
// object in it sorted.
template <class T>
Value write_sorted(const T& record) {
    Value out = write_record(record);
    sort_keys(out);
    return out;
}

}  // namespace korvel::json
