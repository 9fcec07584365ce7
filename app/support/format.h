#pragma once
// `Format`: the one place where numbers are shown to the user and where numbers the user
// typed are read, always in a given locale. Showing uses the locale's own number format;
// reading is tolerant of the separators people actually type: either separator as the
// decimal one when the text leaves no doubt, any of the three spaces for a space group,
// and the minus sign U+2212. Pure functions, any thread.

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

#include <QLocale>

namespace korvel::app {

struct Format {
    // The separators reading goes by.
    struct Separators {
        std::string decimal;   // "." when the locale has none
        std::string grouping;  // U+00A0 when the locale has none
        static Separators of(const QLocale& locale);
    };

    // The number the text gives, or none.
    static std::optional<double> number(const std::string& text, const QLocale& locale);
    static std::optional<double> number(const std::string& text, const Separators& separators);
    // 440 Hz (compact: 440), 1.5 kHz (compact: 1.5k); below 1000 Hz in whole hertz.
    static std::string hz(double hertz, bool compact, const QLocale& locale);
    // +3.0 dB; one decimal, a sign except for zero.
    static std::string db(double gain, bool unit, const QLocale& locale);
    // 0.25 is the locale's 25 %.
    static std::string percent(double fraction, const QLocale& locale);
    // A wait in whole minutes and seconds, the units' full names in the locale's words,
    // a unit of zero left out: 65 is "1 minute, 5 seconds" in English, 60 "1 minute".
    static std::string duration(std::int64_t seconds, const QLocale& locale);

    // A text field's format: `places` decimals, no grouping, read back by `number`.
    struct Typed {
        int places = 0;
        QLocale locale;
        std::string format(double value) const;
        // Throws `NotANumber` ("Not a number: " and the text).
        double parse(const std::string& text) const;
        bool operator==(const Typed&) const = default;
    };
    struct NotANumber : std::invalid_argument {
        explicit NotANumber(const std::string& text) : std::invalid_argument("Not a number: " + text) {}
    };
};

}  // namespace korvel::app
