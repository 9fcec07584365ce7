#pragma once
// One app's saved volume row in the store's "apps" map, declared with its key table.

#include <string>
#include <string_view>
#include <tuple>

#include "base/json/keys.h"
#include "base/json_fwd.h"

namespace zov::apps {

struct Saved {
    std::string name;
    double db = 0.0;
    bool mute = false;

    friend bool operator==(const Saved&, const Saved&) = default;
};

// {"name", "db", "mute"} in that order.
korvel::json::Value saved_to_json(const Saved& saved);
// An object with exactly the three members (any order) or an array of exactly three
// values in member order. Throws json::Error naming "struct Saved".
Saved saved_from_json(const korvel::json::Value& value);

}  // namespace zov::apps

KORVEL_KEYS(zov::apps::Saved, key("name", &T::name), key("db", &T::db), key("mute", &T::mute));
template <> inline constexpr bool korvel::json::reads_in_table_order<zov::apps::Saved> = true;
