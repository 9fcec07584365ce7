#pragma once
// The members of a record declared with a key table ("base/json/keys.h") as the daemon's
// plain readers take them: a number, a Boolean, a text or a non-negative integer, each
// refused with a sentence that names its key ("invalid type: string, expected a number
// for `db`"); an optional member reads null as none. The readers built on these choose
// the record's own form (an object only, or an array too) and its refusals.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>

#include "base/json.h"
#include "base/json/keys.h"

namespace korvel::json {

template <class M>
struct IsOptional : std::false_type {};
template <class M>
struct IsOptional<std::optional<M>> : std::true_type {};

template <class M>
M read_member(const Value& value, std::string_view key) {
    if constexpr (IsOptional<M>::value) {
        if (value.is_null()) return std::nullopt;
        return read_member<typename M::value_type>(value, key);
    } else if constexpr (std::is_same_v<M, double>) {
        return to_f64(value, key);
    } else if constexpr (std::is_same_v<M, bool>) {
        return to_bool(value, key);
    } else if constexpr (std::is_same_v<M, std::uint64_t>) {
        return to_u64(value, key);
    } else {
        static_assert(std::is_same_v<M, std::string>, "a member type the plain readers have no rule for");
        return to_string(value, key);
    }
}

// Reads `value` into the member at `index` of the table of `T`.
template <class T>
void read_member_at(T& record, std::size_t index, const Value& value) {
    std::size_t at = 0;
    const auto take = [&](const auto& k) {
        using M = std::remove_cvref_t<decltype(record.*k.member)>;
        if (at++ == index) record.*k.member = read_member<M>(value, k.name);
    };
    std::apply([&](const auto&... k) { (take(k), ...); }, KeyTable<T>::keys);
}

// Throws "missing field `k`" for the first member, in table order, that is not optional
// and was not seen (`seen[i]` for the member at i).
template <class T, class Seen>
void require_members(const Seen& seen) {
    std::size_t at = 0;
    const auto require = [&](const auto& k) {
        using M = std::remove_cvref_t<decltype(std::declval<T&>().*k.member)>;
        if (!IsOptional<M>::value && !seen[at]) throw Error("missing field `" + std::string(k.name) + "`");
        ++at;
    };
    std::apply([&](const auto&... k) { (require(k), ...); }, KeyTable<T>::keys);
}

}  // namespace korvel::json
