// A pop-up's kept run of entries changed a stretch at a time, against a plain vector
// changed the same way: the same entries in the same order, found alike by place and by
// walking, and every chunk the change does not reach shared with the run before it.
#include <algorithm>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "app/ui/kit/popup/popup_entries.h"
#include "tests/app/ui/kit/entries_made_again.h"

using namespace korvel::app::ui;

namespace {

PopUpEntry titled(const QString& title) {
    PopUpItem item;
    item.title = title;
    return PopUpEntry::item(std::move(item));
}

std::vector<PopUpEntry> titledRun(const QString& stem, std::size_t count) {
    std::vector<PopUpEntry> out;
    for (std::size_t i = 0; i < count; ++i) out.push_back(titled(stem + QString::number(i)));
    return out;
}

std::vector<QString> titlesByPlace(const PopUpEntries& entries) {
    std::vector<QString> out;
    for (std::size_t i = 0; i < entries.size(); ++i) out.push_back(entries[i].asItem()->title);
    return out;
}

std::vector<QString> titlesWalked(const PopUpEntries& entries) {
    std::vector<QString> out;
    for (const PopUpEntry& entry : entries) out.push_back(entry.asItem()->title);
    return out;
}

}  // namespace

TEST(PopUpEntries, ASplicedRunHoldsWhatAVectorSplicedAlikeHoldsAndSharesTheChunksItDoesNotReach) {
    struct Case {
        const char* what;
        std::size_t from, count, with;
    };
    const std::size_t n = 1000;
    const Case cases[] = {
        {"the first replaced", 0, 1, 1},
        {"one in the middle replaced", 517, 1, 1},
        {"the last replaced", n - 1, 1, 1},
        {"one added at the start", 0, 0, 1},
        {"one added in the middle", 300, 0, 1},
        {"one added at a chunk's edge", PopUpEntries::kChunk, 0, 1},
        {"one added after the last", n, 0, 1},
        {"the first removed", 0, 1, 0},
        {"one removed in the middle", 640, 1, 0},
        {"the last removed", n - 1, 1, 0},
        {"a stretch across chunks replaced by a shorter one", 200, 400, 3},
        {"everything removed", 0, n, 0},
        {"everything made again", 0, n, n},
        {"nothing in place of nothing in the middle", 517, 0, 0},
        {"nothing in place of nothing after the last (a list published again as it was)", n, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const PopUpEntries base = PopUpEntries::chunked(titledRun("row ", n));
        std::vector<PopUpEntry> reference = titledRun("row ", n);
        const std::vector<PopUpEntry> with = titledRun("new ", c.with);
        reference.erase(reference.begin() + static_cast<std::ptrdiff_t>(c.from),
                        reference.begin() + static_cast<std::ptrdiff_t>(c.from + c.count));
        reference.insert(reference.begin() + static_cast<std::ptrdiff_t>(c.from), with.begin(), with.end());
        const PopUpEntries changed = base.spliced(c.from, c.count, with);
        std::vector<QString> wanted;
        for (const PopUpEntry& entry : reference) wanted.push_back(entry.asItem()->title);
        ASSERT_EQ(changed.size(), reference.size());
        EXPECT_EQ(titlesByPlace(changed), wanted);
        EXPECT_EQ(titlesWalked(changed), wanted);
        EXPECT_EQ(titlesByPlace(base), titlesByPlace(PopUpEntries::chunked(titledRun("row ", n)))) << "the base is unchanged";
        // A change of a row or two makes at most the two chunks around it again (and the
        // short one after them that a shrunk chunk takes in).
        if (c.count + c.with <= 2) {
            EXPECT_LE(korvel::app::testing::entriesMadeAgain(base, changed), 2 * PopUpEntries::kChunk + PopUpEntries::kChunk / 4);
        }
        if (c.count + c.with == 0) {
            EXPECT_EQ(korvel::app::testing::entriesMadeAgain(base, changed), 0u);
        }
    }
}

TEST(PopUpEntries, RowsAddedAndRemovedOneAtATimeLeaveNoRunOfTinyChunks) {
    PopUpEntries entries = PopUpEntries::chunked(titledRun("row ", 1000));
    std::vector<QString> reference = titlesByPlace(entries);
    for (int i = 0; i < 1500; ++i) {
        const std::size_t at = (static_cast<std::size_t>(i) * 7919) % (entries.size() + 1);
        if (i % 3 == 2) {
            entries = entries.spliced(at % entries.size(), 1, {});
            reference.erase(reference.begin() + static_cast<std::ptrdiff_t>(at % reference.size()));
        } else {
            const QString title = "added " + QString::number(i);
            entries = entries.spliced(at, 0, {titled(title)});
            reference.insert(reference.begin() + static_cast<std::ptrdiff_t>(at), title);
        }
    }
    EXPECT_EQ(titlesWalked(entries), reference);
    EXPECT_EQ(titlesByPlace(entries), reference);
    for (const auto& chunk : entries.chunks()) EXPECT_LE(chunk->size(), 2 * PopUpEntries::kChunk);
    EXPECT_LE(entries.chunks().size(), 2 * entries.size() / (PopUpEntries::kChunk / 4) + 2);
}

TEST(PopUpEntries, AVectorIsOneChunkAndAppendedRunsKeepTheirChunks) {
    const PopUpEntries kept = PopUpEntries::chunked(titledRun("kept ", 600));
    PopUpEntries shown(std::vector<PopUpEntry>{PopUpEntry::heading("Presets")});
    shown.append(kept);
    shown.append(PopUpEntry::separator());
    ASSERT_EQ(shown.size(), 602u);
    EXPECT_EQ(shown.chunks().size(), kept.chunks().size() + 2);
    EXPECT_EQ(korvel::app::testing::entriesMadeAgain(kept, shown), 2u);
    EXPECT_TRUE(std::holds_alternative<PopUpEntry::Heading>(shown[0].kind));
    EXPECT_EQ(shown[1].asItem()->title, "kept 0");
    EXPECT_EQ(shown[600].asItem()->title, "kept 599");
    EXPECT_TRUE(std::holds_alternative<PopUpEntry::Separator>(shown[601].kind));
    EXPECT_TRUE(PopUpEntries().empty());
    EXPECT_EQ(PopUpEntries().begin(), PopUpEntries().end());
}
