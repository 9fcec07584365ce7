/*
 * Checks the JSON layer from both ends: text goes through parse into a Value and back out through
 * write or write_pretty, and refused text comes back as the message of a json::Error. The tests
 * share no state beyond two helpers: error_of turns a refusal into a string, and nesting_by_bytes
 * is a plain second way to count depth. The depth tests tie json::nesting to the reader's own
 * limit, so a text measured by one is judged alike by the other. Random input comes from a fixed
 * seed, so a failing text appears again on the next run.
 */
#include "base/json.h"
#include "base/json_nesting.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

namespace json = korvel::json;

namespace {

// Gives the refusal's message, or an empty string when the text is accepted, so comparing with a
// non-empty message also fails if parse lets the text through. Another exception type is not
// caught here and fails the test.
std::string error_of(const std::string& text) {
    try {
        json::parse(text);
    } catch (const json::Error& e) {
        return e.what();
    }
    return "";
}

}  // namespace

TEST(Json, ReaderSortsMembersAndWriterKeepsStoredOrder) {
    auto v = json::parse(R"({"b": 1, "a": {"z": true, "y": null}, "B": [1, 2.5]})");
    // Names are ordered by byte, not alphabetically: "B" is 0x42 and so comes before "a", 0x61.
    // Members of the inner object are sorted too.
    EXPECT_EQ(json::write(v), R"({"B":[1,2.5],"a":{"y":null,"z":true},"b":1})");

    json::Value record = json::Value::object();
    record["name"] = "x";
    record["enabled"] = true;
    record["bands"] = json::Value::array();
    record["global"] = 0.0;
    EXPECT_EQ(json::write_pretty(record), "{\n  \"name\": \"x\",\n  \"enabled\": true,\n  \"bands\": [],\n  \"global\": 0.0\n}");
    // Sorting changes the record in place; until this call the members stay in the order of their
    // first assignment.
    json::sort_keys(record);
    EXPECT_EQ(json::write(record), R"({"bands":[],"enabled":true,"global":0.0,"name":"x"})");
}

// Objects of a few members and of many (whose names the reader looks up by a table):
// members sorted, a repeated one refused, or with the last one winning where the format
// says so, in its sorted place; and frames used again by the next value as deep.
TEST(Json, ObjectsOfFewAndManyMembersReadAlike) {
    // Names are written from the highest index down, so the reader cannot pass by keeping the
    // order it meets. With count 3 and repeated 1 the text is {"k2":2,"k1":1,"k0":0,"k1":-1}.
    auto object_of = [](int count, int repeated) {
        std::string text = "{";
        for (int i = count; i-- > 0;) text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
        text += "\"k" + std::to_string(repeated) + "\":-1}";
        return text;
    };
    for (int count : {3, 15, 16, 17, 40}) {
        SCOPED_TRACE(count);
        const std::string text = object_of(count, count / 2);
        EXPECT_EQ(error_of(text), "duplicate field `k" + std::to_string(count / 2) + "`");
        const json::Value last = json::parse(text, json::ReadLimits{.last_repeat_wins = true});
        // The repeat takes the place of the earlier member and adds none; its -1, checked below,
        // shows which of the two was kept.
        ASSERT_EQ(last.size(), static_cast<std::size_t>(count));
        std::string previous;
        for (auto it = last.begin(); it != last.end(); ++it) {
            // Strictly less also rules out a name appearing twice. The order is that of text, not
            // of numbers: k10 stands before k2.
            EXPECT_LT(previous, it.key());
            previous = it.key();
        }
        EXPECT_EQ(last.at("k" + std::to_string(count / 2)).get<int>(), -1);
        // A small object after a large one at the same depth holds only its own members.
        const std::string whole = text.substr(0, text.rfind(',')) + "}";
        // Cutting at the last comma drops the repeated member, so the default limits accept the
        // text. Both objects are elements of one array and therefore equally deep.
        EXPECT_EQ(json::write(json::parse("[" + whole + ",{\"n\":1,\"a\":2}]")),
                  "[" + json::write(json::parse(whole)) + ",{\"a\":2,\"n\":1}]");
    }
}

TEST(Json, PrettyLayoutNestsWithTwoSpaces) {
    auto v = json::parse(R"({"a":[1,{"b":[]}],"c":{}})");
    EXPECT_EQ(json::write_pretty(v), "{\n  \"a\": [\n    1,\n    {\n      \"b\": []\n    }\n  ],\n  \"c\": {}\n}");
}

