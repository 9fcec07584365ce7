#pragma once
// Writes a record declared with a key table ("base/json/keys.h") straight into text,
// by the shared writer's rules ("base/json/record_writer.h"): every member in table
// order, an absent optional as null unless its key leaves it out, an enumeration as its
// name, a list as an array, a type with a `Coding` as the value that writes. The same
// record built as a value and written gives the same bytes; written `Order::sorted`,
// the bytes of that value with every object's keys sorted (`json::sort_keys`).

#include <array>
#include <concepts>
#include <cstddef>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/json.h"
#include "base/json/keys.h"
#include "base/json/record_writer.h"
#include "eq-core/band.h"
#include "zov/store/json_text.h"

namespace zov {

// The order of a record's members in its text: its table's, or ascending byte order of
// key at every level.
enum class Order { table, sorted };

template <Order O = Order::table, class T>
void write_record_text(JsonText& out, const T& record);

namespace detail {

// Declared together so that each finds the others whatever the nesting.
template <Order O, class M>
void write_text(JsonText& out, const M& member);
template <Order O, class M>
void write_text(JsonText& out, const std::optional<M>& member);
template <Order O, class M>
void write_text(JsonText& out, const std::vector<M>& items);

template <Order O, class M>
void write_text(JsonText& out, const M& member) {
    namespace json = korvel::json;
    if constexpr (json::Record<M>) {
        write_record_text<O>(out, member);
    } else if constexpr (std::is_same_v<M, korvel::eq::BandType>) {
        // Its coding's value is the code, written here without building that value: a
        // store's text holds a type for every band.
        out.integer(korvel::eq::code(member));
    } else if constexpr (json::Coded<M>) {
        out.value(json::Coding<M>::write(member), O == Order::sorted);
    } else if constexpr (json::NamedEnum<M>) {
        const std::string_view name = json::enum_name(member);
        if (name.empty()) throw json::Error("a value without a name cannot be written");
        out.string(name);
    } else if constexpr (std::is_same_v<M, bool>) {
        out.boolean(member);
    } else if constexpr (std::floating_point<M>) {
        out.number(member);
    } else if constexpr (std::unsigned_integral<M>) {
        out.integer(member);
    } else {
        static_assert(std::is_same_v<M, std::string>, "a member type the text writer has no rule for");
        out.string(member);
    }
}

template <Order O, class M>
void write_text(JsonText& out, const std::optional<M>& member) {
    if (member)
        write_text<O>(out, *member);
    else
        out.null();
}

template <Order O, class M>
void write_text(JsonText& out, const std::vector<M>& items) {
    out.open_array();
    for (const M& item : items) {
        out.element();
        write_text<O>(out, item);
    }
    out.close_array();
}

// Whether a key goes into the text as it is, between quotes (as the writer's plain texts).
constexpr bool plain_key(std::string_view name) {
    for (const char c : name)
        if (c < 0x20 || c >= 0x7F || c == '"' || c == '\\') return false;
    return true;
}

template <class T>
inline constexpr std::size_t kKeyCount = std::tuple_size_v<std::decay_t<decltype(korvel::json::KeyTable<T>::keys)>>;

template <class T, std::size_t I>
inline constexpr std::string_view kKeyName = std::get<I>(korvel::json::KeyTable<T>::keys).name;

// The `I`th key of `T`'s table with its quotes and its colon, made when compiled: every
// record's member leads with one.
template <class T, std::size_t I>
inline constexpr auto kQuotedKey = [] {
    constexpr std::string_view name = kKeyName<T, I>;
    std::array<char, name.size() + 3> quoted{};
    quoted[0] = '"';
    for (std::size_t i = 0; i < name.size(); ++i) quoted[i + 1] = name[i];
    quoted[name.size() + 1] = '"';
    quoted[name.size() + 2] = ':';
    return quoted;
}();

template <Order O, class T, std::size_t I>
void write_key_text(JsonText& out, const T& record) {
    constexpr auto& k = std::get<I>(korvel::json::KeyTable<T>::keys);
    const auto& member = record.*k.member;
    if constexpr (k.has(korvel::json::Presence::left_out_when_empty))
        if (korvel::json::detail::is_empty(member)) return;
    if constexpr (plain_key(k.name))
        out.quoted_key(kQuotedKey<T, I>);
    else
        out.key(k.name);
    write_text<O>(out, member);
}

// A member of one of the records written into one object: which record (0 or 1), and
// its place in that record's table.
struct Place {
    std::size_t record = 0;
    std::size_t index = 0;
};

template <class T, std::size_t... I>
constexpr std::array<std::string_view, sizeof...(I)> key_names(std::index_sequence<I...>) {
    return {kKeyName<T, I>...};
}

// The members of records `A` and `B` (B may be `void`, none), A's first in table order,
// or all in ascending byte order of key.
template <Order O, class A, class B>
inline constexpr auto kPlaces = [] {
    constexpr std::size_t a = kKeyCount<A>;
    constexpr std::size_t b = [] {
        if constexpr (std::is_void_v<B>)
            return std::size_t{0};
        else
            return kKeyCount<B>;
    }();
    constexpr auto a_names = key_names<A>(std::make_index_sequence<a>());
    std::array<Place, a + b> places{};
    std::array<std::string_view, a + b> names{};
    for (std::size_t i = 0; i < a; ++i) places[i] = {0, i}, names[i] = a_names[i];
    if constexpr (!std::is_void_v<B>) {
        constexpr auto b_names = key_names<B>(std::make_index_sequence<b>());
        for (std::size_t i = 0; i < b; ++i) places[a + i] = {1, i}, names[a + i] = b_names[i];
    }
    if constexpr (O == Order::sorted) {
        // Insertion sort: a handful of keys, at compile time.
        for (std::size_t i = 1; i < places.size(); ++i)
            for (std::size_t j = i; j > 0 && names[j] < names[j - 1]; --j) {
                std::swap(places[j], places[j - 1]);
                std::swap(names[j], names[j - 1]);
            }
    }
    return places;
}();

template <Order O, class A, class B, std::size_t... P>
void write_places(JsonText& out, const A& a, const B* b, std::index_sequence<P...>) {
    constexpr auto& places = kPlaces<O, A, B>;
    const auto one = [&]<std::size_t N>(std::integral_constant<std::size_t, N>) {
        if constexpr (places[N].record == 0)
            write_key_text<O, A, places[N].index>(out, a);
        else if constexpr (!std::is_void_v<B>)
            write_key_text<O, B, places[N].index>(out, *b);
    };
    (one(std::integral_constant<std::size_t, P>()), ...);
}

}  // namespace detail

// The record's members, as keys of the object open in `out`.
template <Order O = Order::table, class T>
void write_members_text(JsonText& out, const T& record) {
    detail::write_places<O, T, void>(out, record, nullptr, std::make_index_sequence<detail::kKeyCount<T>>());
}

// The members of two records written as one object (`a`'s first in table order), as
// keys of the object open in `out`.
template <Order O, class A, class B>
void write_members_text(JsonText& out, const A& a, const B& b) {
    detail::write_places<O, A, B>(out, a, &b, std::make_index_sequence<detail::kKeyCount<A> + detail::kKeyCount<B>>());
}

template <Order O, class T>
void write_record_text(JsonText& out, const T& record) {
    out.open_object();
    write_members_text<O>(out, record);
    out.close_object();
}

}  // namespace zov
