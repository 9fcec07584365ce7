// The application's lists with a large store, on an X server of its own (Xvfb; offscreen
// when there is none) against the real korveld with its store filled before start (1,000
// or 10,000 presets), noise playing (a spectrum that moves as music's does) and the live
// spectrum on:
// - popUp: the panel's preset pop-up open for 5 s beside the same panel with it closed:
//   the process's and the main thread's share of a core, and the paints a second of the
//   list and its rows (the layer under it draws its shadow where the spectrum moves).
// - wheel: 100 wheel notches sent at once over the open pop-up: the seconds until the
//   last is taken and the list drawn where it leaves it.
// - typeToFind: the pop-up open, "Preset" and the digits of the store's last preset
//   typed into it a key at a time: each key's time until the list is drawn where its
//   search leaves it, the longest and the median, beside a display frame.
// - managePresets: Manage Presets on the same store opened and drawn, one preset deleted
//   through it (timed from the click, and from the moment korveld's event of the deletion
//   reached a reader of the daemon's events beside the application, until the list is
//   drawn without it), and its list scrolled a notch a display frame.
// - menus, with 3 presets beside 1,000 and 10,000: the panel's auto-preset menu (Assign
//   Preset: a section of every preset per scope) opened from its button until drawn, and
//   the status item's menu opened until drawn with its Presets list, five times each: the
//   first open and the median, and the same menu while an artist plays (its section can be
//   assigned; the bench's world has no player telling korveld what plays, so the store's
//   view is asked for that artist's key); and the auto-preset menu once more after a preset
//   was added;
//   and the Auto Presets window's add sheet with its "Use preset" pop-up (every preset)
//   opened from its button until drawn, five times, once more after a preset was added, and
//   once in a sheet made anew; and both once more after another client of korveld renamed
//   the preset in the middle of the list, and again after it removed the one after it;
//   and the sheet's making (its constructor), the first and the one made anew; and how many
//   items the menu's and the pop-up's first openings made (a chunk of items counted when
//   first shown, whether made then or aside before; a derived chunk when first reached; the
//   auto-preset menu's greyed items made aside before the opening counted apart, the menus
//   first opened once those are made, and the time from their making until then).
// After the table, each figure beside its goal, printed as ratios.
// Run by hand: build/bench/app/preset_lists_bench.
#include <algorithm>
#include <functional>
#include <atomic>
#include <cstdio>
#include <set>
#include <thread>

#include <QAbstractScrollArea>
#include <QMenu>
#include <QScrollBar>
#include <QWheelEvent>

#include <benchmark/benchmark.h>

#include "app/store/domains/context_domain.h"
#include "app/ui/auto_presets/add_auto_preset_sheet.h"
#include "app/ui/auto_presets/auto_presets_window.h"
#include "app/ui/kit/popup/popup_list_button.h"
#include "app/ui/kit/popup/popup_list_host.h"
#include "app/ui/manage_presets/manage_presets_window.h"
#include "app/ui/menu_bar/status_menu.h"
#include "app/ui/panel/context_eq_views.h"
#include "app/ui/panel/preset_bar.h"
#include "bench/app/open_panel.h"
#include "tests/app/x_pointer.h"
#include "tests/zov/korveld/http_client.h"
#include "tests/zov/korveld/stream_reader.h"
// Lists of derived chunks count their items as they are made; the bench also builds
// against trees without them, for figures before and after, and counts what those make.
#if __has_include("app/ui/kit/popup/popup_chunk.h")
#define KORVEL_DERIVED_CHUNKS 1
#include "app/ui/kit/popup/popup_chunk.h"
#endif

using namespace korvel::app;
using namespace std::chrono_literals;

