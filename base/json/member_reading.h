#pragma once
// The members of a record declared with a key table ("base/json/keys.h") as the daemon's
// plain readers take them: a number, a Boolean, a text or a non-negative integer, each
// refused with a sentence that names its key ("invalid type: string, expected a number
// for `db`"); an enumeration by its name ("unknown variant `x`, expected `a` or `b`"); a
// list as an array ("invalid type: null, expected a sequence for `bands`"); a record as
// `read_object` reads it; a type with a `Coding` as that says. An optional member reads
// null as none. The readers built on these choose the record's own form (an object
// only, or an array too) and its refusals; `read_object` is the object-only one.

#include <cstddef>
#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "base/json.h"
#include "base/json/keys.h"

namespace korvel::json {

template <class M>
struct IsOptional : std::false_type {};
template <class M>
struct IsOptional<std::optional<M>> : std::true_type {};

template <class M>
struct IsList : std::false_type {};
template <class M>
struct IsList<std::vector<M>> : std::true_type {};

template <class T>
T read_object(const Value& value);

// "unknown variant `x`, expected `a`", "... expected `a` or `b`", "... expected one of
// `a`, `b`, `c`".
template <NamedEnum E>
[[noreturn]] void unknown_variant(const std::string& text) {
    constexpr auto& names = EnumNames<E>::names;
    std::string sentence = "unknown variant `" + text + "`, expected ";
    if (names.size() > 2) sentence += "one of ";
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) sentence += names.size() > 2 ? ", " : " or ";
        sentence += "`" + std::string(names[i].second) + "`";
    }
    throw Error(sentence);
}

template <class M>
M read_member(const Value& value, std::string_view key) {
    if constexpr (IsOptional<M>::value) {
        if (value.is_null()) return std::nullopt;
        return read_member<typename M::value_type>(value, key);
    } else if constexpr (IsList<M>::value) {
        if (!value.is_array())
            throw Error("invalid type: " + std::string(kind_name(value)) + ", expected a sequence for `" +
                        std::string(key) + "`");
        M out;
        out.reserve(value.size());
        for (const Value& item : value) out.push_back(read_member<typename M::value_type>(item, key));
        return out;
    } else if constexpr (Record<M>) {
        return read_object<M>(value);
    } else if constexpr (Coded<M>) {
        return Coding<M>::read(value, key);
    } else if constexpr (NamedEnum<M>) {
        const std::string text = to_string(value, key);
        for (const auto& [member, name] : EnumNames<M>::names)
            if (text == name) return member;
        unknown_variant<M>(text);
    } else if constexpr (std::is_same_v<M, double>) {
        return to_f64(value, key);
    } else if constexpr (std::is_same_v<M, bool>) {
        return to_bool(value, key);
    } else if constexpr (std::is_same_v<M, std::uint64_t>) {
        return to_u64(value, key);
    } else if constexpr (std::is_unsigned_v<M>) {
        // "invalid value: integer `300`, expected u8 for `score`"
        const std::uint64_t n = to_u64(value, key);
        if (n > std::numeric_limits<M>::max())
            throw Error("invalid value: integer `" + std::to_string(n) + "`, expected u" +
                        std::to_string(8 * sizeof(M)) + " for `" + std::string(key) + "`");
        return static_cast<M>(n);
    } else {
        static_assert(std::is_same_v<M, std::string>, "a member type the plain readers have no rule for");
        return to_string(value, key);
    }
}

// Reads `value` into the member at `index` of the table of `T` with
// `reader.template operator()<M>(value, key)`, a reader of its own for some members.
template <class T, class Reader>
void read_member_at(T& record, std::size_t index, const Value& value, const Reader& reader) {
    std::size_t at = 0;
    const auto take = [&](const auto& k) {
        using M = std::remove_cvref_t<decltype(record.*k.member)>;
        if (at++ == index) record.*k.member = reader.template operator()<M>(value, k.name);
    };
    std::apply([&](const auto&... k) { (take(k), ...); }, KeyTable<T>::keys);
}

// Reads `value` into the member at `index` of the table of `T`.
template <class T>
void read_member_at(T& record, std::size_t index, const Value& value) {
    read_member_at(record, index, value,
                   []<class M>(const Value& v, std::string_view key) { return read_member<M>(v, key); });
}

