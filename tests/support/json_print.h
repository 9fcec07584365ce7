#pragma once
// How a failed assertion shows a JSON value: its compact text, as `korvel::json::write`
// gives it. Without this GoogleTest streams the value, and every test batch compiling an
// assertion on JSON compiled the library's whole writer again; declared here and defined
// once (json_print.cpp), found by argument-dependent lookup before GoogleTest's own printer.

#include <iosfwd>

#include <nlohmann/json_fwd.hpp>

NLOHMANN_JSON_NAMESPACE_BEGIN
void PrintTo(const ordered_json& value, std::ostream* out);
NLOHMANN_JSON_NAMESPACE_END
