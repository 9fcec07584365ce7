// The headphone search: compact matching and the order of what it finds.

#include "base/json.h"
#include "zov/autoeq/search.h"

#include <gtest/gtest.h>

#include "zov/autoeq/text.h"

namespace zov::import {
namespace {
namespace search_test {

// The input runs through both steps at once: "HD-650 (2020)!" loses the hyphen, space, brackets
// and exclamation mark, and what is left is lowercased and run together as "hd6502020".
TEST(Compact, KeepsLettersAndDigitsOfEveryScriptLowercasedWithoutAccents) {
    const struct {
        std::string text, compact;
    } cases[] = {
        {"Sennheiser HD 650", "sennheiserhd650"},
        {"HD-650 (2020)!", "hd6502020"},
        {"Moondrop Kàto", "moondropkato"},
        {"Moondrop Ka\u0300to", "moondropkato"},  // the accent typed after the letter
        {"ÆON Ωmega", "æonωmega"},                // letters without a base letter stay
        {"İ", "i"},                                // a mapping of two characters, its dot an accent
        {"Ⅻ ² ٣", "ⅻ²٣"},                         // letter, other and decimal numbers
        {"水月雨 Blessing 2", "水月雨blessing2"},
        {"& + / -", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(compact(c.text), c.compact) << c.text;
}

// Name, source and path are all strings and IndexEntry is filled by position, so swapping two of
// them compiles and shows up only as odd search results.
IndexEntry entry(std::string name, std::string source, std::string path) {
    return IndexEntry{std::move(name), std::move(source), std::move(path)};
}

// Paths are the default because they differ for every entry of kIndex, while six entries share one
// name; a list of names could not show the order among those six.
std::vector<std::string> found(const korvel::json::Value& reply, const char* member = "path") {
    std::vector<std::string> out;
    for (const auto& e : reply) out.push_back(e[member].get<std::string>());
    return out;
}

// The six entries with the same name stand here in an order no test expects, so a search that
// merely kept the index order would fail. New entries containing "hd" or sorting early by name can
// change the results expected below.
const std::vector<IndexEntry> kIndex = {
    entry("Sennheiser HD 650", "Headphone.com Legacy", "hc/over-ear/Sennheiser%20HD%20650"),
    entry("Sennheiser HD 650", "Innerfidelity", "if/over-ear/Sennheiser%20HD%20650"),
    entry("Sennheiser HD 650", "Rtings", "rt/over-ear/Sennheiser%20HD%20650"),
    entry("Sennheiser HD 650", "crinacle on GRAS 43AG-7", "cr/gras/Sennheiser%20HD%20650"),
    entry("Sennheiser HD 650", "oratory1990", "o/over-ear/Sennheiser%20HD%20650"),
    entry("Sennheiser HD 650", "Amateur", "am/over-ear/Sennheiser%20HD%20650"),
    entry("HD 650 Clone", "Someone", "s/over-ear/HD%20650%20Clone"),
    entry("Sennheiser HD 6XX", "oratory1990", "o/over-ear/Sennheiser%20HD%206XX"),
    entry("Moondrop Kàto", "crinacle", "cr/in-ear/Moondrop%20K%C3%A0to"),
    entry("Bowers & Wilkins P7", "oratory1990", "o/over-ear/Bowers%20&%20Wilkins%20P7"),
    entry("Bang & Olufsen Beoplay H9", "Rtings", "rt/over-ear/Bang%20&%20Olufsen%20Beoplay%20H9"),
};

// The words of a query have to match separately: "moon kàt" run together would be "moonkat", which
// "moondropkato" does not contain. "b&w" needs its alias too, since the letters "bw" do not occur
// in "bowerswilkinsp7".
TEST(Search, APartialNameMatchesWhateverItsCaseSpacingAndAccents) {
    const struct {
        std::string query;
        std::vector<std::string> names;
    } cases[] = {
        {"kato", {"Moondrop Kàto"}},
        {"KÀTO", {"Moondrop Kàto"}},
        {"  moon   kàt ", {"Moondrop Kàto"}},
        {"hd6xx", {"Sennheiser HD 6XX"}},
        {"6x", {"Sennheiser HD 6XX"}},
        {"b&w p7", {"Bowers & Wilkins P7"}},
        {"B&O", {"Bang & Olufsen Beoplay H9"}},
        {"b&wx", {}},  // a longer word is not the alias
        {"nothing like it", {}},
    };
    for (const auto& c : cases) {
        // The limit of 30 is above the 11 entries of the index, so a missing name means no match
        // and not a list cut short.
        EXPECT_EQ(found(search_entries(kIndex, c.query, 30), "name"), c.names) << c.query;
    }
}

TEST(Search, PrefixThenWordStartThenInsideAWordEachByNameThenMeasurer) {
    // "Sennheiser HD 6XX" is absent because it has no 650. The clone comes first although its
    // measurer is unranked: where the match falls in the name outweighs who measured it.
    EXPECT_EQ(found(search_entries(kIndex, "hd 650", 30)),
              (std::vector<std::string>{
                  "s/over-ear/HD%20650%20Clone",         // the name begins with the query
                  "o/over-ear/Sennheiser%20HD%20650",    // the query begins a word: by measurer
                  "cr/gras/Sennheiser%20HD%20650",       // (before " on " only)
                  "rt/over-ear/Sennheiser%20HD%20650",
                  "if/over-ear/Sennheiser%20HD%20650",
                  "am/over-ear/Sennheiser%20HD%20650",   // other measurers by source
                  "hc/over-ear/Sennheiser%20HD%20650",
              }));
    // "eiser" starts no word; "650" does.
    const std::vector<IndexEntry> words = {entry("Zeiser 650", "x", "z"), entry("Beiser", "x", "bz"),
                                           entry("Eiser One", "x", "e"), entry("Big Eiser", "x", "b")};
    EXPECT_EQ(found(search_entries(words, "eiser", 30)), (std::vector<std::string>{"e", "b", "bz", "z"}));
    // Here the query falls inside a word in all four names, so the match ranks them equally and
    // the name alone decides: beiser, big eiser, eiser one, zeiser.
    EXPECT_EQ(found(search_entries(words, "iser", 30)), (std::vector<std::string>{"bz", "b", "e", "z"}));
}

TEST(Search, LimitAndAQueryWithoutTerms) {
    // Eight entries contain "hd", so an empty reply shows that a limit of 0 means no results, not
    // no limit.
    EXPECT_TRUE(search_entries(kIndex, "hd", 0).empty());
    EXPECT_EQ(search_entries(kIndex, "hd", 2).size(), 2u);
    // An ampersand alone has no terms: every entry, in lowercase-name order.
    auto all = search_entries(kIndex, "&", 3);
    // These three stand late in kIndex, so the sort has to come before the cut to the limit.
    EXPECT_EQ(found(all, "name"),
              (std::vector<std::string>{"Bang & Olufsen Beoplay H9", "Bowers & Wilkins P7", "HD 650 Clone"}));
    // Comparing the written text pins the whole object: an added member, a changed member order or
    // an escaped ampersand in the path would fail here.
    EXPECT_EQ(korvel::json::write(all[0]),
              R"({"name":"Bang & Olufsen Beoplay H9","path":"rt/over-ear/Bang%20&%20Olufsen%20Beoplay%20H9","source":"Rtings"})");
}

TEST(Search, MeasurerRankReadsTheNameBeforeOn) {
    // A lower rank is listed first, and 4 is shared by whoever is not in the ranking; the search
    // then orders those by source.
    EXPECT_EQ(measurer_rank("oratory1990"), 0u);
    EXPECT_EQ(measurer_rank("crinacle on 711"), 1u);
    EXPECT_EQ(measurer_rank("Rtings"), 2u);
    EXPECT_EQ(measurer_rank("Innerfidelity on HMS II.3"), 3u);
    EXPECT_EQ(measurer_rank("rtings"), 4u) << "case counts";
    // Without " on " the whole source is compared, so "Rtings, 2020" is not "Rtings".
    EXPECT_EQ(measurer_rank("Rtings, 2020"), 4u);
}

}  // namespace search_test
}  // namespace
}  // namespace zov::import
