// Runs derived from a kept run of greyed items, as a menu shows the same presets under
// several sections: what a list reads of the whole run (each row's top and height, the
// item it opens at, the first and last it can pick, every arrow key's step, type-select)
// is what a walk of the entries once made finds, and none of it makes a derived chunk;
// a chunk is made when its entry is reached, once, with the derivation's picks; a kept
// derived run follows its base's change by sharing every chunk the change left alone.
#include <algorithm>
#include <set>

#include <gtest/gtest.h>

#include "app/ui/kit/popup/chunk_facts.h"
#include "app/ui/kit/popup/typed_titles.h"
#include "app/ui/kit/theme/theme.h"

namespace korvel::app::ui {
namespace {
namespace popup_chunk_test {

PopUpEntry greyed(QString title, std::string value, bool ticked = false) {
    return PopUpEntry::item(PopUpItem{.title = std::move(title), .ticked = ticked, .enabled = false, .value = std::move(value)});
}

// Made items pick their value into `picked`, under a section's name.
std::shared_ptr<const PopUpChunk::Derivation> picking(std::vector<std::string>& picked, std::string section) {
    return std::make_shared<const PopUpChunk::Derivation>(PopUpChunk::Derivation{
        true, [&picked, section](const PopUpEntry& base) {
            PopUpEntry entry = base;
            if (auto* item = std::get_if<PopUpItem>(&entry.kind)) {
                item->enabled = true;
                item->action = [&picked, section, value = item->value] { picked.push_back(section + ":" + value); };
            }
            return entry;
        }});
}

// The store's presets as greyed items (headings among them, the names out of order) and
// a menu of them: a greyed section, two sections that pick, and lines between.
struct Menu {
    PopUpEntries base;
    PopUpEntries shown;
    std::vector<std::string> picked;
    std::shared_ptr<const PopUpChunk::Derivation> track, artist;

