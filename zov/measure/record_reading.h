#pragma once
// Reads a record declared with a key table ("base/json/keys.h") as every measurement
// record is read (measure/fields.h): as an object of its members or as an array of
// every member in table order, named for the sentences by its table
// ("invalid type: boolean, expected struct Audition"); a member that is a record, a
// list of records or an optional one is read by the same rules. Members that are not optional
// are required; a null or absent optional reads as none. Throws korvel::json::Error.

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/json/member_reading.h"
#include "zov/measure/fields.h"

namespace zov::measure {

// With `refuses_unknown` false, members the table does not list are passed over.
template <class T>
T read_record(const korvel::json::Value& value, bool refuses_unknown = true);

namespace detail {

template <class M>
constexpr bool optional_record = false;
template <class M>
constexpr bool optional_record<std::optional<M>> = korvel::json::Record<M>;
template <class M>
constexpr bool record_list = false;
template <class M>
constexpr bool record_list<std::vector<M>> = korvel::json::Record<M>;

template <class M>
M read_member(const korvel::json::Value& value, std::string_view key) {
    namespace json = korvel::json;
    if constexpr (json::Record<M>) {
        return read_record<M>(value);
    } else if constexpr (optional_record<M>) {
        if (value.is_null()) return std::nullopt;
        return read_record<typename M::value_type>(value);
    } else if constexpr (record_list<M>) {
        if (!value.is_array()) return json::read_member<M>(value, key);  // refused with its key
        M out;
        out.reserve(value.size());
        for (const json::Value& item : value) out.push_back(read_record<typename M::value_type>(item));
        return out;
    } else {
        return json::read_member<M>(value, key);
    }
}

}  // namespace detail

template <class T>
T read_record(const korvel::json::Value& value, bool refuses_unknown) {
    using Table = korvel::json::KeyTable<T>;
    constexpr std::size_t count = std::tuple_size_v<decltype(Table::keys)>;
    const std::array<std::string_view, count> fields =
        std::apply([](const auto&... k) { return std::array<std::string_view, count>{k.name...}; }, Table::keys);
    const std::string name = "struct " + std::string(Table::name);
    T out{};
    const std::vector<bool> seen =
        read_fields(value, RecordShape{name, fields, refuses_unknown},
                    [&](std::size_t field, const korvel::json::Value& v) {
                        korvel::json::read_member_at(out, field, v,
                                                     []<class M>(const korvel::json::Value& m, std::string_view key) {
                                                         return detail::read_member<M>(m, key);
                                                     });
                    });
    korvel::json::require_members<T>(seen);
    return out;
}

}  // namespace zov::measure