namespace {

using namespace korvel::bench;

constexpr double kSpell = 5.0;  // seconds each state is measured

ui::PopUpListButton& presetButton(OpenPanel& panel) { return panel.face().pinned().bar().presetButton(); }
ui::PopUpListHost* hostOf(OpenPanel& panel) { return ui::PopUpListHost::of(&presetButton(panel)); }

// What a spell of `seconds` cost: the process's and the main thread's CPU, and the paints.
struct Spell {
    double seconds = 0, cpu = 0, mainCpu = 0;
    Counts seen;
};

Spell measure(double seconds) {
    Seen seen;
    qApp->installEventFilter(&seen);
    const auto threads0 = cpuByThread();
    const double cpu0 = cpuSeconds();
    QElapsedTimer wall;
    wall.start();
    runFor(seconds);
    Spell out;
    out.seconds = static_cast<double>(wall.nsecsElapsed()) / 1e9;
    out.cpu = cpuSeconds() - cpu0;
    out.mainCpu = cpuByThread()[mainThreadName()] - threads0.at(mainThreadName());
    qApp->removeEventFilter(&seen);
    out.seen = seen.counts;
    return out;
}

bool opened(OpenPanel& panel) {
    if (!presetButton(panel).open() && !presetButton(panel).toggle()) return false;
    return runUntil([&] { return hostOf(panel)->listView() && hostOf(panel)->listView()->isVisible(); }, 10s);
}

void popUp(benchmark::State& state, int presets) {
    OpenPanel panel(true, presets, musicWorld());
    if (!panel.failure.empty()) {
        state.SkipWithError(panel.failure.c_str());
        return;
    }
    runFor(2.0);
    Spell closed, open;
    double opening = 0;
    for (auto _ : state) {
        closed = measure(kSpell);
        QElapsedTimer wall;
        wall.start();
        const bool shown = opened(panel);
        if (shown) hostOf(panel)->listView()->repaint();
        opening = static_cast<double>(wall.nsecsElapsed()) / 1e6;
        if (!shown) {
            state.SkipWithError("the pop-up did not open");
            return;
        }
        runFor(1.0);
        open = measure(kSpell);
        presetButton(panel).toggle();
        runFor(0.5);
    }
    state.counters["open_ms"] = opening;
    state.counters["closed_pct"] = closed.cpu / closed.seconds * 100;
    state.counters["closed_main_pct"] = closed.mainCpu / closed.seconds * 100;
    state.counters["open_pct"] = open.cpu / open.seconds * 100;
    state.counters["open_main_pct"] = open.mainCpu / open.seconds * 100;
    state.counters["graph_fps"] = static_cast<double>(open.seen.paints["ResponseGraph"]) / open.seconds;
    long rows = 0;
    for (const auto& [name, count] : open.seen.paints)
        if (name.find("PopUp") != std::string::npos && name != "PopUpListHost") rows += count;
    state.counters["list_paints_per_s"] = static_cast<double>(rows) / open.seconds;
}

void wheel(benchmark::State& state, int presets) {
    OpenPanel panel(true, presets, musicWorld());
    if (!panel.failure.empty()) {
        state.SkipWithError(panel.failure.c_str());
        return;
    }
    runFor(1.0);
    double taken = 0;
    for (auto _ : state) {
        if (!opened(panel)) {
            state.SkipWithError("the pop-up did not open");
            return;
        }
        runFor(0.5);
        auto* list = hostOf(panel)->listView();
        // A pointer at rest over the list's middle, its wheel turned 100 notches in a row on
        // the X server (its test input, from a client of its own), as a user's hand does.
        QWidget* under = list->findChild<QAbstractScrollArea*>()->viewport();
        const QPoint global = list->mapToGlobal(list->rect().center());
        const int before = list->scrollOffset();
        int left = 100;
        struct Taken final : QObject {
            int* left;
            QObject* under;
            Taken(int* l, QObject* u) : left(l), under(u) {}
            bool eventFilter(QObject* watched, QEvent* event) override {
                if (watched == under && event->type() == QEvent::Wheel) --*left;
                return false;
            }
        } counting(&left, under);
        korvel::app::testing::XPointer pointer;
        if (!pointer.ready()) {
            state.SkipWithError("the X server takes no pointer input from another client (no XTEST)");
            return;
        }
        pointer.moveTo(global);
        runFor(0.5);
        qApp->installEventFilter(&counting);
        QElapsedTimer wall;
        wall.start();
        for (int notch = 0; notch < 100; ++notch) pointer.click(4);  // the wheel turned away from the user
        runUntil([&] { return left <= 0 && list->scrollOffset() != before; }, 60s);
        // Drawn where the notches leave it.
        list->repaint();
        qApp->removeEventFilter(&counting);
        taken = static_cast<double>(wall.nsecsElapsed()) / 1e9;
        presetButton(panel).toggle();
        runFor(0.5);
    }
    state.counters["taken_s"] = taken;
}

void typeToFind(benchmark::State& state, int presets) {
    OpenPanel panel(true, presets, musicWorld());
    if (!panel.failure.empty()) {
        state.SkipWithError(panel.failure.c_str());
        return;
    }
    runFor(1.0);
    std::vector<double> keys;  // ms each
    QString found;
    for (auto _ : state) {
        if (!opened(panel)) {
            state.SkipWithError("the pop-up did not open");
            return;
        }
        runFor(0.5);
        auto* list = hostOf(panel)->listView();
        // A space picks the highlighted row, so the name is typed without one: "Preset"
        // finds the first of the store's presets, and the digits after it match no title,
        // so each of them is looked for through the whole list.
        const QString wanted = QString("Preset%1").arg(presets - 1);
        for (const QChar c : wanted) {
            QElapsedTimer wall;
            wall.start();
            QTest::keyClick(list, c.toLatin1());
            list->repaint();
            keys.push_back(static_cast<double>(wall.nsecsElapsed()) / 1e6);
        }
        const auto at = hostOf(panel)->lists().highlighted();
        const auto& entries = hostOf(panel)->lists().shown()->entries;
        if (at && entries[static_cast<std::size_t>(*at)].asItem()) found = entries[static_cast<std::size_t>(*at)].asItem()->title;
        if (!found.startsWith("Preset ")) {
            state.SkipWithError("typing did not find the store's presets");
            return;
        }
        presetButton(panel).toggle();
        runFor(0.5);
    }
    std::sort(keys.begin(), keys.end());
    state.counters["key_max_ms"] = keys.back();
    state.counters["key_median_ms"] = keys[keys.size() / 2];
}

// The moment the next event naming the presets reaches a reader of korveld's events, in
// the wall's ns since `epoch`; 0 until then.
struct EventSeen {
    std::atomic<std::int64_t> at{0};
    std::jthread waiting;
    EventSeen(std::uint16_t port, std::chrono::steady_clock::time_point epoch) {
        auto reader = std::make_shared<korvel::testing::StreamReader>(port, "/events");
        if (!reader->wait_for("event: state")) return;
        const std::size_t from = reader->received().size();
        // Frame by frame: a "presets" frame, or the "refetch" that stands for one when
        // the list is too long to send.
        waiting = std::jthread([this, reader, from, epoch] {
            std::size_t pos = from;
            while (reader->wait_for("\n\n", pos, std::chrono::seconds(30))) {
                const std::string& got = reader->received();
                for (std::size_t end; (end = got.find("\n\n", pos)) != std::string::npos; pos = end + 2) {
                    const std::string frame = got.substr(pos, end - pos);
                    if (frame.find("event: presets") != std::string::npos ||
                        (frame.find("event: refetch") != std::string::npos && frame.find("presets") != std::string::npos)) {
                        at = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - epoch)
                                 .count();
                        return;
                    }
                }
            }
        });
    }
};

