#include "zov/support/shortest_text.h"

#include <charconv>
#include <system_error>

namespace zov {

std::string shortest_text(double value) {
    // Every double's shortest form fits in 32 bytes; the fallback is never reached.
    char text[32];
    auto [end, error] = std::to_chars(text, text + sizeof text, value);
    return error == std::errc() ? std::string(text, end) : std::string("NaN");
}

}  // namespace zov
