#pragma once
// Where the AutoEq client downloads from: the public results, or for tests the address
// that `KORVEL_AUTOEQ_URL` names. A named address must be plain http to a literal
// loopback address (127.0.0.1 or [::1]), without user information, query or fragment;
// anything else is refused with a sentence and the public results stay.

#include <optional>
#include <string>

namespace zov::import {

inline constexpr const char* kResultsVariable = "KORVEL_AUTOEQ_URL";

struct ResultsBase {
    std::string base;                     // without a trailing slash
    std::optional<std::string> refused;  // why the named address was not taken
};

// The base for the variable's value (null or empty: the public results).
ResultsBase results_base(const char* value);

}  // namespace zov::import