    explicit Menu(int presets, std::optional<int> tickedAt = std::nullopt) {
        std::vector<PopUpEntry> rows;
        for (int i = 0; i < presets; ++i) {
            if (i % 997 == 5) rows.push_back(PopUpEntry::heading("Group"));
            rows.push_back(greyed(QString("Preset %1").arg((i * 7919) % presets), "p-" + std::to_string(i), tickedAt == i));
        }
        base = PopUpEntries::chunked(std::move(rows));
        track = picking(picked, "track");
        artist = picking(picked, "artist");
        rebuild();
    }
    void rebuild() {
        PopUpEntries kept = shown;
        shown = PopUpEntries(std::vector<PopUpEntry>{PopUpEntry::heading("Now Playing"), PopUpEntry::note("Song")});
        shown.append(base);
        shown.append(std::vector<PopUpEntry>{PopUpEntry::separator(), PopUpEntry::heading("Track")});
        shown.append(PopUpEntries::derived(base, track, kept));
        shown.append(std::vector<PopUpEntry>{PopUpEntry::heading("Artist")});
        shown.append(PopUpEntries::derived(base, artist, kept));
        shown.append(std::vector<PopUpEntry>{PopUpEntry::separator(), PopUpEntry::item(PopUpItem{.title = "All"})});
    }
};

// What a walk of the made entries finds: each top and height, the ticked item that can
// be picked else the first, and the items that can be picked in order.
struct Walked {
    std::vector<double> tops, heights;
    std::optional<std::size_t> initial;
    std::vector<std::size_t> pickable;
};
Walked walked(const PopUpEntries& entries) {
    Walked out;
    double y = 0;
    std::optional<std::size_t> ticked;
    std::size_t i = 0;
    for (const PopUpEntry& entry : entries) {
        const double h = std::holds_alternative<PopUpEntry::Heading>(entry.kind)     ? Theme::Menu::heading
                         : std::holds_alternative<PopUpEntry::Separator>(entry.kind) ? 10.5
                                                                                     : Theme::Menu::row;
        out.tops.push_back(y);
        out.heights.push_back(h);
        y += h;
        if (const PopUpItem* item = entry.enabledItem()) {
            out.pickable.push_back(i);
            if (item->ticked && !ticked) ticked = i;
        }
        ++i;
    }
    out.initial = ticked ? ticked : (out.pickable.empty() ? std::nullopt : std::optional<std::size_t>(out.pickable.front()));
    return out;
}

// An arrow key's step as the list took it before it knew chunks: along the items that
// can be picked, kept to the ends; from none, or from one that cannot be picked, down
// goes to the first and up to the last.
std::optional<std::size_t> steppedAlong(const std::vector<std::size_t>& pickable, std::optional<std::size_t> from, int step) {
    if (pickable.empty()) return std::nullopt;
    const auto at = from ? std::find(pickable.begin(), pickable.end(), *from) : pickable.end();
    if (at == pickable.end()) return step <= 0 ? pickable.back() : pickable.front();
    const long place = std::clamp<long>((at - pickable.begin()) + step, 0, static_cast<long>(pickable.size()) - 1);
    return pickable[static_cast<std::size_t>(place)];
}

std::optional<int> scanned(const PopUpEntries& entries, const QString& typed) {
    int i = 0;
    for (const PopUpEntry& entry : entries) {
        if (const PopUpItem* item = entry.enabledItem(); item && item->title.toLower().startsWith(typed.toLower())) return i;
        ++i;
    }
    return std::nullopt;
}

TEST(PopUpChunk, ADerivedRunIsReadWholeAsItsMadeEntriesWithoutBeingMade) {
    struct Case {
        const char* what;
        int presets;
        std::optional<int> ticked;
    };
    const Case cases[] = {{"three presets", 3, std::nullopt}, {"a thousand", 1000, std::nullopt},
                          {"ten thousand", 10000, std::nullopt}, {"a thousand, one ticked", 1000, 640}};
    const std::vector<QString> typed{"p", "preset 9", "PRESET 99", "preset 0", "a", "all", "x", "preset 100000"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Menu menu(c.presets, c.ticked);
        const std::size_t madeBefore = PopUpChunk::derivedEntriesMade();
        // Everything a list reads of the whole run, read before any chunk is reached.
        const RunLayout layout(menu.shown);
        std::vector<double> tops, heights;
        std::vector<std::optional<std::size_t>> downs, ups;
        for (std::size_t i = 0; i < menu.shown.size(); ++i) {
            tops.push_back(layout.top(i));
            heights.push_back(layout.rowHeight(i));
            downs.push_back(layout.stepped(i, 1));
            ups.push_back(layout.stepped(i, -1));
        }
        const auto fromNone = std::make_pair(layout.stepped(std::nullopt, 1), layout.stepped(std::nullopt, -1));
        const std::size_t trackStart = menu.base.size() + 4, last = menu.shown.size() - 1;
        const auto far = std::make_pair(layout.stepped(trackStart, 5000), layout.stepped(last, -700));
        TypedTitles titles(menu.shown);
        std::vector<std::optional<int>> found;
        for (const QString& t : typed) found.push_back(titles.first(t));
        EXPECT_EQ(PopUpChunk::derivedEntriesMade(), madeBefore) << "reading the whole run made derived entries";

        const Walked w = walked(menu.shown);
        EXPECT_GT(PopUpChunk::derivedEntriesMade(), madeBefore) << "the walk makes them";
        EXPECT_EQ(tops, w.tops);
        EXPECT_EQ(heights, w.heights);
        EXPECT_EQ(layout.initial(), w.initial);
        EXPECT_EQ(layout.firstPickable(), w.pickable.front());
        EXPECT_EQ(layout.lastPickable(), w.pickable.back());
        std::size_t wrongSteps = 0;
        for (std::size_t i = 0; i < menu.shown.size(); ++i)
            if (downs[i] != steppedAlong(w.pickable, i, 1) || ups[i] != steppedAlong(w.pickable, i, -1)) ++wrongSteps;
        EXPECT_EQ(wrongSteps, 0u);
        EXPECT_EQ(fromNone, std::make_pair(steppedAlong(w.pickable, std::nullopt, 1), steppedAlong(w.pickable, std::nullopt, -1)));
        EXPECT_EQ(far, std::make_pair(steppedAlong(w.pickable, trackStart, 5000), steppedAlong(w.pickable, last, -700)));
        for (std::size_t t = 0; t < typed.size(); ++t)
            EXPECT_EQ(found[t], scanned(menu.shown, typed[t])) << typed[t].toStdString();
    }
}

TEST(PopUpChunk, AReachedChunkIsMadeOnceWithItsSectionsPicksAndKeptAcrossAChange) {
    Menu menu(3000);
    const std::size_t artistStart = menu.shown.size() - menu.base.size() - 2, trackStart = menu.base.size() + 4;
    ASSERT_EQ(std::get<PopUpEntry::Heading>(menu.shown[artistStart - 1].kind).text, "Artist");
    ASSERT_EQ(std::get<PopUpEntry::Heading>(menu.shown[trackStart - 1].kind).text, "Track");
    const std::size_t madeBefore = PopUpChunk::derivedEntriesMade();
    // Reaching one row makes its chunk alone, once. (One heading lies before the
    // thousandth preset's row.)
    const PopUpItem* reached = menu.shown[artistStart + 1001].enabledItem();
    ASSERT_TRUE(reached);
    const std::size_t chunkOf = menu.shown.chunks()[menu.shown.place(artistStart + 1001).first]->size();
    EXPECT_EQ(PopUpChunk::derivedEntriesMade() - madeBefore, chunkOf);
    EXPECT_LE(chunkOf, 2 * PopUpEntries::kChunk);
    (void)menu.shown[artistStart + 1002];
    EXPECT_EQ(PopUpChunk::derivedEntriesMade() - madeBefore, chunkOf) << "made again";
    EXPECT_EQ(reached->value, "p-1000");
    EXPECT_EQ(reached->title, menu.base[1001].asItem()->title);
    reached->action();
    menu.shown[trackStart + 3].asItem()->action();
    EXPECT_EQ(menu.picked, (std::vector<std::string>{"artist:p-1000", "track:p-3"}));
    EXPECT_FALSE(menu.shown[3].enabledItem()) << "the greyed section's items stay greyed";
    const std::size_t madeByPicks = PopUpChunk::derivedEntriesMade();

    // The base changed a row at a time: the derived runs keep every chunk around it, made
    // ones included, and the changed chunk is derived anew.
    const PopUpEntries before = menu.shown;
    menu.base = menu.base.with(2500, greyed("Renamed", "p-2499"));
    menu.rebuild();
    std::set<const PopUpChunk*> kept;
    for (const auto& chunk : before.chunks()) kept.insert(chunk.get());
    std::size_t fresh = 0;
    for (const auto& chunk : menu.shown.chunks())
        if (!kept.contains(chunk.get())) fresh += chunk->size();
    EXPECT_LE(fresh, 3 * 2 * PopUpEntries::kChunk + 8);
    EXPECT_EQ(menu.shown[artistStart + 1001].asItem(), reached) << "the reached chunk is not kept";
    EXPECT_EQ(PopUpChunk::derivedEntriesMade(), madeByPicks) << "a kept chunk made again";
}

}  // namespace popup_chunk_test
}  // namespace
}  // namespace korvel::app::ui
