// A list's layout found by chunk against one found walking its entries: every entry's
// top, the height, the rows at a height, the item a list opens at and whether an item has
// an icon, for runs of mixed entries cut into chunks and changed a row at a time.
#include <gtest/gtest.h>

#include "app/ui/kit/popup/chunk_facts.h"
#include "app/ui/kit/theme/theme.h"

using namespace korvel::app::ui;

namespace {

PopUpEntry item(bool enabled = true, bool ticked = false, bool icon = false) {
    PopUpItem row;
    row.title = "Row";
    row.enabled = enabled;
    row.ticked = ticked;
    if (icon) row.icon = Icon::warning;
    return PopUpEntry::item(std::move(row));
}

// What a walk finds: the tops from `top`, the height after the last, the first ticked item
// that can be picked else the first that can be picked, and whether any item has an icon.
struct Walked {
    std::vector<double> tops;
    double height = 0;
    std::optional<std::size_t> initial;
    bool icons = false;
};
Walked walked(const PopUpEntries& entries, double top) {
    Walked out;
    out.height = top;
    std::optional<std::size_t> enabled, ticked;
    std::size_t i = 0;
    for (const PopUpEntry& entry : entries) {
        out.tops.push_back(out.height);
        if (std::holds_alternative<PopUpEntry::Heading>(entry.kind))
            out.height += Theme::Menu::heading;
        else if (std::holds_alternative<PopUpEntry::Separator>(entry.kind))
            out.height += 10.5;
        else
            out.height += Theme::Menu::row;
        if (const PopUpItem* it = entry.enabledItem()) {
            if (!enabled) enabled = i;
            if (it->ticked && !ticked) ticked = i;
        }
        if (const PopUpItem* it = entry.asItem()) out.icons = out.icons || it->icon.has_value();
        ++i;
    }
    out.initial = ticked ? ticked : enabled;
    return out;
}

void expectSame(const PopUpEntries& entries, double top, const char* what) {
    SCOPED_TRACE(what);
    const RunLayout layout(entries, top);
    const Walked w = walked(entries, top);
    EXPECT_EQ(layout.height(), w.height);
    EXPECT_EQ(layout.initial(), w.initial);
    EXPECT_EQ(layout.icons(), w.icons);
    std::size_t wrongTops = 0, wrongCounts = 0;
    for (std::size_t i = 0; i < w.tops.size(); ++i)
        if (layout.top(i) != w.tops[i]) ++wrongTops;
    EXPECT_EQ(wrongTops, 0u);
    for (double y = -30; y < w.height + 30; y += 3.25) {
        const auto count = static_cast<std::size_t>(std::upper_bound(w.tops.begin(), w.tops.end(), y) - w.tops.begin());
        if (layout.upTo(y) != count) ++wrongCounts;
    }
    EXPECT_EQ(wrongCounts, 0u);
}

TEST(RunLayout, ByChunkItIsTheLayoutAWalkOfTheEntriesFinds) {
    std::vector<PopUpEntry> mixed;
    for (int i = 0; i < 2000; ++i) {
        if (i % 97 == 0) mixed.push_back(PopUpEntry::heading("Section"));
        if (i % 131 == 0) mixed.push_back(PopUpEntry::separator());
        if (i % 53 == 0) mixed.push_back(PopUpEntry::note("Note"));
        mixed.push_back(item(i % 7 != 0, false, i == 1500));
    }
    PopUpEntries run = PopUpEntries::chunked(mixed);
    expectSame(run, 6, "mixed entries in chunks");
    expectSame(PopUpEntries(mixed), 0, "one chunk");
    expectSame(PopUpEntries(), 6, "no entries");
    expectSame(PopUpEntries(std::vector<PopUpEntry>{PopUpEntry::heading("Off"), item(false)}), 6, "nothing to pick");
    // A tick set, moved and dropped a row at a time, and rows added and removed.
    run = run.with(1700, item(true, true));
    expectSame(run, 6, "ticked far down");
    run = run.with(900, item(true, true));
    expectSame(run, 6, "two ticked: the first wins");
    run = run.with(900, item(false, true));
    expectSame(run, 6, "a ticked item that is off is not opened at");
    run = run.spliced(10, 300, {PopUpEntry::separator(), item()});
    expectSame(run, 6, "a stretch replaced");
    PopUpEntries twice;
    twice.append(run);
    twice.append(run);
    expectSame(twice, 6, "a run shown twice");
}

}  // namespace
