#pragma once
// What a JSON reader says when it refuses a text.

#include <string>

#include "base/json_fwd.h"

namespace korvel::testing {

// The message `read` throws for the parsed `text`, or "" when it reads.
template <class Read>
std::string refusal(const std::string& text, Read read) {
    try {
        read(json::parse(text));
        return "";
    } catch (const json::Error& e) {
        return e.what();
    }
}

}  // namespace korvel::testing
