/*
 * Checks the order sort_stages gives to a list: certain ids hold fixed places, the other ids fall
 * in byte order, and equal ids keep their input order.
 */
#include "korvel-host/sort_stages.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvel_host {
namespace {
namespace sort_stages_test {

std::vector<std::string> sorted(std::vector<std::string> ids) {
    sort_stages(ids, [](const std::string& id) -> const std::string& { return id; });
    return ids;
}

TEST(SortStages, KnownIdsAtTheirPlacesOthersInByteOrder) {
    // The input order matches neither the expected result nor the alphabet, so a sort by name
    // alone would fail here.
    EXPECT_EQ(sorted({"widener", "linear-phase", "tone", "crossfeed", "loudness", "dac-sync"}),
              (std::vector<std::string>{"tone", "loudness", "dac-sync", "linear-phase", "crossfeed", "widener"}));
    EXPECT_EQ(sorted({"convolver", "zeta", "Zeta", "rer-odud", "rer", "widener", "tone"}),
              (std::vector<std::string>{"tone", "Zeta", "rer", "rer-odud", "zeta", "widener", "convolver"}))
        << "upper case sorts before lower, a prefix before what it starts";
}

TEST(SortStages, IsStableForRepeatedIds) {
    struct Item {
        std::string id;
        int order;
    };
    // The order field records the input position: tone (1) leads, a (3) precedes b, and the three
    // b items must stay 0, 2, 4.
    std::vector<Item> items = {{"b", 0}, {"tone", 1}, {"b", 2}, {"a", 3}, {"b", 4}};
    sort_stages(items, [](const Item& item) -> const std::string& { return item.id; });
    std::vector<int> order;
    for (const auto& item : items) order.push_back(item.order);
    EXPECT_EQ(order, (std::vector<int>{1, 3, 0, 2, 4}));
}

}  // namespace sort_stages_test
}  // namespace
}  // namespace korvel_host
