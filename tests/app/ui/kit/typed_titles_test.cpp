// Type-select's index: for a table of lists and typed runs it finds what a look through
// the titles one by one finds (the first item that can be picked whose title in lower
// case starts with the run in lower case), whether its index is made yet or not, and a
// long list's index is made off the thread that showed the list.
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "app/ui/kit/popup/typed_titles.h"

namespace korvel::app::ui {
namespace {
namespace typed_titles_test {

PopUpEntry item(QString title, bool enabled = true) {
    return PopUpEntry::item(PopUpItem{.title = std::move(title), .enabled = enabled});
}

// The look type-select made before it had an index.
std::optional<int> scanned(const std::vector<PopUpEntry>& entries, const QString& typed) {
    const QString wanted = typed.toLower();
    for (std::size_t i = 0; i < entries.size(); ++i)
        if (const PopUpItem* it = entries[i].enabledItem(); it && it->title.toLower().startsWith(wanted))
            return static_cast<int>(i);
    return std::nullopt;
}

bool waitIndexed(const TypedTitles& titles) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!titles.indexed() && std::chrono::steady_clock::now() < until) std::this_thread::yield();
    return titles.indexed();
}

struct Case {
    const char* what;
    std::vector<PopUpEntry> entries;
    std::vector<QString> typed;
};

std::vector<Case> cases() {
    std::vector<PopUpEntry> large;
    // A store's worth of presets under section headings, some off, with names whose order
    // differs from the list's.
    for (int section = 0; section < 3; ++section) {
        large.push_back(PopUpEntry::heading(QString("Section %1").arg(section)));
        for (int i = 0; i < 4000; ++i)
            large.push_back(item(QString("Preset %1").arg((i * 7919) % 4000), (i + section) % 13 != 0));
    }
    large.push_back(item("Zebra"));
    return {
        {"headings, notes and items that are off never match",
         {PopUpEntry::heading("Bass"), PopUpEntry::note("Bass note"), item("Bass off", false), item("Bass on"),
          PopUpEntry::separator(), item("bass later")},
         {"b", "BASS", "bass o", "bass off", "x", "bass l"}},
        {"the first in the list wins over the first by name",
         {item("b2"), item("B1"), item("b1"), item("a")},
         {"b", "b1", "B", "a", "b3"}},
        {"case folds as lower case does",
         {item("Éclair"), item("éTÉ"), item("STRASSE"), item("Straße"), item("İzmir"), item("izmir")},
         {"é", "ÉT", "strasse", "straß", "İ", "i", "iz", "e"}},
        {"an empty list", {}, {"a"}},
        {"a long list, looked up across its sections",
         large,
         {"p", "Preset 3", "preset 3999", "PRESET 12", "Preset 40000", "s", "z", "ze", "q"}},
    };
}

TEST(TypedTitles, FindsWhatTheTitlesFoundOneByOne) {
    for (const Case& c : cases()) {
        TypedTitles titles(c.entries);
        for (const QString& typed : c.typed)
            EXPECT_EQ(titles.first(typed), scanned(c.entries, typed)) << c.what << ": \"" << typed.toStdString() << "\"";
        ASSERT_TRUE(waitIndexed(titles)) << c.what;
        for (const QString& typed : c.typed)
            EXPECT_EQ(titles.first(typed), scanned(c.entries, typed))
                << c.what << ", indexed: \"" << typed.toStdString() << "\"";
    }
}

TEST(TypedTitles, ShortListsAreIndexedAtOnceLongOnesAside) {
    std::vector<PopUpEntry> shortList(TypedTitles::kIndexedAside, item("a"));
    EXPECT_TRUE(TypedTitles(shortList).indexed());

    // Made and dropped before its index could be: the thread finishes on its own.
    std::vector<PopUpEntry> longList(TypedTitles::kIndexedAside * 5, item("Preset"));
    { TypedTitles dropped(longList); }
    TypedTitles titles(longList);
    EXPECT_EQ(titles.first("pre"), 0);
    ASSERT_TRUE(waitIndexed(titles));
    EXPECT_EQ(titles.first("PRESET"), 0);
    EXPECT_EQ(titles.first("presets"), std::nullopt);
}

// A run kept from one opening to the next is indexed once: opened again, or with one row
// changed (one chunk made again), it is looked up through the index at once, and finds
// what the titles one by one find, across its chunks, sections and a chunk shown twice.
TEST(TypedTitles, AKeptRunIsIndexedOnceAndAChangedChunkAtOnce) {
    std::vector<PopUpEntry> rows;
    for (int i = 0; i < 6000; ++i) rows.push_back(item(QString("Preset %1").arg((i * 7919) % 6000), i % 11 != 0));
    const PopUpEntries kept = PopUpEntries::chunked(rows);
    PopUpEntries shown;
    shown.append(PopUpEntries(std::vector<PopUpEntry>{PopUpEntry::heading("Track"), item("Quiet")}));
    shown.append(kept);
    shown.append(PopUpEntries(std::vector<PopUpEntry>{PopUpEntry::heading("Album")}));
    shown.append(kept);
    std::vector<PopUpEntry> plain(shown.begin(), shown.end());
    const std::vector<QString> typed{"p", "preset 5999", "PRESET 11", "preset 0", "q", "quiet", "x", "preset 60000"};

    TypedTitles first(shown);
    ASSERT_TRUE(waitIndexed(first));
    for (const QString& t : typed) EXPECT_EQ(first.first(t), scanned(plain, t)) << t.toStdString();

    EXPECT_TRUE(TypedTitles(shown).indexed()) << "opened again";
    const PopUpEntries changed = kept.with(3000, item("Added late"));
    PopUpEntries again;
    again.append(changed);
    TypedTitles second(again);
    EXPECT_TRUE(second.indexed()) << "one chunk made again";
    std::vector<PopUpEntry> plainAgain(again.begin(), again.end());
    for (const QString& t : {QString("added"), QString("preset 3"), QString("a")})
        EXPECT_EQ(second.first(t), scanned(plainAgain, t)) << t.toStdString();
}

}  // namespace typed_titles_test
}  // namespace
}  // namespace korvel::app::ui
