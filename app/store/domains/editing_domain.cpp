// The editing domain: what undo, redo and save may do now, the band order and the band
// selection moving through it, and the leave question, asked once while unsaved edits would
// be left behind, with its one answer. The edits themselves, undo and redo, and the edit
// session's opening, saving and discarding are in editing_domain_edits.cpp and
// editing_domain_session.cpp.
#include "app/store/domains/editing_domain.h"

#include <algorithm>
#include <memory>
#include <numeric>

#include "app/store/domains/band_solo.h"
#include "app/store/domains/presets_domain.h"
#include "app/store/drag_hold.h"
#include "app/store/store_rules.h"

namespace korvel::app {

namespace {

// Two versions of a preset differ for the session when what saving writes differs.
bool differsForSession(const Preset& a, const Preset& b) {
    if (a.id != b.id || a.name != b.name || a.bands != b.bands || a.autoPreamp != b.autoPreamp) return true;
    return !a.autoPreamp && a.global != b.global;
}

}  // namespace

EditingDomain::EditingDomain(StoreShared& shared, PresetsDomain& presets, Around around)
    : shared_(shared), presets_(presets), around_(std::move(around)) {
    // The presets announce their switches and deletions; the editing listens.
    presets_.listen(*this);
    // The leave question's answers save or discard the run it was asked in.
    saveEdits = [this] { return saveEditsFor(askedRun_); };
    discardEdits = [this] { return discardEditsFor(askedRun_); };
    // While the editor is open a band stays selected; a solo ends with its band's selection.
    selectedBand_.onChange([this](const std::optional<int>& previous) {
        const auto& now = selectedBand_.peek();
        if (!now && editorOpen_) pickBand(previous);
        const auto& solo = around_.solo.soloBand().peek();
        if (solo && (!selectedBand_.peek() || *selectedBand_.peek() != *solo)) around_.solo.unsolo();
    });
}

const std::optional<Preset>& EditingDomain::editedPreset() const {
    if (around_.drag.dragHold.peek()) return around_.drag.dragHold.peek()->preset;
    return presets_.draft().peek();
}

std::vector<UndoStep>& EditingDomain::undoStack(std::map<Kind, std::vector<UndoStep>>& stacks) const {
    const auto& edited = editedPreset();
    return stacks[edited ? edited->kind : Kind::parametric];
}

bool EditingDomain::canUndo() {
    if (around_.drag.dragHold.get()) return around_.drag.canUndo();
    if (presets_.switchesPending().get() >= 1 || sessionBusy_.get()) return false;
    auto stacks = undoStacks_.get();
    return !undoStack(stacks).empty();
}

bool EditingDomain::canRedo() {
    if (around_.drag.dragHold.get()) return around_.drag.canRedo();
    if (presets_.switchesPending().get() >= 1 || sessionBusy_.get()) return false;
    auto stacks = redoStacks_.get();
    return !undoStack(stacks).empty();
}

bool EditingDomain::hasChanges() {
    const auto& s = session_.get();
    const auto& d = presets_.draft().get();
    if (!s || !d) return false;
    if (d->id != s->opened.id) return true;
    for (const std::string& id : s->created)
        if (playingPreset(presets_.presets().get(), id)) return true;
    for (const auto& [id, before] : s->before) {
        const Preset* now = d->id == id ? &*d : playingPreset(presets_.presets().get(), id);
        if (now && differsForSession(*now, before)) return true;
    }
    return false;
}

std::vector<int> EditingDomain::bandOrder() {
    // Observed: the drag's hold, and only while there is none the draft, which a held drag's
    // steps change without changing the bands the order is of.
    if (!around_.drag.dragHold.get()) presets_.draft().get();
    const auto& edited = editedPreset();
    const std::size_t count = edited ? edited->bands.size() : 0;
    if (const auto& held = heldOrder_.get(); held && held->size() == count) return *held;
    std::vector<int> order(count);
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(),
                     [&](int a, int b) { return edited->bands[a].frequency < edited->bands[b].frequency; });
    return order;
}

void EditingDomain::pickBand(std::optional<int> index) {
    const auto& d = presets_.draft().peek();
    if (!d || d->kind != Kind::parametric || d->bands.empty()) return;
    std::optional<int> pick = index;
    if (!pick || *pick < 0 || *pick >= static_cast<int>(d->bands.size())) {
        auto order = bandOrder();
        pick = order.empty() ? std::nullopt : std::optional(order.front());
    }
    if (selectedBand_.peek() != pick) selectedBand_.set(pick);
}

void EditingDomain::selectBand(std::optional<int> band) { selectedBand_.set(band); }

void EditingDomain::draftChanged(const std::optional<Preset>& now) {
    const auto count = now ? static_cast<int>(now->bands.size()) : 0;
    if (editorOpen_ && (!selectedBand_.peek() || *selectedBand_.peek() >= count)) pickBand(std::nullopt);
}

