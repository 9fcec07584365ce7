#pragma once
// Writes a record declared with a key table ("base/json/keys.h") straight into text,
// by the shared writer's rules ("base/json/record_writer.h"): every member in table
// order, an absent optional as null unless its key leaves it out, an enumeration as its
// name, a list as an array, a type with a `Coding` as the value that writes. The same
// record built as a value and written gives the same bytes.

#include <concepts>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include "base/json.h"
#include "base/json/keys.h"
#include "base/json/record_writer.h"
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

template <class T, class M>
void write_key_text(JsonText& out, const T& record, const korvel::json::Key<T, M>& k) {
    const M& member = record.*k.member;
    if (k.has(korvel::json::Presence::left_out_when_empty) && korvel::json::detail::is_empty(member)) return;
    out.key(k.name);
    write_text(out, member);
}

}  // namespace detail

// The record's members, as keys of the object open in `out`.
template <class T>
void write_members_text(JsonText& out, const T& record) {
    std::apply([&](const auto&... k) { (detail::write_key_text(out, record, k), ...); },
               korvel::json::KeyTable<T>::keys);
}

template <class T>
void write_record_text(JsonText& out, const T& record) {
    out.open_object();
    write_members_text(out, record);
    out.close_object();
}

}  // namespace zov
