/*
 * Checks how text taken from a URL or a posted id becomes a typed value or a 400 refusal. Form
 * queries are split and decoded first, then looked up by key, and numbers are parsed from the
 * decoded value; path segments follow stricter decoding rules of their own. Refusals repeat most
 * bad inputs through `quote`, so its escaping shows up in the expected messages of the later
 * tests. Most cases sit in tables that pair an input with its exact result.
 */
#include "zov/http/route_inputs.h"

#include <gtest/gtest.h>

#include "zov/support/quoted.h"

namespace zov {
namespace {
namespace route_inputs_test {

// Flattens a result to one string so that a table can hold accepted and refused cases side by
// side: a refusal reads "400 bad limit ...", a value reads as itself.
template <class T>
std::string shown(const std::variant<T, StatusText>& result) {
    if (auto* refusal = std::get_if<StatusText>(&result)) return std::to_string(refusal->status) + " " + refusal->text;
    // The branch has to be chosen at compile time, because `std::to_string` has no overload for a
    // string and the other branch would not compile for one.
    if constexpr (std::is_same_v<T, std::string>) {
        return std::get<std::string>(result);
    } else {
        return std::to_string(std::get<T>(result));
    }
}

TEST(Quote, EscapesWhatWouldNotShowAndKeepsTheRest) {
    const std::pair<std::string, std::string> cases[] = {
        {"", R"("")"},
        {"plain-id_7", R"("plain-id_7")"},
        {"say \"hi\" \\ bye", R"("say \"hi\" \\ bye")"},
        {std::string("a\0b", 3), R"("a\0b")"},
        {"tab\tcr\rlf\n", R"("tab\tcr\rlf\n")"},
        {"\x01\x1f\x7f", R"("\u{1}\u{1f}\u{7f}")"},
        {"\xc2\x85", R"("\u{85}")"},                        // a C1 control (NEL)
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xb5", "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xb5\""},
        {"\xe2\x80\x8b", R"("\u{200b}")"},                 // zero-width space
        {"abc\xe2\x80\xae", R"("abc\u{202e}")"},           // right-to-left override
        {"\xef\xbb\xbf", R"("\u{feff}")"},                 // byte-order mark
        {"\xc2\xa0", R"("\u{a0}")"},                       // no-break space
        {"\xcd\xb8", R"("\u{378}")"},                      // unassigned
        {"\xee\x80\x80", R"("\u{e000}")"},                 // private use
        {"a\xff" "b", "\"a\xef\xbf\xbd" "b\""},            // not UTF-8: U+FFFD
        {"\xc0\xaf", "\"\xef\xbf\xbd\xef\xbf\xbd\""},      // overlong "/"
        {"'single'", R"("'single'")"},
    };
    for (const auto& [input, expected] : cases) EXPECT_EQ(quote(input), expected) << expected;
}

// Empty pieces between ampersands vanish, a piece without "=" gets an empty value, and just the
// first "=" splits, so "x==y" gives "=y". Decoding never fails: broken escapes stay as written,
// and bytes that aren't UTF-8 turn into U+FFFD.
TEST(Query, FormPairsDecodeAsBrowsersDo) {
    using Pairs = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(form_pairs(""), Pairs{});
    EXPECT_EQ(form_pairs("a=1&&b=2&"), (Pairs{{"a", "1"}, {"b", "2"}}));
    EXPECT_EQ(form_pairs("q=hi+there%21&flag&x==y"), (Pairs{{"q", "hi there!"}, {"flag", ""}, {"x", "=y"}}));
    EXPECT_EQ(form_pairs("q=100%&r=%zz%4"), (Pairs{{"q", "100%"}, {"r", "%zz%4"}}));
    EXPECT_EQ(form_pairs("q=%2B%26%3D"), (Pairs{{"q", "+&="}}));
    EXPECT_EQ(form_pairs("q=caf%C3%A9&r=%FF"), (Pairs{{"q", "caf\xc3\xa9"}, {"r", "\xef\xbf\xbd"}}));
    EXPECT_EQ(form_pairs("f%6Frmat=csv"), (Pairs{{"format", "csv"}}));
}

TEST(Query, TheFirstMatchingKeyWins) {
    EXPECT_EQ(form_value("format=a&format=b", "format"), "a");
    // Keys are compared whole and after decoding: "formats" is no match, while "for%6Dat" becomes
    // "format" and is.
    EXPECT_EQ(form_value("formats=a&for%6Dat=b", "format"), "b");
    EXPECT_EQ(form_value("owner", "owner"), "");
    EXPECT_EQ(form_value("limit=5", "q"), std::nullopt);
    // The raw reading does not decode and wants "key=" at the start of a piece.
    EXPECT_EQ(raw_value("a=1&points=%31&points=9", "points"), "%31");
    EXPECT_EQ(raw_value("xpoints=3&points", "points"), std::nullopt);
    EXPECT_EQ(raw_value("points=", "points"), "");
}

// The largest accepted value is 2^64 - 1, and one more is refused rather than wrapped. One leading
// plus and leading zeros are allowed; spaces, a minus, hex and exponents are not.
TEST(Query, NumbersAreUnsignedDecimalsWithin64Bits) {
    const std::pair<const char*, std::string> cases[] = {
        {"7", "7"},
        {"+7", "7"},
        {"007", "7"},
        {"18446744073709551615", "18446744073709551615"},
        {"18446744073709551616", R"(400 bad limit "18446744073709551616")"},
        {"-5", R"(400 bad limit "-5")"},
        {"", R"(400 bad limit "")"},
        {"+", R"(400 bad limit "+")"},
        {"++5", R"(400 bad limit "++5")"},
        {" 5", R"(400 bad limit " 5")"},
        {"5 ", R"(400 bad limit "5 ")"},
        {"0x10", R"(400 bad limit "0x10")"},
        {"1e3", R"(400 bad limit "1e3")"},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(shown(query_number("limit", text)), expected) << text;

    // A missing key is a success holding no number, which keeps it apart from a malformed one.
    auto absent = form_number("q=x", "expected_revision");
    ASSERT_TRUE(std::holds_alternative<std::optional<std::uint64_t>>(absent));
    EXPECT_EQ(std::get<std::optional<std::uint64_t>>(absent), std::nullopt);
    // The plus must be sent as %2B to survive form decoding. A bare one becomes a space, which is
    // why "1+2" below is refused as "1 2".
    auto given = form_number("expected_revision=%2B12", "expected_revision");
    EXPECT_EQ(std::get<std::optional<std::uint64_t>>(given), 12u);
    auto broken = form_number("expected_revision=1+2", "expected_revision");
    EXPECT_EQ(std::get<StatusText>(broken), (StatusText{400, R"(bad expected_revision "1 2")"}));
}

// Segments that don't decode to valid UTF-8 are refused either way. The `checked` flag adds the
// rules for writes: not empty, no control characters and a length limit. U+009F is the last C1
// control and is refused; U+00A0, right after it, passes.
TEST(PathInputs, OutputUidsArePercentDecodedAndCheckedForWrites) {
    struct Case {
        const char* segment;
        bool checked;
        std::string expected;
    };
    const std::string bad = "400 bad output uid";
    const Case cases[] = {
        {"BuiltInSpeakerDevice", true, "BuiltInSpeakerDevice"},
        {"AppleUSB%3A%2F1+2", true, "AppleUSB:/1+2"},
        {"caf%C3%A9", true, "caf\xc3\xa9"},
        {"%zz", false, bad},
        {"abc%4", false, bad},
        {"%FF", false, bad},
        {"%C0%AF", false, bad},
        {"", false, ""},
        {"", true, bad},
        {"a%0Ab", false, "a\nb"},
        {"a%0Ab", true, bad},
        {"a%7Fb", true, bad},
        {"a%C2%9Fb", true, bad},
        {"a%C2%A0b", true, "a\xc2\xa0" "b"},
    };
    for (const auto& c : cases) EXPECT_EQ(shown(output_uid(c.segment, c.checked)), c.expected) << c.segment;

    // 512 is the last length that passes the check; one more is refused for a write but still goes
    // through unchecked.
    const std::string longest(512, 'u');
    EXPECT_EQ(shown(output_uid(longest, true)), longest);
    EXPECT_EQ(shown(output_uid(longest + "u", true)), bad);
    EXPECT_EQ(shown(output_uid(longest + "u", false)), longest + "u");
}

// "draft" and "compare" fit the character rule, yet are refused because they would collide with
// routes. That comparison respects case, so "Draft" is accepted.
TEST(PathInputs, PostedPresetIds) {
    const std::string rule = ": use 1-64 of A-Z a-z 0-9 - _";
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"My-Preset_2", std::nullopt},
        {std::string(64, 'a'), std::nullopt},
        {std::string(65, 'a'), "bad id \"" + std::string(65, 'a') + "\"" + rule},
        {"", "bad id \"\"" + rule},
        {"v1.2", "bad id \"v1.2\"" + rule},
        {"a b", "bad id \"a b\"" + rule},
        {"caf\xc3\xa9", "bad id \"caf\xc3\xa9\"" + rule},
        {"x\n", "bad id \"x\\n\"" + rule},
        {"draft", "bad id \"draft\": it names a route"},
        {"compare", "bad id \"compare\": it names a route"},
        {"Draft", std::nullopt},
    };
    for (const auto& [id, expected] : cases) {
        auto refusal = preset_id_refusal(id);
        // An accepted id gives no refusal, which is mapped to nullopt so that both outcomes
        // compare against the same table column.
        EXPECT_EQ(refusal ? std::optional<std::string>(refusal->text) : std::nullopt, expected) << id;
        if (refusal) {
            EXPECT_EQ(refusal->status, 400);
        }
    }
}

}  // namespace route_inputs_test
}  // namespace
}  // namespace zov