void EditingDomain::selectListedBand(int step) {
    const auto order = bandOrder();
    if (order.empty()) return;
    const auto& selected = selectedBand_.peek();
    auto at = selected ? std::find(order.begin(), order.end(), *selected) : order.end();
    int next;
    if (at == order.end()) {
        next = step <= 0 ? order.back() : order.front();
    } else {
        const int position = static_cast<int>(at - order.begin()) + step;
        next = order[static_cast<std::size_t>(std::clamp(position, 0, static_cast<int>(order.size()) - 1))];
    }
    if (selectedBand_.peek() != next) selectedBand_.set(next);
}

void EditingDomain::leave(std::function<void()> then, std::function<void()> cancelled) {
    auto run = [](const std::function<void()>& step) {
        if (step) step();
    };
    if (sessionBusy_.peek()) return run(cancelled);
    if (!hasChanges()) return run(then);
    // Only one question is ever pending; a second request to leave is refused at once.
    if (leaveQuestion_.peek()) return run(cancelled);
    around_.releaseCompare();
    askedRun_ = sessionStarts_;
    leaveQuestion_.set(LeaveQuestion{presets_.draft().peek() ? presets_.draft().peek()->name : std::string()});
    afterAnswer_ = [then = std::move(then), cancelled = std::move(cancelled)](bool go) {
        if (go) {
            if (then) then();
        } else if (cancelled) {
            cancelled();
        }
    };
}

Task<bool> EditingDomain::mayLeave() {
    if (!hasChanges() && !sessionBusy_.peek()) co_return true;
    // A question dropped without an answer (the editor closed under it) resumes the
    // caller with false, as a cancel would.
    struct Answer {
        explicit Answer(Completion<bool> d) : done(std::move(d)) {}
        Answer(const Answer&) = delete;
        Answer& operator=(const Answer&) = delete;
        ~Answer() { done.resolve(false); }
        Completion<bool> done;
    };
    Async<bool> answered([this](Completion<bool> done, Executor&) {
        auto answer = std::make_shared<Answer>(std::move(done));
        leave([answer] { answer->done.resolve(true); }, [answer] { answer->done.resolve(false); });
        return std::function<void()>();
    });
    co_return co_await answered;
}

void EditingDomain::answerLeave(LeaveAnswer answer) {
    if (!leaveQuestion_.peek() || !afterAnswer_) return;
    std::function<void(bool)> next = std::move(afterAnswer_);
    afterAnswer_ = nullptr;
    std::function<Task<bool>()>& step = answer == LeaveAnswer::save ? saveEdits : discardEdits;
    if (answer == LeaveAnswer::cancel || !step) {
        leaveQuestion_.set(std::nullopt);
        next(false);
        return;
    }
    // The question stays on screen, without a way on, while the save or discard runs.
    auto settle = [](EditingDomain* editing, std::function<Task<bool>()> step,
                     std::function<void(bool)> next) -> Task<void> {
        bool done = false;
        auto running = step();
        try {
            done = co_await std::move(running);
        } catch (const Cancelled&) {
            throw;
        } catch (...) {
            done = false;
        }
        editing->leaveQuestion_.set(std::nullopt);
        next(done);
    };
    shared_.start(settle(this, step, std::move(next)));
}

void EditingDomain::switchBegins(Kind kind, bool backToLast) {
    // The history of a kind survives only a switch back to its last selected preset.
    if (!backToLast) forgetHistory(kind);
}

void EditingDomain::shown() {
    startSession();
    clearBandSelection();
}

void EditingDomain::deleted(Kind kind, const std::string& id, bool wasLast) {
    if (wasLast || historyRefersTo(kind, id)) forgetHistory(kind);
}

bool EditingDomain::historyRefersTo(Kind kind, const std::string& id) const {
    auto refers = [&](const std::map<Kind, std::vector<UndoStep>>& stacks) {
        auto at = stacks.find(kind);
        return at != stacks.end() &&
               std::ranges::any_of(at->second, [&](const UndoStep& step) { return refersTo(step, id); });
    };
    return refers(undoStacks_.peek()) || refers(redoStacks_.peek());
}

void EditingDomain::forgetHistory(Kind kind) {
    undoStacks_.modify([&](auto& stacks) { stacks.erase(kind); });
    redoStacks_.modify([&](auto& stacks) { stacks.erase(kind); });
}

void EditingDomain::switchMade() {
    lastEdit_.set(std::chrono::steady_clock::time_point{});
    heldOrder_.set(std::nullopt);
}

void EditingDomain::holdOrder(std::optional<std::vector<int>> order) {
    if (heldOrder_.peek() != order) heldOrder_.set(std::move(order));
}

void EditingDomain::show(const Preset& preset, const std::optional<Preset>& from) {
    (void)from;  // what it replaces: the callers' to know
    around_.solo.unsolo();
    presets_.showPreset(preset);
    if (session_.peek()) session_.modify([&](std::optional<EditSession>& s) { s->plays = preset.id; });
    selectedBand_.set(std::nullopt);
    lastEdit_.set(std::chrono::steady_clock::time_point{});
    presets_.selectWhenSaved(preset.id);
    presets_.sync();
}

}  // namespace korvel::app
