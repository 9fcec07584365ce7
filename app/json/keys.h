#pragma once
// How a record names its members on the wire for the application's reader: its key
// table and an enumeration's names (declared as in "base/json/keys.h"), and the
// customisation point for any other type. A header that declares the tables of its
// records includes this alone; code that reads or writes them includes
// "app/json/coding.h" (which describes the rules).

#include <array>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "base/json/keys.h"
#include "base/json_fwd.h"

namespace korvel::app::json {

using Value = korvel::json::Value;
// Where in a value the reader or writer is (see "app/json/coding.h").
class Path;

using korvel::json::Key;
using korvel::json::key;

// The application's records declare their tables in this namespace with
// KORVEL_APP_KEYS (below); a record the daemon and the plugins read as well declares its
// table once, in korvel::json's with KORVEL_KEYS ("base/json/keys.h"), which these fall
// back to.
template <class T>
struct KeyTable : korvel::json::KeyTable<T> {};
template <class E>
struct EnumNames : korvel::json::EnumNames<E> {};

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

// Declares the key table of the application's record `Type`, inside namespace
// korvel::app::json, `T` naming the record in its keys, e.g.
//   KORVEL_APP_KEYS(Band, key("freq", &T::freq), key("gain", &T::gain));
#define KORVEL_APP_KEYS(Type, ...)                                                               \
    template <>                                                                                  \
    struct KeyTable<Type> {                                                                      \
        using T = Type;                                                                          \
        static constexpr auto keys = std::tuple{__VA_ARGS__};                                    \
    }
