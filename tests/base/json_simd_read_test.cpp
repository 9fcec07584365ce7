/*
 * Holds three ways of reading a JSON text against each other: json::parse, the event reader and
 * the quick reader. The first two must agree on the value or on the refusal's wording; the quick
 * reader may decline a text, but a value it does give must match the event reader's. expect_alike
 * makes that comparison and returns whether the quick reader took the text, which the table test
 * checks row by row and the generated test only counts. The generators share one random engine
 * passed by reference, so an added or removed draw changes the documents that follow.
 */
#include "base/json/simd_read.h"
#include "base/json.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "tests/support/broken_text.h"

namespace json = korvel::json;

namespace {

// What a reader made of a text: the value, or the refusal's sentence.
struct Outcome {
    // None when the text was refused; `refusal` is left empty when it was read.
    std::optional<json::Value> value;
    std::string refusal;
};

// Turns the thrown error into data, so that two refusals can be compared like two values. The
// sentences are compared in full: rewording an error on one reading path alone fails these tests.
Outcome by_events(const std::string& text, const json::ReadLimits& limits) {
    try {
        return {json::read_by_events(text, limits), ""};
    } catch (const json::Error& e) {
        return {std::nullopt, e.what()};
    }
}

Outcome by_parse(const std::string& text, const json::ReadLimits& limits) {
    try {
        return {json::parse(text, limits), ""};
    } catch (const json::Error& e) {
        return {std::nullopt, e.what()};
    }
}

// Equal in kind and in bits, members in the same order: nlohmann's own == takes 1 for
// 1.0 and 0.0 for -0.0.
bool same(const json::Value& a, const json::Value& b) {
    // The kind includes how an integer is stored: a signed 1 and an unsigned 1 differ here, though
    // == calls them equal.
    if (a.type() != b.type()) return false;
    switch (a.type()) {
    case json::Value::value_t::object: {
        if (a.size() != b.size()) return false;
        // Only `i` is tested against the end; the size check above is what keeps `j` in range.
        for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j)
            if (i.key() != j.key() || !same(i.value(), j.value())) return false;
        return true;
    }
    case json::Value::value_t::array: {
        if (a.size() != b.size()) return false;
        for (std::size_t i = 0; i < a.size(); ++i)
            if (!same(a[i], b[i])) return false;
        return true;
    }
    case json::Value::value_t::number_float:
        return std::bit_cast<std::uint64_t>(a.get<double>()) == std::bit_cast<std::uint64_t>(b.get<double>());
    default:
        // With the kinds known to match, == is exact for what is left, such as strings, integers,
        // booleans and null.
        return a == b;
    }
}

// Both readers give the same tree or the same refusal; a value the quick reader gives
// is the event reader's too. Returns whether the quick reader took the text.
bool expect_alike(const std::string& text, const json::ReadLimits& limits = {}) {
    const Outcome events = by_events(text, limits);
    const Outcome parsed = by_parse(text, limits);
    const std::optional<json::Value> quick = json::read_quickly(text, limits);
    EXPECT_EQ(parsed.refusal, events.refusal) << text;
    EXPECT_EQ(parsed.value.has_value(), events.value.has_value()) << text;
    // The checks above record a failure and carry on, so both values must be present before either
    // is dereferenced.
    if (parsed.value && events.value) {
        EXPECT_TRUE(same(*parsed.value, *events.value)) << text;
    }
    // No value here is not a failure: the quick reader may leave a text, even a valid one, to the
    // others.
    if (quick) {
        EXPECT_TRUE(events.value.has_value()) << "quick reader took a refused text: " << text;
        if (events.value) {
            EXPECT_TRUE(same(*quick, *events.value)) << text;
        }
    }
    return quick.has_value();
}

// An `inner` that is itself a container adds a level: 127 objects around `{}` make 128, which the
// quick reader still takes by default, while 128 objects around `[]` make 129, which it declines.
std::string nested(std::size_t levels, const std::string& open, const std::string& inner, const std::string& close) {
    std::string text;
    for (std::size_t i = 0; i < levels; ++i) text += open;
    text += inner;
    for (std::size_t i = 0; i < levels; ++i) text += close;
    return text;
}

}  // namespace

