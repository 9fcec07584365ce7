#pragma once
// How a record names its members on the wire: its key table, an enumeration's names,
// and the customisation point for any other type. A header that declares the tables of
// its records includes this alone; code that reads or writes them includes
// "app/json/coding.h" (which describes the rules).

#include <array>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "base/json_fwd.h"

namespace korvel::app::json {

using Value = korvel::json::Value;
// Where in a value the reader or writer is (see "app/json/coding.h").
class Path;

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
// order the members are written.
template <class T>
struct KeyTable;

// Specialise for an enumeration with `static constexpr std::array names = {
// std::pair{E::a, "a"}, ... };`; any other text is refused by the reader.
template <class E>
struct EnumNames;

// Any other type: specialise `Coding<T>` with `static T read(const Value&, const Path&)`
// and `static Value write(const T&, const Path&)`.
template <class T>
struct Coding;

template <class T>
concept Record = requires { KeyTable<T>::keys; };

// A record's reader and writer, built from its key table (the bodies are in
// "app/json/coding.h"). So that they are compiled once rather than in every file that
// reads the record, the header that declares a table also declares
// `extern template struct RecordCoding<T>;` and the record's .cpp defines it with
// `template struct RecordCoding<T>;`. A table local to one .cpp needs neither.
template <class T>
struct RecordCoding {
    static T read(const Value& v, const Path& path);
    static Value write(const T& record, const Path& path);
};

template <class T>
concept NamedEnum = std::is_enum_v<T> && requires { EnumNames<T>::names; };

}  // namespace korvel::app::json
