#pragma once
// Writes a record from its key table ("base/json/keys.h") as the daemon and the plugins
// send it: every member in table order, an absent optional as null (the readers take
// null and absent alike), an enumeration as its name, a list as an array. The daemon,
// which sends its objects with their keys sorted, sorts what this builds.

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
    } else if constexpr (NamedEnum<M>) {
        for (const auto& [value, name] : EnumNames<M>::names)
            if (value == member) return Value(name);
        throw Error("a value without a name cannot be written");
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

}  // namespace detail

template <class T>
Value write_record(const T& record) {
    static_assert(Record<T>, "a record written from its key table needs one");
    Value out = Value::object();
    std::apply([&](const auto&... k) { ((out[std::string(k.name)] = detail::write_member(record.*k.member)), ...); },
               KeyTable<T>::keys);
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
