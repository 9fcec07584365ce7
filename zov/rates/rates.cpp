/*
 * Keeps the latest rate ask and works out when it falls due.
 */
#include "zov/rates/rates.h"

#include <algorithm>
#include <charconv>

namespace zov::rates {

void Rates::ask(RateAsk next, Instant now) {
    if (next.idle && pending && *pending == next) return;
    due = now + next.idle.value_or(std::chrono::nanoseconds(0));
    pending = std::move(next);
}

Instant Rates::effective_due() const {
    if (!last_switch) return due;
    // After a switch at 10 s, an ask due at 11 s waits until 13 s.
    return std::max(due, *last_switch + kSpacing);
}

std::string rate_text(double hz) {
    // The shortest text of a double fits well within 40 characters.
    char text[40];
    auto [end, error] = std::to_chars(text, text + sizeof text, hz);
    return error == std::errc() ? std::string(text, end) : std::string("NaN");
}

}  // namespace zov::rates
