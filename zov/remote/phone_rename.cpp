/*
 * Reads a rename request's JSON strictly and returns the one string it carries, neither trimmed
 * nor measured; a second element or member is refused with `json::Error`.
 */
#include "zov/remote/phone_rename.h"

#include "base/json.h"

namespace zov {

namespace json = korvel::json;

std::string read_rename_body(std::string_view bytes) {
    json::Value value = json::parse(bytes);
    if (value.is_array()) {
        if (value.size() != 1)
            throw json::Error("invalid length " + std::to_string(value.size()) + ", expected struct Rename with 1 element");
        return json::to_string(value[0], "name");
    }
    json::expect_object(value, "struct Rename");
    for (auto it = value.begin(); it != value.end(); ++it)
        if (it.key() != "name") throw json::Error("unknown field `" + it.key() + "`, expected `name`");
    // An empty object passes the loop above and is left to `need`.
    return json::to_string(json::need(value, "name"), "name");
}

}  // namespace zov