// Manage Presets on the same store: opened and drawn; one preset picked and deleted
// through the window until the list is drawn without it; then the list scrolled a wheel
// notch (40 px) a display frame for two seconds, its frames drawn a second.
void managePresets(benchmark::State& state, int presets) {
    OpenPanel panel(true, presets, musicWorld());
    if (!panel.failure.empty()) {
        state.SkipWithError(panel.failure.c_str());
        return;
    }
    runFor(1.0);
    double opening = 0, deleting = 0, afterEvent = -1, fps = 0;
    for (auto _ : state) {
        QElapsedTimer wall;
        wall.start();
        ui::ManagePresetsWindow window(panel.store->managePresetsSource(), panel.main);
        window.show();
        if (!QTest::qWaitForWindowExposed(&window, 30000)) {
            state.SkipWithError("Manage Presets was not shown");
            return;
        }
        window.repaint();
        opening = static_cast<double>(wall.nsecsElapsed()) / 1e6;
        const auto order = window.model().order();
        if (order.size() < 2) {
            state.SkipWithError("Manage Presets lists nothing");
            return;
        }
        const std::string gone = order[1];
        window.model().click(gone, {});
        const auto epoch = std::chrono::steady_clock::now();
        EventSeen event(static_cast<std::uint16_t>(panel.client.base.port()), epoch);
        wall.restart();
        window.model().remove();
        if (!runUntil([&] { return !window.row(gone) && window.model().order().size() == order.size() - 1; }, 30s)) {
            state.SkipWithError("the deleted preset stayed listed");
            return;
        }
        window.repaint();
        deleting = static_cast<double>(wall.nsecsElapsed()) / 1e6;
        const double shownAt = static_cast<double>(
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - epoch).count());
        if (event.waiting.joinable()) event.waiting.join();
        if (event.at > 0) afterEvent = (shownAt - static_cast<double>(event.at)) / 1e6;
        Seen seen;
        qApp->installEventFilter(&seen);
        QScrollBar& bar = *window.list().verticalScrollBar();
        // A frame is a step the list was drawn for before the next.
        int drawn = 0;
        wall.restart();
        for (int step = 1; step <= 120; ++step) {
            const long before = seen.counts.paints["ManagePresetsRows"];
            bar.setValue(bar.value() + 40);
            const double due = step / 60.0 - static_cast<double>(wall.nsecsElapsed()) / 1e9;
            if (due > 0) runFor(due);
            if (seen.counts.paints["ManagePresetsRows"] > before) ++drawn;
        }
        qApp->removeEventFilter(&seen);
        fps = drawn / (static_cast<double>(wall.nsecsElapsed()) / 1e9);
    }
    state.counters["open_ms"] = opening;
    state.counters["delete_ms"] = deleting;
    if (afterEvent >= 0) state.counters["delete_after_event_ms"] = afterEvent;
    state.counters["scroll_fps"] = fps;
}