TEST(Json, NumbersRoundTripAndNonFiniteIsNull) {
    // Doubles change to an exponent between 1e15 and 1e16. 123456789012345678.0 has no exact
    // double, so the shortest digits that read back end in 568. The last element is 2^64 - 1,
    // which fits only an unsigned integer.
    json::Value v = json::Value::array({1.0, 0.1, -2.5, 1e16, 1e15, 1e-7, 123456789012345678.0, 3, -4,
                                        std::numeric_limits<double>::quiet_NaN(),
                                        std::numeric_limits<double>::infinity(), 18446744073709551615ull});
    EXPECT_EQ(json::write(v), "[1.0,0.1,-2.5,1e16,1000000000000000.0,1e-7,1.2345678901234568e17,3,-4,null,null,"
                              "18446744073709551615]");
    // The spelling decides the stored type, not the value: 5 and 5.0 are equal but read as
    // different types.
    EXPECT_EQ(json::parse("5").type(), json::Value::value_t::number_unsigned);
    EXPECT_EQ(json::parse("5.0").type(), json::Value::value_t::number_float);
    EXPECT_EQ(json::parse("-5").type(), json::Value::value_t::number_integer);
}

TEST(Json, StringsEscapeControlsAndKeepUnicode) {
    // The space after \x01 ends the hex escape, which would otherwise take in any hex digits that
    // follow.
    json::Value v = std::string("a\"b\\c\n\x01 \xc3\xa9/");
    EXPECT_EQ(json::write(v), "\"a\\\"b\\\\c\\n\\u0001 \xc3\xa9/\"");
    // The surrogate pair joins into one code point: 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, four
    // bytes in UTF-8.
    EXPECT_EQ(json::parse(R"("\u00e9\ud83d\ude00")").get<std::string>(), "\xc3\xa9\xf0\x9f\x98\x80");
}

TEST(Json, RefusalsSayWhatIsWrong) {
    struct Case {
        std::string text;
        std::string contains;
    };
    // Texts holding a NUL carry their length, since a string built from a bare literal would stop
    // at it. Bytes are counted from 1: {"enabled":false} takes 17, so the NUL after it is byte 18.
    const Case cases[] = {
        {R"({"a":1,"a":2})", "duplicate field `a`"},
        {R"({"x":{"q":1,"q":1}})", "duplicate field `q`"},
        {"{\"a\":\"\xff\"}", "UTF-8"},
        {"{\"a\":\"\xc3\"}", "UTF-8"},
        {"[1,2", "parse error"},
        {"{} x", "parse error"},
        {"", "parse error"},
        {"tru", "parse error"},
        {"[1,]", "parse error"},
        // The library alone reads a NUL between tokens as the end of the text.
        {std::string("{\"enabled\":false}\0garbage", 25), "a NUL byte at byte 18"},
        {std::string("[1]  \0", 6), "a NUL byte at byte 6"},
        {std::string("{\"a\":\0 1}", 9), "parse error"},
        {std::string("\"a\0b\"", 5), "parse error"},
    };
    for (const auto& c : cases) {
        std::string error = error_of(c.text);
        EXPECT_NE(error.find(c.contains), std::string::npos) << c.text << " -> " << error;
        // The library's own exception prefix must not reach the caller, whichever way the text was
        // refused.
        EXPECT_EQ(error.find("[json.exception"), std::string::npos) << error;
    }
}

