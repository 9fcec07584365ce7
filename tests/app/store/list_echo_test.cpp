// The echo of a drag's saves in korveld's too-long lists ("refetch" in place of each), in
// every order the saves' answers and the events may come in: each list is made from its
// save's answer and none is read while the events lag at most eight saves behind the
// answers; past that, the lists of the oldest answers are read.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/store/list_echo.h"

using namespace korvel::app;

namespace {

struct Arrival {
    bool answer;  // the save's answer; else the "refetch" for its list
    std::int64_t revision;
};

// Plays `arrivals` as the store takes them, from a list of revision 10 holding "dragged" at
// gain 0; the save of revision r stores gain r. Returns the revisions whose list had to be
// read (the store takes each up as read), and checks that every list made holds its own
// save and that the store ends on the newest revision.
std::vector<std::int64_t> played(const std::vector<Arrival>& arrivals) {
    ListEcho echo;
    Preset dragged{.id = "dragged", .name = "Dragged"};
    auto listOf = [&](std::int64_t revision) {
        Preset stored = dragged;
        if (revision > 10) stored.global = static_cast<double>(revision);
        return PresetList(std::vector<Preset>{Preset{.id = "other"}, stored});
    };
    std::int64_t listRevision = 10, newest = 10;
    for (const Arrival& a : arrivals) newest = std::max(newest, a.revision);
    echo.listed(listOf(listRevision), listRevision);
    std::vector<std::int64_t> read;
    auto took = [&](std::optional<std::pair<ReadPresetList, std::int64_t>> made) {
        if (!made) return false;
        EXPECT_EQ(made->first.list.find("dragged")->global, static_cast<double>(made->second));
        listRevision = made->second;
        echo.listed(made->first.list, listRevision);
        return true;
    };
    auto readList = [&](std::int64_t revision) {
        read.push_back(revision);
        listRevision = revision;
        echo.listed(listOf(revision), revision);
    };
    auto readHeld = [&] {
        if (auto held = echo.take()) readList(held->revision);
    };
    std::optional<std::string> saving;
    for (std::size_t i = 0; i < arrivals.size(); ++i) {
        const Arrival& a = arrivals[i];
        // The next save goes out once the one before it is answered.
        saving = "dragged";
        if (a.answer) {
            Preset stored = dragged;
            stored.global = static_cast<double>(a.revision);
            if (!took(echo.answered(stored, a.revision, listRevision))) readHeld();
            saving.reset();
            continue;
        }
        readHeld();
        if (took(echo.came(a.revision, listRevision))) continue;
        if (echo.holdRefetch(a.revision, listRevision, saving)) continue;
        readList(a.revision);
    }
    readHeld();
    EXPECT_EQ(listRevision, newest);
    return read;
}

TEST(ListEcho, ADragsListsAreMadeFromTheAnswersInEveryOrderTheyCome) {
    const Arrival a11{true, 11}, a12{true, 12}, a13{true, 13}, l11{false, 11}, l12{false, 12}, l13{false, 13};
    const std::vector<std::pair<const char*, std::vector<Arrival>>> orders{
        {"each list before its answer", {l11, a11, l12, a12, l13, a13}},
        {"each answer before its list", {a11, l11, a12, l12, a13, l13}},
        {"the lists a save behind", {a11, a12, l11, a13, l12, l13}},
        {"the lists two saves behind", {a11, a12, a13, l11, l12, l13}},
        {"mixed", {l11, a11, a12, a13, l12, l13}},
    };
    for (const auto& [name, arrivals] : orders)
        EXPECT_EQ(played(arrivals), std::vector<std::int64_t>()) << name;
}

// The answers of a long drag run ahead of its lists: the newest eight are kept to make
// their lists from, and the lists of older ones are read.
TEST(ListEcho, TheNewestEightAnswersAheadOfTheirListsAreKept) {
    struct Case {
        std::int64_t ahead;  // saves answered before the first of their lists comes
        std::vector<std::int64_t> read;
    };
    for (const Case& c : {Case{8, {}}, Case{9, {11}}, Case{12, {11, 12, 13, 14}}}) {
        std::vector<Arrival> arrivals;
        for (std::int64_t r = 11; r <= 10 + c.ahead; ++r) arrivals.push_back({true, r});
        for (std::int64_t r = 11; r <= 10 + c.ahead; ++r) arrivals.push_back({false, r});
        EXPECT_EQ(played(arrivals), c.read) << c.ahead << " answers ahead";
    }
}

TEST(ListEcho, AListThatSkipsAnAnswerIsRead) {
    // The list of 12 comes with 11's never sent: 12 is not one past the list held.
    const std::vector<Arrival> arrivals{{true, 11}, {true, 12}, {false, 12}};
    ListEcho echo;
    Preset dragged{.id = "dragged"};
    echo.listed(PresetList(std::vector<Preset>{dragged}), 10);
    for (const Arrival& a : arrivals) {
        Preset stored = dragged;
        stored.global = static_cast<double>(a.revision);
        if (a.answer)
            EXPECT_FALSE(echo.answered(stored, a.revision, 10));
        else
            EXPECT_FALSE(echo.came(a.revision, 10));
    }
}

}  // namespace
