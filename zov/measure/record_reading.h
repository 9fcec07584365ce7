#pragma once
// Reads a record declared with a key table ("base/json/keys.h") as every measurement
// record is read (measure/fields.h): as an object of its members or as an array of
// every member in table order, named for the sentences by its table
// ("invalid type: boolean, expected struct Audition"). Members that are not optional
// are required; a null or absent optional reads as none. Throws korvel::json::Error.

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/json/member_reading.h"
#include "zov/measure/fields.h"

namespace zov::measure {

// With `refuses_unknown` false, members the table does not list are passed over.
template <class T>
T read_record(const korvel::json::Value& value, bool refuses_unknown = true) {
    using Table = korvel::json::KeyTable<T>;
    constexpr std::size_t count = std::tuple_size_v<decltype(Table::keys)>;
    const std::array<std::string_view, count> fields =
        std::apply([](const auto&... k) { return std::array<std::string_view, count>{k.name...}; }, Table::keys);
    const std::string name = "struct " + std::string(Table::name);
    T out{};
    const std::vector<bool> seen =
        read_fields(value, RecordShape{name, fields, refuses_unknown},
                    [&](std::size_t field, const korvel::json::Value& v) { korvel::json::read_member_at(out, field, v); });
    korvel::json::require_members<T>(seen);
    return out;
}

}  // namespace zov::measure