TEST(Json, RefusalsQuoteOnlyAShortPrefixOfTheText) {
    const std::string long_text(100'000, 'x');
    // One text is a string that never closes, the other repeats a very long name; both messages
    // would grow with the input if they quoted it whole.
    for (const std::string& text : {"{\"name\":\"" + long_text, "{\"" + long_text + "\":1,\"" + long_text + "\":2}"}) {
        std::string error = error_of(text);
        EXPECT_LT(error.size(), 200u) << error.substr(0, 300);
        EXPECT_NE(error.find("xxx..."), std::string::npos) << error.substr(0, 300);
    }
}

TEST(Json, DeepNestingIsRefusedNotACrash) {
    const std::string refusal = "recursion limit exceeded: nested deeper than 128 levels";
    std::string deep(100000, '[');
    deep += std::string(100000, ']');
    EXPECT_EQ(error_of(deep), refusal);
    std::string deep_objects;
    // These objects are never closed, yet the expected message is the one about depth: the limit
    // has to stop the reader before it reaches the end of the text.
    for (int i = 0; i < 100000; ++i) deep_objects += "{\"a\":";
    EXPECT_EQ(error_of(deep_objects), refusal);

    // The limit is inclusive: 128 levels pass, one more is refused, and the same 129 pass once the
    // caller raises the limit.
    std::string ok(128, '[');
    ok += std::string(128, ']');
    EXPECT_NO_THROW(json::parse(ok));
    EXPECT_EQ(error_of("[" + ok + "]"), refusal);
    EXPECT_NO_THROW(json::parse("[" + ok + "]", json::ReadLimits{129}));
}

// The depth of a written text is the depth its reader counts: brackets inside strings
// and escaped quotes do not count.
TEST(Json, NestingOfAWrittenTextIsWhatTheReaderCounts) {
    struct Case {
        const char* text;
        std::size_t depth;
    };
    for (const Case& c : {Case{"3", 0}, Case{"\"[{\"", 0}, Case{"[]", 1}, Case{"{\"a\":[1,{\"b\":[]}]}", 4},
                          Case{"[\"\\\"[[\",[]]", 2}, Case{"[[],[[]],[]]", 3}}) {
        EXPECT_EQ(json::nesting(c.text), c.depth) << c.text;
        // The measured depth must be enough as a limit and, below, one less must not be. Texts of
        // depth 0 and 1 skip the second check, which would need a limit of 0 or less.
        EXPECT_NO_THROW(json::parse(c.text, json::ReadLimits{std::max<std::size_t>(c.depth, 1)})) << c.text;
        if (c.depth > 1) {
            EXPECT_THROW(json::parse(c.text, json::ReadLimits{c.depth - 1}), json::Error) << c.text;
        }
    }
    std::string deep = json::write(json::parse(std::string(128, '[') + std::string(128, ']')));
    EXPECT_EQ(json::nesting(deep), 128u);
}

namespace {

// The depth a byte-by-byte walk counts, inside strings and out: the reference for texts
// of every shape, broken ones included.
std::size_t nesting_by_bytes(std::string_view text) {
    std::size_t depth = 0, deepest = 0;
    bool in_string = false, escaped = false;
    for (char c : text) {
        if (in_string) {
            // An escape covers just one byte, so in \\" the second backslash is used up and the
            // quote ends the string.
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            // The depth is raised before the comparison, so the bracket just opened counts itself.
            deepest = std::max(deepest, ++depth);
        } else if ((c == ']' || c == '}') && depth > 0) {
            // A closing bracket with nothing open is passed over, which keeps the unsigned depth
            // from wrapping: "]][" gives 1.
            --depth;
        }
    }
    return deepest;
}

}  // namespace

// Texts drawn from the bytes that matter (quotes, backslashes, brackets, and others),
// in runs and alone, and written texts cut anywhere: the same depth as the walk a byte
// at a time.
TEST(Json, NestingIsTheDepthOfABytewiseWalkForAnyText) {
    std::mt19937 random(127);
    const std::string alphabet = "\"\\[]{}a:,1 ";
    for (int n = 0; n < 20000; ++n) {
        std::string text;
        const std::size_t length = random() % 64;
        for (std::size_t i = 0; i < length; ++i) {
            const char c = alphabet[random() % alphabet.size()];
            // About one draw in four becomes a run of one to five equal bytes. Runs of backslashes
            // matter most, as an odd or even count decides whether the next quote ends the string.
            text.append(random() % 4 == 0 ? 1 + random() % 5 : 1, c);
        }
        ASSERT_EQ(json::nesting(text), nesting_by_bytes(text)) << text;
    }
    const std::string written = json::write(json::parse(R"({"a\\":[1,{"b\"[":["]\\\"",{}]}],"c":"\\"})"));
    // Cuts fall inside strings and right after backslashes; the last one, at the full size, takes
    // the whole text.
    for (std::size_t cut = 0; cut <= written.size(); ++cut) {
        const std::string_view part(written.data(), cut);
        ASSERT_EQ(json::nesting(part), nesting_by_bytes(part)) << part;
    }
}

TEST(Json, TypedHelpersNameTheMember) {
    auto v = json::parse(R"({"n": 1.5, "i": 3, "neg": -1, "s": "x", "b": false, "nul": null})");
    EXPECT_DOUBLE_EQ(json::to_f64(json::need(v, "n"), "n"), 1.5);
    EXPECT_DOUBLE_EQ(json::to_f64(json::need(v, "i"), "i"), 3.0);
    EXPECT_EQ(json::to_u64(json::need(v, "i"), "i"), 3u);
    EXPECT_EQ(json::to_i64(json::need(v, "neg"), "neg"), -1);
    // An absent member is a null pointer from find but an error from need, as the next checks
    // show.
    EXPECT_EQ(json::find(v, "missing"), nullptr);

    // Both returns spell out std::string because the lambda's return type is deduced and they must
    // agree. An empty result means nothing was thrown.
    auto message = [&](auto f) {
        try {
            f();
        } catch (const json::Error& e) {
            return std::string(e.what());
        }
        return std::string();
    };
    EXPECT_EQ(message([&] { json::need(v, "gone"); }), "missing field `gone`");
    EXPECT_EQ(message([&] { json::to_f64(json::need(v, "s"), "s"); }), "invalid type: string, expected a number for `s`");
    EXPECT_EQ(message([&] { json::to_bool(json::need(v, "nul"), "nul"); }), "invalid type: null, expected a boolean for `nul`");
    EXPECT_EQ(message([&] { json::to_u64(json::need(v, "n"), "n"); }),
              "invalid type: floating point, expected a non-negative integer for `n`");
    EXPECT_NE(message([&] { json::to_u64(json::need(v, "neg"), "neg"); }).find("non-negative"), std::string::npos);
}