// Whether a reader may do without the member: an optional, or a key that says so.
template <class T, class M>
constexpr bool may_lack(const Key<T, M>& k) {
    return IsOptional<M>::value || k.has(Presence::may_be_missing) || k.has(Presence::written_only);
}

// Throws "missing field `k`" for the first member, in table order, that the reader may
// not do without and was not seen (`seen[i]` for the member at i).
template <class T, class Seen>
void require_members(const Seen& seen) {
    std::size_t at = 0;
    const auto require = [&](const auto& k) {
        if (!may_lack(k) && !seen[at]) throw Error("missing field `" + std::string(k.name) + "`");
        ++at;
    };
    std::apply([&](const auto&... k) { (require(k), ...); }, KeyTable<T>::keys);
}

// Reads a record from an object only ("invalid type: array, expected struct Level"). By
// default its members are read in the object's order, a member the table does not list
// (or lists as written only) refused ("unknown field `x`, expected one of `db`, `mute`"),
// and then the first missing member refused; see "base/json/keys.h" for a record's
// `passes_over_unknown` and `reads_in_table_order` (which, when unknown members are
// refused, looks for them before reading any). Throws Error.
template <class T>
T read_object(const Value& value) {
    using Table = KeyTable<T>;
    constexpr std::size_t count = std::tuple_size_v<decltype(Table::keys)>;
    expect_object(value, "struct " + std::string(Table::name));
    T out{};
    if constexpr (reads_in_table_order<T>) {
        if constexpr (!passes_over_unknown<T>) {
            for (auto it = value.begin(); it != value.end(); ++it) {
                bool listed = false;
                std::apply([&](const auto&... k) { ((listed = listed || it.key() == k.name), ...); }, Table::keys);
                if (!listed) std::apply([&](const auto&... k) { unknown_field(it.key(), {k.name...}); }, Table::keys);
            }
        }
        const auto take = [&](const auto& k) {
            if (k.has(Presence::written_only)) return;
            using M = std::remove_cvref_t<decltype(out.*k.member)>;
            const Value* member = find(value, k.name);
            if (member == nullptr) {
                if (!may_lack(k)) throw Error("missing field `" + std::string(k.name) + "`");
                return;
            }
            out.*k.member = read_member<M>(*member, k.name);
        };
        std::apply([&](const auto&... k) { (take(k), ...); }, Table::keys);
        return out;
    } else {
        std::array<bool, count> seen{};
        for (auto it = value.begin(); it != value.end(); ++it) {
            std::size_t index = count;
            std::size_t at = 0;
            std::apply(
                [&](const auto&... k) {
                    ((index = index == count && !k.has(Presence::written_only) && it.key() == k.name ? at : index,
                      ++at),
                     ...);
                },
                Table::keys);
            if (index == count) {
                if constexpr (passes_over_unknown<T>) {
                    continue;
                } else {
                    std::apply(
                        [&](const auto&... k) {
                            std::vector<std::string_view> listed;
                            ((k.has(Presence::written_only) ? void() : listed.push_back(k.name)), ...);
                            unknown_field(it.key(), listed);
                        },
                        Table::keys);
                }
            }
            read_member_at(out, index, it.value());
            seen[index] = true;
        }
        require_members<T>(seen);
        return out;
    }
}

// Reads a record from an array of its members' values in table order: one value for
// each ("invalid length 2, expected struct Saved with 3 elements"), or with `may_be_short`
// at most one each, the members without a value keeping their defaults. Throws Error.
template <class T>
T read_elements(const Value& value, bool may_be_short) {
    using Table = KeyTable<T>;
    constexpr std::size_t count = std::tuple_size_v<decltype(Table::keys)>;
    if (value.size() > count || (!may_be_short && value.size() < count))
        throw Error("invalid length " + std::to_string(value.size()) + ", expected struct " +
                    std::string(Table::name) + " with " + std::to_string(count) + " elements");
    T out{};
    for (std::size_t i = 0; i < value.size(); ++i) read_member_at(out, i, value[i]);
    return out;
}

}  // namespace korvel::json