// The store's auto-preset view with a song by one artist playing: what plays is the one
// answer not the store's, so that the artist's section can be assigned.
class ArtistPlaying final : public ContextEQView {
public:
    explicit ArtistPlaying(HeldView<ContextEQView> store) : store_(std::move(store)) {}
    std::optional<NowPlayingFormat> nowPlaying() override {
        NowPlayingFormat song;
        song.title = "Blue Song";
        song.artist = "Some Band";
        return song;
    }
    std::optional<ContextOverlay> overlay() override { return store_->overlay(); }
    std::string contextStatus() override { return store_->contextStatus(); }
    std::optional<AppMessage> contextAssignmentNote() override { return store_->contextAssignmentNote(); }
    std::string contextAssignmentLabel(ContextScope scope) override { return store_->contextAssignmentLabel(scope); }
    std::optional<std::string> contextKey(ContextScope scope) override {
        return scope == ContextScope::artist ? std::optional<std::string>("name:some band") : std::nullopt;
    }
    const PresetList& presets() override { return store_->presets(); }
    std::string selectedID() override { return store_->selectedID(); }
    std::optional<ContextEQSettings> autoPresetRules() override { return store_->autoPresetRules(); }
    bool contextEQAvailable() override { return true; }
    void assignContext(ContextScope, const std::string&, std::optional<std::string>) override {}
    void backToBaseline() override {}
    void openAutoPresets() override {}

private:
    HeldView<ContextEQView> store_;
};

// How many items a list's openings made: the entries of each chunk the first time an
// opening shows it (made then, or aside before), and with derived chunks, the base's
// entries when first shown and the derived ones when first reached. Of those, the chunks
// the list's owner made aside before the opening (`opening`'s) are counted apart.
class ItemsMade {
public:
    void opening(const std::vector<ui::PopUpEntries::Chunk>& aside = {}) {
        aside_.clear();
        for (const auto& chunk : aside) aside_.insert(chunk.get());
#ifdef KORVEL_DERIVED_CHUNKS
        derivedBefore_ = ui::PopUpChunk::derivedEntriesMade();
#endif
    }
    // The items made, and in `madeAside` those made aside before the opening.
    std::size_t shown(const ui::PopUpEntries& entries, std::size_t* madeAside = nullptr) {
        std::size_t made = 0, aside = 0;
        auto count = [&](const void* chunk, std::size_t size) {
            if (seen_.insert(chunk).second) (aside_.contains(chunk) ? aside : made) += size;
        };
        for (const auto& chunk : entries.chunks()) {
#ifdef KORVEL_DERIVED_CHUNKS
            const auto& shape = ui::PopUpChunk::shape(chunk);
            if (shape != chunk) {
                count(shape.get(), shape->size());
                continue;
            }
#endif
            count(chunk.get(), chunk->size());
        }
        held_.push_back(entries);  // the chunks seen stay, so no other takes their place
#ifdef KORVEL_DERIVED_CHUNKS
        made += ui::PopUpChunk::derivedEntriesMade() - derivedBefore_;
#endif
        if (madeAside) *madeAside = aside;
        return made;
    }

private:
    std::set<const void*> seen_, aside_;
    std::vector<ui::PopUpEntries> held_;
    std::size_t derivedBefore_ = 0;
};

// The chunks of greyed items an auto-preset menu made aside, on trees whose menus make
// them so (none on others).
template <class Menu>
std::vector<ui::PopUpEntries::Chunk> madeAside(Menu& menu) {
    if constexpr (requires { menu.kept().greyed(); }) {
        if (const auto* greyed = menu.kept().greyed()) return greyed->items.chunks();
    }
    return {};
}

// Whether an auto-preset menu has made what it makes aside (so on trees that make nothing so).
template <class Menu>
bool asideMade(Menu& menu) {
    if constexpr (requires { menu.kept().greyed(); }) return menu.kept().greyed() != nullptr;
    return true;
}

// The first of `times` and their median, in ms.
std::pair<double, double> firstAndMedian(std::vector<double> times) {
    const double first = times.front();
    std::sort(times.begin(), times.end());
    return {first, times[times.size() / 2]};
}

// The add sheet's "Use preset" pop-up opened from its button until drawn, in ms; none
// when it did not open.
std::optional<double> openUsePreset(ui::AddAutoPresetSheet& sheet, ItemsMade& made, std::size_t* madeNow = nullptr) {
    ui::PopUpListHost* host = ui::PopUpListHost::of(&sheet.presetButton());
    made.opening();
    QElapsedTimer wall;
    wall.start();
    if (!host || !sheet.presetButton().toggle() || !host->listView()) return std::nullopt;
    host->listView()->repaint();
    const double took = static_cast<double>(wall.nsecsElapsed()) / 1e6;
    const std::size_t count = made.shown(host->lists().shown()->entries);
    if (madeNow) *madeNow = count;
    sheet.presetButton().toggle();
    runFor(0.2);
    return took;
}

