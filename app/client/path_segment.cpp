#include "app/client/path_segment.h"

#include <stdexcept>

namespace korvel::app {
namespace {

bool unreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

void escape(std::string& out, unsigned char c) {
    static constexpr char hex[] = "0123456789ABCDEF";
    out.push_back('%');
    out.push_back(hex[c >> 4]);
    out.push_back(hex[c & 0x0F]);
}

}  // namespace

std::string pathSegment(std::string_view value) {
    // An empty segment would fold into its neighbours ("/presets/" + "" is another route).
    if (value.empty()) throw std::invalid_argument("an empty name cannot be sent to zov");
    // URLs decode "%2E" back to "." and then step through dot segments, so no escape
    // keeps these two in their place.
    if (value == "." || value == "..")
        throw std::invalid_argument("a name of dots alone cannot be sent to zov");
    std::string out;
    out.reserve(value.size() * 3);
    for (unsigned char c : value) {
        if (unreserved(c))
            out.push_back(static_cast<char>(c));
        else
            escape(out, c);
    }
    return out;
}

}  // namespace korvel::app
