// The index grammar: which lines are headphones, and which paths may be downloaded.

#include "zov/autoeq/index.h"

#include <gtest/gtest.h>

namespace zov::import {
namespace {
namespace index_test {

// The expected path has lost its "./" but keeps its percent escapes as written, while name and
// source come out trimmed of outer white space. The source is all the text after "by", so it may
// hold several words.
TEST(IndexLine, ReadsNameSourceAndEscapedPath) {
    const struct {
        std::string line;
        IndexEntry entry;
    } cases[] = {
        {"- [Model X](./Lab%20One/over-ear/Model%20X) by Lab One", {"Model X", "Lab One", "Lab%20One/over-ear/Model%20X"}},
        // Outer white space, and a name holding "]" and "(" before the first "](".
        {" \t- [Maker Y (2020) [v2]](./m/in-ear/Maker%20Y%20(2020)) by   crinacle on GRAS 43AG-7 \r",
         {"Maker Y (2020) [v2]", "crinacle on GRAS 43AG-7", "m/in-ear/Maker%20Y%20(2020)"}},
        // U+3000 is white space too.
        {"\u3000- [Ünïcödé](./a/b) by Rtings\u3000", {"Ünïcödé", "Rtings", "a/b"}},
        {"- [Single](./one) by x", {"Single", "x", "one"}},
    };
    for (const auto& c : cases) {
        auto entry = parse_index_line(c.line);
        ASSERT_TRUE(entry) << c.line;
        EXPECT_EQ(*entry, c.entry) << c.line;
    }
}

// Escapes are judged by what they stand for: %2e%2E is "..", %2F a slash and %ff a byte that is
// not UTF-8, so each is refused like its raw form. Characters such as a raw space, "#" or "?" must
// be escaped to be taken at all.
TEST(IndexLine, SkipsLinesThatAreNotPlainRelativeFolders) {
    const std::string skipped[] = {
        "# Index",
        "",
        "-  [Two spaces](./a/b) by x",
        "* [Asterisk](./a/b) by x",
        "-[No space](./a/b) by x",
        "- [](./a/b) by x",
        "- [Ends at by](./a/b) by",
        "- [No link]",
        "- [No by](./a/b)",
        "- [Bare](a/b) by x",
        "- [Absolute](/a/b) by x",
        "- [Old absolute](https://host/a/b) by x",
        "- [Double slash](./a//b) by x",
        "- [Trailing slash](./a/b/) by x",
        "- [Empty path](./) by x",
        "- [Dot](./a/./b) by x",
        "- [Dot dot](./a/../b) by x",
        "- [Escaped dot dot](./a/%2e%2E/b) by x",
        "- [Escaped slash](./a%2Fb) by x",
        "- [Escaped backslash](./a%5cb) by x",
        "- [Escaped NUL](./a%00b) by x",
        "- [Cut escape](./a/b%4) by x",
        "- [Not hex](./a/b%zz) by x",
        "- [Not UTF-8](./a/b%ff) by x",
        "- [Raw space](./a/b c) by x",
        "- [Number sign](./a/b#c) by x",
        "- [Question](./a/b?c=d) by x",
        "- [Non-ASCII](./a/\xc3\xa9) by x",
        "- [Backslash](./a\\b) by x",
    };
    for (const std::string& line : skipped) EXPECT_FALSE(parse_index_line(line)) << line;
}

// The text mixes both line ends, holds a heading, an empty line and prose between entries, and
// stops without a line end after its last entry, which must still be read.
TEST(Index, KeepsFileOrderAcrossLineEndsAndRefusesAnIndexWithoutEntries) {
    auto parsed = parse_index("# AutoEq\r\n\r\n- [B](./m/b) by m\r\nprose\n- [A](./m/a) by m\n- [B](./m/b) by m");
    ASSERT_TRUE(std::holds_alternative<Index>(parsed));
    const auto& list = *std::get<Index>(parsed);
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].name, "B");
    EXPECT_EQ(list[1].name, "A");
    EXPECT_EQ(list[2], list[0]) << "repeated entries are all taken";

    // An empty text and one whose only link is refused end alike: parse_index gives the error
    // sentence, not an empty list. A caller holding an Index can therefore count on at least one
    // entry.
    for (std::string_view text : {"", "# Heading\n\n- [Bad](/abs) by x\n"}) {
        auto none = parse_index(text);
        ASSERT_TRUE(std::holds_alternative<std::string>(none));
        EXPECT_EQ(std::get<std::string>(none), "AutoEq index contains no headphone entries");
    }
}

}  // namespace index_test
}  // namespace
}  // namespace zov::import
