#pragma once
// Numbers written the ways a writer, a hand or a careless program might, for the tests
// of the readers of numbers.

#include <random>
#include <string>

namespace korvel::testing {

// A number as a writer, a hand or a careless program might give it: up to 40 digits,
// the point anywhere among them, leading zeros after it, an exponent now and then.
inline std::string generated_number(std::mt19937_64& rng) {
    const int digits = 1 + static_cast<int>(rng() % 40);
    std::string mantissa;
    for (int d = 0; d < digits; ++d) mantissa += static_cast<char>('0' + rng() % 10);
    std::string whole = mantissa.substr(0, rng() % (digits + 1)), fraction = mantissa.substr(whole.size());
    while (whole.size() > 1 && whole[0] == '0') whole.erase(0, 1);
    if (whole.empty()) whole = "0";
    std::string text = whole;
    if (!fraction.empty()) text += "." + fraction;
    if (rng() % 3 == 0) text += (rng() % 2 ? "e" : "E") + std::to_string(static_cast<int>(rng() % 700) - 350);
    // A bare "-0" is the event reader's alone (it keeps its sign as an integer).
    return (rng() % 2 && text != "0" ? "-" : "") + text;
}

}  // namespace korvel::testing
