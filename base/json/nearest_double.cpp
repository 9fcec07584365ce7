#include "base/json/nearest_double.h"

#include <charconv>
#include <cstddef>
#include <string_view>

namespace korvel::json {
namespace {

// The most digits `get_double` turns into the nearest double every time.
constexpr std::size_t kExactDigits = 19;

// The number at the start of `raw`, the text from a number's first byte to the next
// token.
std::string_view number_text(std::string_view raw) {
    std::size_t n = 0;
    for (; n < raw.size(); ++n) {
        const char c = raw[n];
        if (!((c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E')) break;
    }
    return raw.substr(0, n);
}

// Whether `get_double` may be taken for the number text `raw`: no more digits than it
// reads exactly.
bool exact_as_read(std::string_view raw) {
    // The raw text runs from the number to the next token: it holds no more digits
    // than bytes.
    if (raw.size() <= kExactDigits) return true;
    std::size_t digits = 0;
    for (const char c : number_text(raw)) {
        if (c == 'e' || c == 'E') break;
        if (c >= '0' && c <= '9') ++digits;
    }
    return digits <= kExactDigits;
}

// The nearest double to the number at the start of `raw`; false where it is out of a
// double's range.
bool double_from_text(std::string_view raw, double& out) {
    const std::string_view number = number_text(raw);
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), out);
    return error == std::errc() && end == number.data() + number.size();
}

}  // namespace

bool read_double(simdjson::ondemand::value& value, double& out) {
    const std::string_view raw = value.raw_json_token();
    if (value.get_double().get(out) != simdjson::SUCCESS) return false;
    return exact_as_read(raw) || double_from_text(raw, out);
}

}  // namespace korvel::json
