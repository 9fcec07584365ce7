#pragma once
// How a record names its members on the wire: its key table and an enumeration's
// names, declared once beside the record and read by each program's own reader (the
// application's in "app/json/coding.h", the daemon's where its records are read) and by
// the shared writer ("base/json/record_writer.h"). A header that declares the tables of
// its records includes this alone.

#include <array>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

namespace korvel::json {

// One member of a record's key table.
template <class T, class M>
struct Key {
    std::string_view name;
    M T::*member;
};

template <class T, class M>
constexpr Key<T, M> key(std::string_view name, M T::*member) {
    return {name, member};
}

// Specialise with `static constexpr auto keys = std::tuple{key(...), ...};`, in the
// order the members are written. A record the daemon reads also names itself, as its
// reader's sentences do: `static constexpr std::string_view name = "Bell";`. A type
// without a table has this empty one.
template <class T>
struct KeyTable {};

// Specialise for an enumeration with `static constexpr std::array names = {
// std::pair{E::a, "a"}, ... };` (and, for the daemon's reader, its `name`); any other
// text is refused by the readers. A type without names has this empty one.
template <class E>
struct EnumNames {};

template <class T>
concept Record = requires { KeyTable<T>::keys; };

template <class T>
concept NamedEnum = std::is_enum_v<T> && requires { EnumNames<T>::names; };

}  // namespace korvel::json
