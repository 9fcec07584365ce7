#pragma once
// The panel's auto-preset views: `ContextEQMenu::entries`, the menu that assigns a preset
// to the playing track, album or artist (a section per scope, headed by how it is matched,
// an item per preset, titled with its name and, where another preset's name reads the
// same, its kind; a "Remove Assignment" where a rule exists, the way back to the selected
// preset while an auto preset plays, and "All Auto Presets…"); `ContextEQNowPlaying`, a
// line that says what plays beside the "Assign Preset" pop-up of that menu; and
// `ContextEQLabel`, shown only while an auto preset plays, with its status and a "Back to"
// button. Every action asks the view again when it runs, so a pick after the track changed
// assigns the new track; once the store is gone the menu is empty and nothing acts. Main
// thread only.

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include <QWidget>

#include "app/runtime/aside.h"
#include "app/runtime/executor.h"
#include "app/store/sources/context_eq_source.h"
#include "app/ui/kit/popup/changed_span.h"
#include "app/ui/kit/popup/popup_entries.h"
#include "app/ui/kit/popup/popup_entry.h"

namespace korvel::app {

class InkText;

namespace ui {
class ActionButton;
class PopUpListButton;
}  // namespace ui

namespace ContextEQMenu {
// The run of greyed items, an item a preset of `list` standing for its id, titled with its
// name and, where another preset's name reads the same, its kind; with the ids of the
// presets by how their names read, so that a change retitles only the presets whose names
// turn to be shared or alone by it. A value: made on any thread.
struct Greyed {
    PresetList list;
    std::unordered_map<QString, std::vector<std::string>> named;
    ui::PopUpEntries items;
    std::thread::id madeOn;  // the thread that made it whole
};

// What one menu keeps from an open to the next: one run of greyed items, shown under every
// scope that cannot be assigned now (a greyed item never acts, so it names no scope), and
// under each scope that can, that run derived with the scope's assigning: its chunks made
// only when reached, and kept from one opening to the next. The greyed run is made off the
// main thread once the store lists presets (and again for a list that differs in most of
// its rows), and follows the store's list in proportion to what changed; a menu that goes
// while its run is being made leaves the run to end and be dropped, without waiting for
// it. Main thread only.
class Kept {
public:
    // Begins making the greyed run of `presets` aside, when none is being made and none is
    // kept, or the kept one would be made again in most of its rows.
    void prepare(const PresetList& presets);
    // The greyed run of `presets`: the one kept (waiting for it while it is made aside),
    // with the items of the rows that changed made again.
    const ui::PopUpEntries& follow(const PresetList& presets);
    // The greyed run once made, and how many greyed items this menu has made: what tests
    // and benchmarks read.
    const Greyed* greyed();
    std::size_t itemsMade() const { return made_; }
    // A list that changed in more rows than this (and than half its rows) since the run
    // kept is made whole aside.
    static constexpr std::size_t kAside = 2 * ui::PopUpEntries::kChunk;

    std::map<ContextScope, std::shared_ptr<const ui::PopUpChunk::Derivation>> assigning;
    std::map<ContextScope, ui::PopUpEntries> items;

    // How many times `prepare` compared a list with the kept run's row by row: what tests read.
    std::size_t walks() const { return walks_; }

private:
    // The run made aside kept in place of the one before, once made (or `waiting` for it).
    void takeAhead(bool waiting);
    // The stretch `presets` changed of the kept run's list: widened by the one row a list
    // made from the one seen before replaced, else found by comparing them.
    ui::ChangedSpan changedSince(const PresetList& presets);
    // The kept run is now of `greyed_->list`: nothing changed since.
    void restartSince();
    std::optional<Greyed> greyed_;
    Aside<Greyed> ahead_;
    std::size_t made_ = 0;
    // The list `prepare` last saw and the stretch it changed of the kept run's list.
    PresetList seen_;
    ui::ChangedSpan since_;
    std::size_t walks_ = 0;
};
ui::PopUpEntries entries(const HeldView<ContextEQView>& source, Kept& kept);
ui::PopUpEntries entries(const HeldView<ContextEQView>& source);
// "Back to " and the selected preset's name ("Baseline" when no preset has that id).
QString backTitle(ContextEQView& source);
}  // namespace ContextEQMenu

class ContextEQNowPlaying final : public QWidget {
public:
    ContextEQNowPlaying(HeldView<ContextEQView> source, Executor& main, QWidget* parent = nullptr);
    ui::PopUpListButton& assignButton() { return *assign_; }
    ContextEQMenu::Kept& kept() { return kept_; }
    QString line() const;
    const InkText& lineText() const { return *title_; }

private:
    HeldView<ContextEQView> source_;
    ContextEQMenu::Kept kept_;
    bool measuredAhead_ = false;
    InkText* title_;
    ui::PopUpListButton* assign_;
};

class ContextEQLabel final : public QWidget {
public:
    ContextEQLabel(HeldView<ContextEQView> source, Executor& main, QWidget* parent = nullptr);
    ui::ActionButton& backButton() { return *back_; }

private:
    HeldView<ContextEQView> source_;
    InkText* status_;
    ui::ActionButton* back_;
};

}  // namespace korvel::app
