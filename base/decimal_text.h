#pragma once
// Whole numbers in text, read strictly: an optional "+" (or "-" for a signed type), then
// one or more ASCII digits to the end, within the type's range. Anything else (a space, a
// second sign, nothing at all, a value out of range) gives none.

#include <charconv>
#include <concepts>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>
#include <system_error>
#include <type_traits>

namespace korvel {

template <std::integral T>
    requires(sizeof(T) <= sizeof(std::uint64_t))
std::optional<T> decimal_number(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || (std::is_signed_v<T> && text.front() == '-'))) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return std::nullopt;
    for (char c : text)
        if (c < '0' || c > '9') return std::nullopt;
    // The magnitude is read unsigned, so that the most negative value fits.
    std::uint64_t magnitude = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    constexpr auto largest = static_cast<std::uint64_t>(std::numeric_limits<T>::max());
    if constexpr (std::is_signed_v<T>) {
        if (negative) {
            if (magnitude > largest + 1) return std::nullopt;
            // -(magnitude - 1) - 1 stays within range for the most negative value too.
            return static_cast<T>(-static_cast<std::int64_t>(magnitude - 1) - 1);
        }
    }
    if (magnitude > largest) return std::nullopt;
    return static_cast<T>(magnitude);
}

}  // namespace korvel
