// Number formats: reading what users type, with the tables of separators they use, and
// showing frequencies, gains, percentages and waits.
#include <gtest/gtest.h>

#include "app/support/format.h"

namespace korvel::app {
namespace {
namespace format_test {

// One typed text and the number it must read as; an empty value means the text has to be refused,
// not read as zero.
struct Read {
    const char* text;
    std::optional<double> value;
};

// The values are compared exactly, with no tolerance, and a refused row passes only when the
// reader returns nothing. The trace puts the text in quotes so that empty or padded rows can be
// told apart in a failure.
void expectReads(const Format::Separators& separators, std::initializer_list<Read> rows) {
    for (const Read& row : rows) {
        SCOPED_TRACE(std::string("\"") + row.text + "\"");
        EXPECT_EQ(Format::number(row.text, separators), row.value);
    }
}

const std::optional<double> none;

// Waits are written in the user's words, with that language's plural forms, and never
// with a unit of zero.
TEST(Format, WritesAWaitInMinutesAndSecondsInTheLocalesWords) {
    // Minutes are the largest unit, so 86,400 seconds give 86,400 / 60 = 1440 minutes. Zero is the
    // one wait that names a zero unit, and a negative wait reads the same. Polish needs three
    // forms: 22 takes the form of 2, not that of 5.
    struct Case {
        std::int64_t seconds;
        QLocale locale;
        std::string said;
    } cases[] = {
        {65, QLocale::c(), "1 minute, 5 seconds"},
        {60, QLocale::c(), "1 minute"},
        {1, QLocale(QLocale::English, QLocale::UnitedKingdom), "1 second"},
        {59, QLocale(QLocale::English, QLocale::UnitedStates), "59 seconds"},
        {86'400, QLocale::c(), "1440 minutes"},
        {0, QLocale::c(), "0 seconds"},
        {-3, QLocale::c(), "0 seconds"},
        {60, QLocale(QLocale::Polish, QLocale::Poland), "1 minuta"},
        {120, QLocale(QLocale::Polish, QLocale::Poland), "2 minuty"},
        {300, QLocale(QLocale::Polish, QLocale::Poland), "5 minut"},
        {22, QLocale(QLocale::Polish, QLocale::Poland), "22 sekundy"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.seconds) + " " + c.locale.name().toStdString());
        EXPECT_EQ(Format::duration(c.seconds, c.locale), c.said);
    }
}

TEST(Format, ReadsWithAPointAndCommaGroups) {
    // A comma groups only when three digits follow: "1,234" is 1234, but "12,34" is 12.34.
    // "1,234,5" fits neither reading and is refused. Spaces and tabs around the number are
    // dropped, a line break is not.
    expectReads({".", ","}, {{"1,234.5", 1234.5},  {"1,234", 1234},         {"1,234,567.25", 1234567.25},
                             {"12,34", 12.34},     {"0,5", 0.5},            {"1,234,5", none},
                             {"1.2.3", none},      {"  -12.5\t", -12.5},    {"\u221212.5", -12.5},
                             {"+7", 7},            {"-.5", -0.5},           {"5.", 5},
                             {".", none},          {"", none},              {"-", none},
                             {"+", none},          {"--5", none},           {"- 5", none},
                             {"1e3", none},        {"12%", none},           {"12\n", none},
                             {"1 234", none},      {"\u0661\u0662", none}});
}

TEST(Format, ReadsWithACommaAndPointGroups) {
    // The point is ambiguous here: three digits after it make a group (1234), one or four make
    // decimals (1.5, 1.2345). A group separator after the decimal comma is refused.
    expectReads({",", "."}, {{"1.234,5", 1234.5},
                             {"1,5", 1.5},
                             {"1.5", 1.5},
                             {"1.234", 1234},
                             {"12.345.678", 12345678},
                             {"1.2345", 1.2345},
                             {"1,234.5", none}});
}

TEST(Format, ReadsWithACommaAndSpaceGroups) {
    // An ordinary space and both no-break spaces group alike. The point is no group separator
    // here, so "1.234" keeps its decimals.
    expectReads({",", "\u202F"}, {{"1 234,5", 1234.5},
                                  {"1\u00A0234,5", 1234.5},
                                  {"1\u202F234,5", 1234.5},
                                  {"1.5", 1.5},
                                  {"1.234", 1.234}});
}

TEST(Format, Shows) {
    QLocale english(QLocale::English, QLocale::UnitedStates);
    EXPECT_EQ(Format::db(3, true, english), "+3.0 dB");
    EXPECT_EQ(Format::db(0, true, english), "0.0 dB");
    // -0.04 rounds to zero and must then lose its minus; zero gets no plus either.
    EXPECT_EQ(Format::db(-0.04, true, english), "0.0 dB");
    EXPECT_EQ(Format::db(-6.5, false, english), "-6.5");
    EXPECT_EQ(Format::hz(440, false, english), "440 Hz");
    EXPECT_EQ(Format::hz(440, true, english), "440");
    // The unit follows the value before rounding: 999.6 is below 1000, so it stays in Hz although
    // it shows as 1000.
    EXPECT_EQ(Format::hz(999.6, false, english), "1000 Hz");
    EXPECT_EQ(Format::hz(1000, false, english), "1 kHz");
    EXPECT_EQ(Format::hz(1500, false, english), "1.5 kHz");
    EXPECT_EQ(Format::hz(1500, true, english), "1.5k");
    EXPECT_EQ(Format::percent(0.25, english), "25%");
    EXPECT_EQ((Format::Typed{2, english}.format(3.14159)), "3.14");
    EXPECT_EQ((Format::Typed{0, english}.format(1234.6)), "1235");
    Format::Typed typed{0, english};
    // Unlike the plain reader, which returns nothing, this one throws on text that is no number.
    EXPECT_THROW(typed.parse("abc"), Format::NotANumber);
}

TEST(Format, WhatItShowsReadsBack) {
    for (QLocale locale : {QLocale(QLocale::English, QLocale::UnitedStates), QLocale(QLocale::German, QLocale::Germany),
                           QLocale(QLocale::French, QLocale::France), QLocale(QLocale::Swedish, QLocale::Sweden)}) {
        SCOPED_TRACE(locale.name().toStdString());
        for (double value : {-1234.56, -6.5, 0.27, 12.0, 98765.4}) {
            // No value has more than two decimals, so none is lost. A refusal becomes 1e9, which
            // matches no row and fails.
            EXPECT_DOUBLE_EQ(Format::number(Format::Typed{2, locale}.format(value), locale).value_or(1e9), value);
            // Gains keep one decimal, so 0.27 must come back as 0.3.
            EXPECT_DOUBLE_EQ(Format::number(Format::db(value, false, locale), locale).value_or(1e9),
                             std::round(value * 10) / 10);
        }
        // Texts that carry a unit, a "k" or a percent sign are for display only and must be
        // refused as input.
        for (const std::string& text : {Format::db(3, true, locale), Format::hz(440, false, locale),
                                        Format::hz(1500, true, locale), Format::percent(0.5, locale)})
            EXPECT_EQ(Format::number(text, locale), std::nullopt) << text;
    }
}

}  // namespace format_test
}  // namespace
}  // namespace korvel::app
