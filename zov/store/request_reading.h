#pragma once
// Reads a request record declared with a key table ("base/json/keys.h") as the store's
// request bodies are read: an object only ("invalid type: array, expected struct
// AppVolumeRequest"), its members in any order, a member the table does not list
// refused ("unknown field `x`, expected one of `db`, `mute`"). Members that are not
// optional are required; a null or absent optional reads as none. Throws
// korvel::json::Error.

#include <array>
#include <cstddef>
#include <string>
#include <tuple>

#include "base/json/member_reading.h"

namespace zov {

template <class T>
T read_request(const korvel::json::Value& value) {
    namespace json = korvel::json;
    using Table = json::KeyTable<T>;
    constexpr std::size_t count = std::tuple_size_v<decltype(Table::keys)>;
    json::expect_object(value, "struct " + std::string(Table::name));
    T out{};
    std::array<bool, count> seen{};
    for (auto it = value.begin(); it != value.end(); ++it) {
        std::size_t index = count;
        std::size_t at = 0;
        std::apply([&](const auto&... k) { ((index = index == count && it.key() == k.name ? at : index, ++at), ...); },
                   Table::keys);
        if (index == count)
            std::apply([&](const auto&... k) { json::unknown_field(it.key(), {k.name...}); }, Table::keys);
        json::read_member_at(out, index, it.value());
        seen[index] = true;
    }
    json::require_members<T>(seen);
    return out;
}

}  // namespace zov