void menus(benchmark::State& state, int presets) {
    OpenPanel panel(true, presets, musicWorld());
    if (!panel.failure.empty()) {
        state.SkipWithError(panel.failure.c_str());
        return;
    }
    runFor(1.0);
    std::vector<double> assign, assignArtist, status, usePreset;
    ItemsMade useMade, assignMade, artistMade;
    std::size_t madeNow = 0;
    for (auto _ : state) {
        // The sheet as the window opens it (the store has no auto-preset plugin, so the
        // window's Add stays off: the sheet is made over the window directly).
        ui::AutoPresetsWindow window(panel.store->context.autoPresetsSource(), panel.main);
        window.show();
        auto adding = std::make_shared<ui::AddAutoPreset>(window.model());
        QElapsedTimer making;
        making.start();
        auto* sheet = new ui::AddAutoPresetSheet(window.model(), adding, panel.main, &window);
        state.counters["sheet_made_ms"] = static_cast<double>(making.nsecsElapsed()) / 1e6;
        sheet->open();
        if (!QTest::qWaitForWindowExposed(sheet, 30000)) {
            state.SkipWithError("the add sheet was not shown");
            return;
        }
        for (int turn = 0; turn < 5; ++turn) {
            const std::optional<double> took = openUsePreset(*sheet, useMade, &madeNow);
            if (!took) {
                state.SkipWithError("the add sheet's preset pop-up did not open");
                return;
            }
            usePreset.push_back(*took);
            if (turn == 0) state.counters["use_first_made"] = static_cast<double>(madeNow);
        }
        QWidget face;
        face.resize(420, 700);
        ui::PopUpListHost* host = ui::PopUpListHost::install(&face);
        QElapsedTimer menusMade;
        menusMade.start();
        ContextEQNowPlaying view(panel.store->panelSource().context, panel.main, &face);
        view.setGeometry(10, 10, 400, 60);
        ArtistPlaying playing(panel.store->panelSource().context);
        ContextEQNowPlaying artistView(HeldView<ContextEQView>(playing, nullptr), panel.main, &face);
        artistView.setGeometry(10, 80, 400, 60);
        face.show();
        if (!QTest::qWaitForWindowExposed(&face, 30000)) {
            state.SkipWithError("the menu's window was not shown");
            return;
        }
        view.show();
        artistView.show();
        // A user's first click comes after the panel showed: the menus are opened once what
        // they make aside is made (at once on trees that make nothing so).
        if (!runUntil([&] { return asideMade(view) && asideMade(artistView); }, 10s)) {
            state.SkipWithError("the auto-preset menu's items were not made aside");
            return;
        }
        state.counters["assign_aside_ms"] = static_cast<double>(menusMade.nsecsElapsed()) / 1e6;
        // Opened until drawn, in ms; none when it did not open.
        std::size_t madeAsideNow = 0;
        auto openMenu = [&](ContextEQNowPlaying& menu, ItemsMade& made) -> std::optional<double> {
            made.opening(madeAside(menu));
            QElapsedTimer wall;
            wall.start();
            if (!menu.assignButton().toggle() || !host->listView()) return std::nullopt;
            host->listView()->repaint();
            const double took = static_cast<double>(wall.nsecsElapsed()) / 1e6;
            madeNow = made.shown(host->lists().shown()->entries, &madeAsideNow);
            menu.assignButton().toggle();
            runFor(0.2);
            return took;
        };
        auto openAssign = [&] { return openMenu(view, assignMade); };
        auto openArtist = [&] { return openMenu(artistView, artistMade); };
        // Each menu five times: the times, and the items its first opening made.
        struct Opened {
            std::function<std::optional<double>()> open;
            std::vector<double>& times;
            const char* made;
            const char* failure;
        };
        for (const Opened& menu : {Opened{openAssign, assign, "assign_first_made", "the auto-preset menu did not open"},
                                   Opened{openArtist, assignArtist, "artist_first_made",
                                          "the auto-preset menu did not open while an artist plays"}})
            for (int turn = 0; turn < 5; ++turn) {
                const std::optional<double> took = menu.open();
                if (!took) {
                    state.SkipWithError(menu.failure);
                    return;
                }
                menu.times.push_back(*took);
                if (turn == 0) {
                    state.counters[menu.made] = static_cast<double>(madeNow);
                    state.counters[std::string(menu.made) + "_aside"] = static_cast<double>(madeAsideNow);
                }
            }
        // After one preset more (the draft duplicated, korveld's list event followed), once.
        const std::size_t listed = panel.store->presets.presets().peek().size();
        if (!panel.store->presets.duplicateDraft() ||
            !runUntil([&] { return panel.store->presets.presets().peek().size() == listed + 1; }, 30s)) {
            state.SkipWithError("the duplicated preset was not listed");
            return;
        }
        runFor(0.5);
        if (const std::optional<double> took = openAssign()) state.counters["assign_changed_ms"] = *took;
        if (const std::optional<double> took = openArtist()) state.counters["artist_changed_ms"] = *took;
        if (const std::optional<double> took = openUsePreset(*sheet, useMade)) state.counters["use_changed_ms"] = *took;
        // Another client renames the preset in the middle of the store written before the
        // start, then removes the one after it (the first of three); each followed by the
        // store, then both menus opened once.
        const int renamedAt = presets / 2, removedAt = presets / 2 + 1 < presets - 1 ? presets / 2 + 1 : 0;
        const std::string renamed = kt::many_id(renamedAt), removed = kt::many_id(removedAt);
        struct Other {
            const char* what;
            std::function<bool()> make;
            std::function<bool()> done;
        };
        auto other = [&](const char* method, const std::string& target, const std::string& body) {
            kt::HttpConnection connection(panel.daemon->port());
            const auto reply = connection.exchange(method, target, {{"Content-Type", "application/json"}}, body);
            return reply && reply->status / 100 == 2;
        };
        const Other others[] = {
            {"renamed",
             [&] {
                 korvel::json::Value preset = kt::many_preset(renamedAt, 1.0, false);
                 preset["name"] = "Renamed by another client";
                 return other("POST", "/presets", korvel::json::write(preset));
             },
             [&] {
                 const Preset* p = panel.store->presets.presets().peek().find(renamed);
                 return p && p->name == "Renamed by another client";
             }},
            {"removed", [&] { return other("DELETE", "/presets/" + removed, {}); },
             [&] { return !panel.store->presets.presets().peek().contains(removed); }},
        };
        for (const Other& change : others) {
            if (!change.make() || !runUntil(change.done, 30s)) {
                state.SkipWithError((std::string("the preset ") + change.what + " by another client was not followed").c_str());
                return;
            }
            runFor(0.5);
            const std::string stem = change.what;
            if (const std::optional<double> took = openAssign()) state.counters["assign_" + stem + "_ms"] = *took;
            if (const std::optional<double> took = openArtist()) state.counters["artist_" + stem + "_ms"] = *took;
            if (const std::optional<double> took = openUsePreset(*sheet, useMade)) state.counters["use_" + stem + "_ms"] = *took;
        }
        // A sheet made anew, as the next Add makes it: its pop-up's first opening.
        delete sheet;
        making.restart();
        sheet = new ui::AddAutoPresetSheet(window.model(), adding, panel.main, &window);
        state.counters["sheet_anew_made_ms"] = static_cast<double>(making.nsecsElapsed()) / 1e6;
        sheet->open();
        if (QTest::qWaitForWindowExposed(sheet, 30000))
            if (const std::optional<double> took = openUsePreset(*sheet, useMade, &madeNow)) {
                state.counters["use_anew_ms"] = *took;
                state.counters["use_anew_made"] = static_cast<double>(madeNow);
            }
        for (int turn = 0; turn < 5; ++turn) {
            QElapsedTimer wall;
            wall.start();
            std::unique_ptr<QMenu> menu = StatusMenu::menu(panel.store->panelSource(), {});
            menu->popup(QPoint(20, 20));
            QMenu* presetsMenu = nullptr;
            for (QAction* action : menu->actions())
                if (action->menu() && action->text() == "Presets") presetsMenu = action->menu();
            if (!presetsMenu || !QTest::qWaitForWindowExposed(menu.get(), 30000)) {
                state.SkipWithError("the status menu was not shown");
                return;
            }
            menu->repaint();
            const double top = static_cast<double>(wall.nsecsElapsed()) / 1e6;
            presetsMenu->popup(QPoint(240, 20));
            if (!QTest::qWaitForWindowExposed(presetsMenu, 30000)) {
                state.SkipWithError("the status menu's presets were not shown");
                return;
            }
            presetsMenu->repaint();
            status.push_back(static_cast<double>(wall.nsecsElapsed()) / 1e6);
            if (turn == 0) state.counters["status_top_ms"] = top;
            menu->close();
            runFor(0.2);
        }
    }
    const auto [artistFirst, artistMedian] = firstAndMedian(assignArtist);
    state.counters["artist_first_ms"] = artistFirst;
    state.counters["artist_median_ms"] = artistMedian;
    const auto [assignFirst, assignMedian] = firstAndMedian(assign);
    const auto [statusFirst, statusMedian] = firstAndMedian(status);
    state.counters["assign_first_ms"] = assignFirst;
    state.counters["assign_median_ms"] = assignMedian;
    state.counters["status_first_ms"] = statusFirst;
    state.counters["status_median_ms"] = statusMedian;
    const auto [useFirst, useMedian] = firstAndMedian(usePreset);
    state.counters["use_first_ms"] = useFirst;
    state.counters["use_median_ms"] = useMedian;
}

