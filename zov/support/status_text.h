#pragma once
// A refusal as every layer reports it: the HTTP status the interface answers with and
// one sentence. The store and the plugins refuse with it without knowing about HTTP.

#include <cstdint>
#include <string>

namespace zov {

// A failed handler's answer: an HTTP status and one sentence.
struct StatusText {
    std::uint16_t status = 500;
    std::string text;

    friend bool operator==(const StatusText&, const StatusText&) = default;
};

}  // namespace zov
