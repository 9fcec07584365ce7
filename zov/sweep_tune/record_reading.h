#pragma once
// Reads a record declared with a key table ("base/json/keys.h") as every Sweep Tune
// record is read (zov/sweep_tune/reading.h): strictly, by its listed keys, as an object
// or as an array of its values in key order; an optional member may be absent or null.
// The table names the record (and an enumeration its names) for the sentences:
// "invalid type: string \"x\", expected struct Bell", "unknown variant `x`, expected
// `peak` or `dip`". Throws `Unfit`.

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include "base/json/keys.h"
#include "base/json/member_reading.h"
#include "zov/sweep_tune/reading.h"

namespace zov::sweep_tune {

template <class T>
T read_record(const json::Value& value);

namespace detail {

using korvel::json::IsOptional;

// Declared together so that each finds the others whatever the nesting.
template <class M>
struct MemberReader;

template <class M>
M read_member(const json::Value& value) {
    return MemberReader<M>::read(value);
}

template <class M>
struct MemberReader {
    static M read(const json::Value& value) {
        if constexpr (korvel::json::Record<M>) {
            return read_record<M>(value);
        } else if constexpr (korvel::json::NamedEnum<M>) {
            using Names = korvel::json::EnumNames<M>;
            std::vector<std::string_view> names;
            for (const auto& [e, name] : Names::names) names.push_back(name);
            return Names::names[read_variant(value, "enum " + std::string(Names::name), names)].first;
        } else if constexpr (std::is_same_v<M, std::string>) {
            return read_text(value);
        } else if constexpr (std::is_same_v<M, bool>) {
            return read_bool(value);
        } else if constexpr (std::is_same_v<M, std::uint32_t>) {
            return read_u32(value);
        } else if constexpr (std::is_same_v<M, std::uint64_t>) {
            return read_u64(value);
        } else {
            static_assert(std::is_same_v<M, double>, "a member type the Sweep Tune reader has no rule for");
            return read_number(value);
        }
    }
};

template <class M>
struct MemberReader<std::vector<M>> {
    static std::vector<M> read(const json::Value& value) {
        if (!value.is_array()) throw Unfit("invalid type: " + found(value) + ", expected a sequence", &value);
        std::vector<M> out;
        out.reserve(value.size());
        for (const json::Value& item : value) out.push_back(read_member<M>(item));
        return out;
    }
};

template <class T, class M>
constexpr bool required(const korvel::json::Key<T, M>&) {
    return !IsOptional<M>::value;
}

template <class T, class M>
void read_key(const Record& record, T& into, const korvel::json::Key<T, M>& k) {
    if constexpr (IsOptional<M>::value) {
        const json::Value* value = record.get(k.name);
        into.*k.member = value ? std::optional(read_member<typename M::value_type>(*value)) : std::nullopt;
    } else {
        into.*k.member = read_member<M>(record.need(k.name));
    }
}

}  // namespace detail

template <class T>
T read_record(const json::Value& value) {
    using Table = korvel::json::KeyTable<T>;
    std::vector<Record::Key> keys;
    std::apply([&](const auto&... k) { (keys.push_back(Record::Key{k.name, detail::required(k)}), ...); }, Table::keys);
    const std::string what = "struct " + std::string(Table::name);
    Record record(value, what, keys);
    T out{};
    std::apply([&](const auto&... k) { (detail::read_key(record, out, k), ...); }, Table::keys);
    return out;
}

// One member's value on its own, by the rule of its type (an enumeration by its names).
template <class M>
M read_value(const json::Value& value) {
    return detail::read_member<M>(value);
}

}  // namespace zov::sweep_tune
