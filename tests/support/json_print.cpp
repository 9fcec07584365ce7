/*
 * Prints JSON values for GoogleTest from inside the JSON library's namespace, where
 * argument-dependent lookup searches.
 */
#include "tests/support/json_print.h"

#include <ostream>

#include "base/json.h"

NLOHMANN_JSON_NAMESPACE_BEGIN
void PrintTo(const ordered_json& value, std::ostream* out) { *out << korvel::json::write(value); }
NLOHMANN_JSON_NAMESPACE_END
