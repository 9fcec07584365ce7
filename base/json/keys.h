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

// Declared with KORVEL_KEYS (below): `keys`, a tuple of `key(...)` in the order the
// members are written, and `name`, the record's own as its reader's sentences say it
// ("struct Level"). A type without a table has this empty one.
template <class T>
struct KeyTable {};

// Whether the daemon's object reader (`read_object` in "base/json/member_reading.h")
// drops members the table does not list rather than refusing them.
template <class T>
inline constexpr bool passes_over_unknown = false;
// Whether that reader looks the members up in table order, so that the first member
// missing or unreadable in that order is the one reported.
template <class T>
inline constexpr bool reads_in_table_order = false;

// The last part of a qualified name: "Level" of "zov::Level".
constexpr std::string_view unqualified(std::string_view name) {
    const std::size_t colon = name.rfind(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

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

// Declares the key table of the record `Type` at the outermost namespace (or in korvel or
// korvel::json), `T` naming the record in its keys, e.g.
//   KORVEL_KEYS(zov::Level, key("db", &T::db), key("mute", &T::mute));
// and, where its reader should, beside it:
//   template <> inline constexpr bool korvel::json::passes_over_unknown<zov::Level> = true;
#define KORVEL_KEYS(Type, ...)                                                                   \
    template <>                                                                                  \
    struct korvel::json::KeyTable<Type> {                                                        \
        using T = Type;                                                                          \
        static constexpr std::string_view name = ::korvel::json::unqualified(#Type);             \
        static constexpr auto keys = std::tuple{__VA_ARGS__};                                    \
    }