TEST(JsonSimdRead, TrickyTextsReadAlikeOrAreRefusedAlike) {
    struct Case {
        std::string text;
        bool quick;  // the quick reader takes it
    };
    // `false` says only that the quick reader declines. The text may be malformed, like `01`, or
    // valid JSON, like `-0` or 18446744073709551616; either way the other two readers are still
    // held to agree with each other.
    const std::vector<Case> cases = {
        // numbers at their edges
        {"0", true}, {"-0", false}, {"-0.0", true}, {"0.0", true}, {"-0e0", true}, {"1", true}, {"-1", true},
        {"9223372036854775807", true}, {"9223372036854775808", true}, {"18446744073709551615", true},
        {"18446744073709551616", false}, {"-9223372036854775808", true}, {"-9223372036854775809", false},
        {"123456789012345678901234567890", false}, {"1e308", true}, {"1.7976931348623157e308", true},
        {"1e309", false}, {"-1e400", false}, {"1e-400", true}, {"-1e-400", true}, {"4.9e-324", true},
        {"2.2250738585072011e-308", true}, {"1E5", true}, {"1e+5", true}, {"1.5E-3", true},
        {"0.1", true}, {"[0.30000000000000004,1.0000000000000002]", true},
        {"3.141592653589793238462643383279502884197", true},
        {"01", false}, {"1.", false}, {".5", false}, {"+1", false}, {"1e", false}, {"-", false},
        {"[-0,1]", false}, {"[1,-0]", false}, {"{\"a\":-0}", false}, {"[-01]", false}, {"[-0 ]", false},
        {"{\"a\": -0}", false}, {"[1,\n\t -0]", false}, {"[ -0]", false}, {"{\"a\":[-0]}", false},
        // `-0` within strings: ids as the application and other writers make them
        {R"({"id":"00000000-0000-4000-8000-000000000001"})", true}, {"[\"-0\"]", true}, {"\"-0\"", true},
        {R"({"id":"CEC7B6E6-965A-455C-8A99-0A0359A44AB5"})", true}, {R"({"id":"bf84e8b0-0d86-4a4b"})", true},
        {R"(["a -0b", "x\"-0"])", true}, {R"({"-0":1})", true},
        // escapes and surrogates
        {R"("\"\\\/\b\f\n\r\t")", true}, {R"("\u0000")", true}, {R"("\u00e9\u20ac")", true},
        {R"("\ud83d\ude00")", true}, {R"("\ud800")", false}, {R"("\udc00")", false},
        {R"("\ud800\u0041")", false}, {R"("\ud800\ud800")", false}, {R"("\uD83D\uDE00")", true},
        {R"("\x")", false}, {R"("\u12")", false}, {R"("\u12g4")", false}, {"\"tab\there\"", false},
        {"\"line\nbreak\"", false}, {"\"a\x01\"", false}, {"\"\x7f\"", true},
        // UTF-8, good and bad
        {"\"é€😀\"", true}, {"\"\xC3\"", false}, {"\"\xC0\x80\"", false}, {"\"\xED\xA0\x80\"", false},
        {"\"\xF4\x90\x80\x80\"", false}, {"\"\xFF\"", false}, {"\"\xE2\x82\"", false},
        {"\xEF\xBB\xBF{}", false}, {"{\"k\xC3\":1}", false},
        // members: sorted, repeated
        {R"({"b":1,"a":2,"B":3,"é":4,"":5})", true}, {R"({"a":1,"a":2})", false},
        {R"({"x":{"a":1,"b":{"a":2,"a":3}}})", false}, {R"({"a\u0000":1,"a":2})", true},
        // containers, empty and deep
        {"{}", true}, {"[]", true}, {"[{}]", true}, {"[[],{},\"\"]", true}, {"[1,]", false}, {"{\"a\":1,}", false},
        {"{,}", false}, {"[", false}, {"{\"a\"}", false}, {"{1:2}", false},
        {nested(128, "[", "", "]"), true}, {nested(129, "[", "", "]"), false},
        {nested(127, "{\"a\":", "{}", "}"), true}, {nested(128, "{\"a\":", "[]", "}"), false},
        {nested(2000, "[", "", "]"), false},
        // white space and what follows the value
        {" \t\r\n[ 1 , 2 ]\n\t ", true}, {"\f1", false}, {"1\v", false}, {"", false}, {"   ", false},
        {"1 2", false}, {"{} x", false}, {"[]]", false}, {"null", true}, {"true", true}, {"false", true},
        {"nul", false}, {"True", false}, {"NaN", false}, {"Infinity", false}, {std::string("1\0", 2), false},
        {std::string("[1]\0[2]", 7), false}, {std::string("\"a\0b\"", 5), false},
        {"// note\n1", false}, {"'a'", false},
    };
    for (const Case& c : cases) EXPECT_EQ(expect_alike(c.text), c.quick) << c.text;

    // The limits are the caller's: a lower depth, and the last of a repeat winning.
    for (const json::ReadLimits limits : {json::ReadLimits{2, false}, json::ReadLimits{128, true}})
        for (const std::string text : {"[[1]]", "[[[1]]]", R"({"a":{"b":1}})", R"({"a":{"b":[1]}})",
                                       R"({"b":1,"a":2,"b":3})", R"({"x":{"b":1,"a":2,"b":3}})"})
            expect_alike(text, limits);
}

