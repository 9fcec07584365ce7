#pragma once
// How a record names its members on the wire: its key table and an enumeration's
// names, declared once beside the record and read by each program's own reader (the
// application's in "app/json/coding.h", the daemon's where its records are read) and by
// the shared writer ("base/json/record_writer.h"). A header that declares the tables of
// its records includes this alone.

#include <array>
#include <cstdint>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

namespace korvel::json {

// How one member stands apart from the plain rule (an absent optional written as null,
// a missing member refused unless it is optional). Combined with `|`.
enum class Presence : std::uint8_t {
    plain = 0,
    // The writer leaves out an absent optional or an empty list.
    left_out_when_empty = 1,
    // The daemon's readers give a missing member the record's default.
    may_be_missing = 2,
    // Written, never read: the daemon's readers pass the member over as unknown.
    written_only = 4,
};

constexpr Presence operator|(Presence a, Presence b) {
    return static_cast<Presence>(static_cast<std::uint8_t>(a) | static_cast<std::uint8_t>(b));
}

// One member of a record's key table.
template <class T, class M>
struct Key {
    std::string_view name;
    M T::*member;
    Presence presence = Presence::plain;

    constexpr bool has(Presence p) const {
        return (static_cast<std::uint8_t>(presence) & static_cast<std::uint8_t>(p)) != 0;
    }
};

template <class T, class M>
constexpr Key<T, M> key(std::string_view name, M T::*member, Presence presence = Presence::plain) {
    return {name, member, presence};
}

// Specialise with `static constexpr auto keys = std::tuple{key(...), ...};`, in the
// order the members are written. A record the daemon reads also names itself, as its
// reader's sentences do: `static constexpr std::string_view name = "Bell";`. The
// daemon's object reader (`read_object` in "base/json/member_reading.h") also takes
// `static constexpr bool passes_over_unknown = true;` (members the table does not list
// are dropped rather than refused) and `static constexpr bool reads_in_table_order =
// true;` (members are looked up in table order, so the first member missing or
// unreadable in that order is the one reported). A type without a table has this empty
// one.
template <class T>
struct KeyTable {};

// Specialise for an enumeration with `static constexpr std::array names = {
// std::pair{E::a, "a"}, ... };` (and, for the daemon's reader, its `name`); any other
// text is refused by the readers. A type without names has this empty one.
template <class E>
struct EnumNames {};

// A member type that is neither a record, a named enumeration nor a plain value: specialise
// with `static Value write(const M&)` and `static M read(const Value&, std::string_view
// key)` (Value from "base/json_fwd.h"), the key naming the member in refusals.
template <class M>
struct Coding {};

template <class T>
concept Record = requires { KeyTable<T>::keys; };

template <class M>
concept Coded = requires { &Coding<M>::write; };

template <class T>
concept NamedEnum = std::is_enum_v<T> && requires { EnumNames<T>::names; };

// The name of `value`; empty for a value the table does not name.
template <NamedEnum E>
constexpr std::string_view enum_name(E value) {
    for (const auto& [member, name] : EnumNames<E>::names)
        if (member == value) return name;
    return {};
}

}  // namespace korvel::json