BENCHMARK_CAPTURE(popUp, p1000, 1000)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(popUp, p10000, 10000)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(wheel, p1000, 1000)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(wheel, p10000, 10000)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(typeToFind, p3, 3)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(typeToFind, p1000, 1000)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(typeToFind, p10000, 10000)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(managePresets, p1000, 1000)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(managePresets, p10000, 10000)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(menus, p3, 3)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(menus, p1000, 1000)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(menus, p10000, 10000)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    korvel::bench::Figures figures;
    return korvel::bench::runOnDisplay(argc, argv, figures, [&] {
        using korvel::bench::ratio;
        using korvel::bench::shown;
        std::printf("The preset pop-up open 5 s, noise playing and the spectrum on (goal: no more than the panel "
                    "with it closed):\n");
        for (const int presets : {1000, 10000}) {
            const std::string name = "popUp/p" + std::to_string(presets) + "/iterations:1/real_time";
            std::printf("  %5d presets: open %s %% of a core (main thread %s %%), closed %s %% (main %s %%): %s; the "
                        "list's paints %s a second, the graph's %s; opened and drawn in %s ms\n",
                        presets, shown(figures.counter(name, "open_pct"), "%.1f").c_str(),
                        shown(figures.counter(name, "open_main_pct"), "%.1f").c_str(),
                        shown(figures.counter(name, "closed_pct"), "%.1f").c_str(),
                        shown(figures.counter(name, "closed_main_pct"), "%.1f").c_str(),
                        shown(ratio(figures.counter(name, "open_pct"), figures.counter(name, "closed_pct")), "%.2fx").c_str(),
                        shown(figures.counter(name, "list_paints_per_s"), "%.1f").c_str(),
                        shown(figures.counter(name, "graph_fps"), "%.1f").c_str(),
                        shown(figures.counter(name, "open_ms"), "%.1f").c_str());
        }
        std::printf("100 wheel notches over the open pop-up (goal: taken within 1 s):\n");
        for (const int presets : {1000, 10000}) {
            const std::string name = "wheel/p" + std::to_string(presets) + "/iterations:1/real_time";
            std::printf("  %5d presets: %s s (%s of the goal)\n", presets,
                        shown(figures.counter(name, "taken_s"), "%.2f").c_str(),
                        shown(ratio(figures.counter(name, "taken_s"), 1.0), "%.2fx").c_str());
        }
        std::printf("A preset's name typed into the open pop-up a key at a time (goal: each key drawn within one "
                    "frame, 16.7 ms; beside the three-preset store's):\n");
        const std::string threeTyped = "typeToFind/p3/iterations:1/real_time";
        for (const int presets : {3, 1000, 10000}) {
            const std::string name = "typeToFind/p" + std::to_string(presets) + "/iterations:1/real_time";
            std::printf("  %5d presets: the longest key %s ms (%s of a frame, %s the three-preset store's), the median "
                        "%s ms (%s)\n",
                        presets, shown(figures.counter(name, "key_max_ms"), "%.1f").c_str(),
                        shown(ratio(figures.counter(name, "key_max_ms"), 1000.0 / 60), "%.2fx").c_str(),
                        shown(ratio(figures.counter(name, "key_max_ms"), figures.counter(threeTyped, "key_max_ms")), "%.2fx")
                            .c_str(),
                        shown(figures.counter(name, "key_median_ms"), "%.1f").c_str(),
                        shown(ratio(figures.counter(name, "key_median_ms"), figures.counter(threeTyped, "key_median_ms")),
                              "%.2fx")
                            .c_str());
        }
        std::printf("Manage Presets (goals: opened within 150 ms; a deletion shown within 100 ms of the list's event; "
                    "scrolling at 55 frames a second):\n");
        for (const int presets : {1000, 10000}) {
            const std::string name = "managePresets/p" + std::to_string(presets) + "/iterations:1/real_time";
            std::printf("  %5d presets: opened in %s ms (%s of the goal); a deletion drawn %s ms after its event (%s of "
                        "the goal; %s ms after the click, korveld's save included); scrolled at %s "
                        "frames a second (%s of 55)\n",
                        presets, shown(figures.counter(name, "open_ms"), "%.1f").c_str(),
                        shown(ratio(figures.counter(name, "open_ms"), 150.0), "%.2fx").c_str(),
                        shown(figures.counter(name, "delete_after_event_ms"), "%.1f").c_str(),
                        shown(ratio(figures.counter(name, "delete_after_event_ms"), 100.0), "%.2fx").c_str(),
                        shown(figures.counter(name, "delete_ms"), "%.1f").c_str(),
                        shown(figures.counter(name, "scroll_fps"), "%.1f").c_str(),
                        shown(ratio(figures.counter(name, "scroll_fps"), 55.0), "%.2fx").c_str());
        }
        std::printf("Menus opened until drawn, the first of five opens and the median (goal: the status menu with its "
                    "presets within 50 ms, and each as quick as with three presets):\n");
        const std::string three = "menus/p3/iterations:1/real_time";
        for (const int presets : {3, 1000, 10000}) {
            const std::string name = "menus/p" + std::to_string(presets) + "/iterations:1/real_time";
            auto beside = [&](const char* counter) {
                return shown(ratio(figures.counter(name, counter), figures.counter(three, counter)), "%.2fx");
            };
            // A list's openings after another client's changes, by its counters' stem.
            auto afterChanges = [&](const std::string& stem) {
                char line[200];
                std::snprintf(line, sizeof line, "after a preset was added %s ms, renamed by another client %s ms, removed %s ms",
                              shown(figures.counter(name, stem + "_changed_ms"), "%.1f").c_str(),
                              shown(figures.counter(name, stem + "_renamed_ms"), "%.1f").c_str(),
                              shown(figures.counter(name, stem + "_removed_ms"), "%.1f").c_str());
                return std::string(line);
            };
            std::printf("  %5d presets: the auto-preset menu %s ms, %s ms (%s the three-preset store's; %s); the status "
                        "menu with its presets %s ms, %s ms (%s of the goal, %s the three-preset store's; its first "
                        "level alone %s ms)\n",
                        presets, shown(figures.counter(name, "assign_first_ms"), "%.1f").c_str(),
                        shown(figures.counter(name, "assign_median_ms"), "%.1f").c_str(),
                        beside("assign_median_ms").c_str(), afterChanges("assign").c_str(),
                        shown(figures.counter(name, "status_first_ms"), "%.1f").c_str(),
                        shown(figures.counter(name, "status_median_ms"), "%.1f").c_str(),
                        shown(ratio(figures.counter(name, "status_median_ms"), 50.0), "%.2fx").c_str(),
                        beside("status_median_ms").c_str(), shown(figures.counter(name, "status_top_ms"), "%.1f").c_str());
            std::printf("         the add sheet's preset pop-up %s ms, %s ms (%s of 50 ms, %s the three-preset store's; "
                        "%s; in a sheet made anew %s ms)\n",
                        shown(figures.counter(name, "use_first_ms"), "%.1f").c_str(),
                        shown(figures.counter(name, "use_median_ms"), "%.1f").c_str(),
                        shown(ratio(figures.counter(name, "use_median_ms"), 50.0), "%.2fx").c_str(),
                        beside("use_median_ms").c_str(), afterChanges("use").c_str(),
                        shown(figures.counter(name, "use_anew_ms"), "%.1f").c_str());
            std::printf("         the auto-preset menu while an artist plays %s ms, %s ms (%s the three-preset store's; %s)\n",
                        shown(figures.counter(name, "artist_first_ms"), "%.1f").c_str(),
                        shown(figures.counter(name, "artist_median_ms"), "%.1f").c_str(),
                        beside("artist_median_ms").c_str(), afterChanges("artist").c_str());
            std::printf("         the auto-preset menus' items made aside and their window shown %s ms after the menus "
                        "were made\n",
                        shown(figures.counter(name, "assign_aside_ms"), "%.1f").c_str());
            std::printf("         items made by the first opening: the auto-preset menu %s (made aside before it %s), "
                        "while an artist plays %s (aside %s; %s of the presets); the add sheet's pop-up %s, in a sheet "
                        "made anew %s (%s of the presets)\n",
                        shown(figures.counter(name, "assign_first_made"), "%.0f").c_str(),
                        shown(figures.counter(name, "assign_first_made_aside"), "%.0f").c_str(),
                        shown(figures.counter(name, "artist_first_made"), "%.0f").c_str(),
                        shown(figures.counter(name, "artist_first_made_aside"), "%.0f").c_str(),
                        shown(ratio(figures.counter(name, "artist_first_made"), presets), "%.2fx").c_str(),
                        shown(figures.counter(name, "use_first_made"), "%.0f").c_str(),
                        shown(figures.counter(name, "use_anew_made"), "%.0f").c_str(),
                        shown(ratio(figures.counter(name, "use_anew_made"), presets), "%.2fx").c_str());
            std::printf("         the add sheet made in %s ms (%s the three-preset store's), made anew in %s ms (%s)\n",
                        shown(figures.counter(name, "sheet_made_ms"), "%.2f").c_str(), beside("sheet_made_ms").c_str(),
                        shown(figures.counter(name, "sheet_anew_made_ms"), "%.2f").c_str(),
                        beside("sheet_anew_made_ms").c_str());
        }
    });
}