namespace {

std::string number_text(std::mt19937_64& rng) {
    static const std::vector<std::string> edges = {"0", "-0", "-0.0", "1e308", "1e-320", "18446744073709551615",
                                                   "18446744073709551616", "-9223372036854775808", "1E+2", "5e-1"};
    // Half of the draws fall to the default case; the edges, signed integers and unsigned integers
    // get a sixth each.
    switch (rng() % 6) {
    case 0: return edges[rng() % edges.size()];
    // The shift of 0 to 63 bits keeps the sign and varies the length: at 63 only 0 or -1 is left,
    // while unshifted draws are mostly near the 64-bit limits.
    case 1: return std::to_string(static_cast<std::int64_t>(rng()) >> (rng() % 64));
    // Unsigned, so about half of these lie above the largest signed value.
    case 2: return std::to_string(rng());
    default: {
        // Band-like figures written the ways a writer or a hand might.
        std::uniform_real_distribution<double> d(-30.0, 30.0);
        char buf[64];
        static const char* formats[] = {"%.17g", "%.3f", "%.1f", "%g", "%.6e"};
        // The power of ten runs from -4 to 4, so magnitudes reach 300000. A small negative figure
        // under "%.1f" comes out as "-0.0", which tests the sign of zero.
        std::snprintf(buf, sizeof buf, formats[rng() % 5], d(rng) * std::pow(10.0, static_cast<int>(rng() % 9) - 4));
        return buf;
    }
    }
}

std::string string_text(std::mt19937_64& rng) {
    static const std::vector<std::string> pieces = {"Bass", " ", "é", "€", "😀", "\\n", "\\\"", "\\u00e9",
                                                    "\\ud83d\\ude00", "\\ud800", "\\u0000", "\\/", "-0", "a"};
    std::string s = "\"";
    for (std::size_t n = rng() % 6; n > 0; --n) s += pieces[rng() % pieces.size()];
    return s + "\"";
}

std::string value_text(std::mt19937_64& rng, int depth) {
    // Past depth 5 only the five scalar picks remain, which ends the recursion: containers open at
    // depths 0 to 5, so at most six are nested.
    const int pick = static_cast<int>(rng() % (depth > 5 ? 5 : 8));
    switch (pick) {
    case 0: return "null";
    case 1: return rng() % 2 ? "true" : "false";
    case 2: case 3: return number_text(rng);
    case 4: return string_text(rng);
    case 5: {
        std::string s = "[";
        // `n` counts down, so the comma is left out after the last element, where `n` is 1; a draw
        // of 0 gives `[]`.
        for (std::size_t n = rng() % 5; n > 0; --n) s += value_text(rng, depth + 1) + (n > 1 ? "," : "");
        return s + "]";
    }
    default: {
        // With up to four members drawn from nine keys, some objects repeat a key; the quick
        // reader declines those under the default limits.
        static const std::vector<std::string> keys = {"a", "b", "B", "gain", "freq", "q", "é", "", "name"};
        std::string s = "{";
        for (std::size_t n = rng() % 5; n > 0; --n)
            s += "\"" + keys[rng() % keys.size()] + "\":" + value_text(rng, depth + 1) + (n > 1 ? "," : "");
        return s + "}";
    }
    }
}

// A store-like list of presets: named bells or graphic bands.
std::string presets_text(std::mt19937_64& rng) {
    std::string s = "{\"presets\":[";
    // One to twenty presets, each with zero to nine bands. A single `-0` or half surrogate pair
    // anywhere makes the quick reader decline the whole text.
    for (std::size_t p = 1 + rng() % 20; p > 0; --p) {
        s += "{\"name\":" + string_text(rng) + ",\"preamp\":" + number_text(rng) + ",\"bands\":[";
        for (std::size_t b = rng() % 10; b > 0; --b)
            s += "{\"type\":\"bell\",\"frequency\":" + number_text(rng) + ",\"gain\":" + number_text(rng) +
                 ",\"q\":" + number_text(rng) + ",\"enabled\":true}" + (b > 1 ? "," : "");
        s += "]}";
        s += p > 1 ? "," : "";
    }
    return s + "],\"version\":3}";
}

}  // namespace

// Generated documents, whole and with a byte broken, cut or added: the two readers
// agree on every one, and the quick reader takes most of the whole ones.
TEST(JsonSimdRead, GeneratedDocumentsReadAlike) {
    // The fixed seed gives the same documents on each run of a build, so a failing round can be
    // repeated.
    std::mt19937_64 rng(20261231);
    std::size_t whole = 0, taken = 0;
    for (int round = 0; round < 3000; ++round) {
        std::string text = round % 2 ? presets_text(rng) : value_text(rng, 0);
        ++whole;
        if (expect_alike(text)) ++taken;
        korvel::testing::break_text(text, rng);
        // The result is ignored, as a broken text may still be valid JSON; only the agreement
        // counts.
        expect_alike(text);
        // Depth 3 is less than value_text can nest, so this pass also reaches refusals for depth.
        expect_alike(text, json::ReadLimits{3, true});
        // Stops at the first failing round instead of reporting thousands.
        if (HasFailure()) break;
    }
    // A quick reader that declined everything would pass each comparison above; this keeps it in
    // use. All 3000 rounds need more than 750 taken.
    EXPECT_GT(taken, whole / 4) << "the quick reader took " << taken << " of " << whole;
}
