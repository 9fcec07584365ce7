#pragma once
// Writes a record declared with a key table ("base/json/keys.h") straight into text,
// by the shared writer's rules ("base/json/record_writer.h"): every member in table
// order, an absent optional as null unless its key leaves it out, an enumeration as its
// name, a list as an array, a type with a `Coding` as the value that writes. The same
// record built as a value and written gives the same bytes.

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

template <class T>
void write_record_text(JsonText& out, const T& record);

namespace detail {

// Declared together so that each finds the others whatever the nesting.
template <class M>
void write_text(JsonText& out, const M& member);
template <class M>
void write_text(JsonText& out, const std::optional<M>& member);
template <class M>
void write_text(JsonText& out, const std::vector<M>& items);

template <class M>
void write_text(JsonText& out, const M& member) {
    namespace json = korvel::json;
    if constexpr (json::Record<M>) {
        write_record_text(out, member);
    } else if constexpr (std::is_same_v<M, korvel::eq::BandType>) {
        // Its coding's value is the code, written here without building that value: a
        // store's text holds a type for every band.
        out.integer(korvel::eq::code(member));
    } else if constexpr (json::Coded<M>) {
        out.value(json::Coding<M>::write(member), false);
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

template <class M>
void write_text(JsonText& out, const std::optional<M>& member) {
    if (member)
        write_text(out, *member);
    else
        out.null();
}

template <class M>
void write_text(JsonText& out, const std::vector<M>& items) {
    out.open_array();
    for (const M& item : items) {
        out.element();
        write_text(out, item);
    }
    out.close_array();
}

// Whether a key goes into the text as it is, between quotes (as the writer's plain texts).
constexpr bool plain_key(std::string_view name) {
    for (const char c : name)
        if (c < 0x20 || c >= 0x7F || c == '"' || c == '\\') return false;
    return true;
}

// The `I`th key of `T`'s table with its quotes and its colon, made when compiled: every
// record's member leads with one.
template <class T, std::size_t I>
inline constexpr auto kQuotedKey = [] {
    constexpr std::string_view name = std::get<I>(korvel::json::KeyTable<T>::keys).name;
    std::array<char, name.size() + 3> quoted{};
    quoted[0] = '"';
    for (std::size_t i = 0; i < name.size(); ++i) quoted[i + 1] = name[i];
    quoted[name.size() + 1] = '"';
    quoted[name.size() + 2] = ':';
    return quoted;
}();

template <class T, std::size_t I>
void write_key_text(JsonText& out, const T& record) {
    constexpr auto& k = std::get<I>(korvel::json::KeyTable<T>::keys);
    const auto& member = record.*k.member;
    if constexpr (k.has(korvel::json::Presence::left_out_when_empty))
        if (korvel::json::detail::is_empty(member)) return;
    if constexpr (plain_key(k.name))
        out.quoted_key(kQuotedKey<T, I>);
    else
        out.key(k.name);
    write_text(out, member);
}

template <class T, std::size_t... I>
void write_members_text(JsonText& out, const T& record, std::index_sequence<I...>) {
    (write_key_text<T, I>(out, record), ...);
}

}  // namespace detail

// The record's members, as keys of the object open in `out`.
template <class T>
void write_members_text(JsonText& out, const T& record) {
    constexpr std::size_t count = std::tuple_size_v<std::decay_t<decltype(korvel::json::KeyTable<T>::keys)>>;
    detail::write_members_text(out, record, std::make_index_sequence<count>());
}

template <class T>
void write_record_text(JsonText& out, const T& record) {
    out.open_object();
    write_members_text(out, record);
    out.close_object();
}

}  // namespace zov
