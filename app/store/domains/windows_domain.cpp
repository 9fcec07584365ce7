/*
 * Holds the window settings kept in the defaults and decides which tip appears on which surface.
 * An opening of a window gets its own number, and a tip's shown, seen and acted marks hang on it,
 * so reopening starts them afresh. `tipChoice` picks a tip from the gathered state, the ledger and
 * the keys from `keeping`, and `presented` stamps it with its surface and opening. The view then
 * reports it through `tipShown` and `tipHidden`; a report whose opening has ended, or whose tip is
 * no longer the choice, is not recorded as shown.
 */
#include "app/store/domains/windows_domain.h"

#include <algorithm>

#include "app/store/tips/tip_ledger.h"
#include "app/store/tips/tips.h"
#include "app/support/reference_date.h"
#include "app/usage/analytics.h"

namespace korvel::app {

namespace {

const char* schemeOf(WindowsDomain::GraphColours colours) {
    return colours == WindowsDomain::GraphColours::one ? "one" : "perBand";
}

// The user's tip ledger as of now; none in a store made without defaults.
std::optional<TipLedger> ledgerOf(StoreShared& shared) {
    Defaults* d = shared.userDefaults();
    return d ? std::optional<TipLedger>(std::in_place, *d, shared.now()) : std::nullopt;
}

}  // namespace

WindowsDomain::WindowsDomain(StoreShared& shared, Reads reads) : shared_(shared), reads_(std::move(reads)) {}

void WindowsDomain::readDefaults() {
    Defaults* kept = defaults();
    if (!kept) return;
    // The values are set before the callbacks are attached, so loading neither writes them back
    // nor calls `applyAppearance`. Unknown text gives the system look and colours per band.
    showClipping_.set(kept->boolean("showClipping").value_or(true));
    const auto look = kept->text("appearance");
    appearance_.set(look == "light" ? Appearance::light : look == "dark" ? Appearance::dark : Appearance::system);
    graphColours_.set(kept->text("graphColours") == "one" ? GraphColours::one : GraphColours::perBand);
    graphColoursGeneration_ = kept->integer("graphColoursGeneration").value_or(0);
    showClipping_.onChange([this](const bool&) {
        if (Defaults* d = defaults()) d->set("showClipping", showClipping_.peek());
    });
    appearance_.onChange([this](const Appearance&) {
        // Indexed by the enum's value, so the names must stay in the order of `Appearance`.
        static const char* names[] = {"system", "light", "dark"};
        if (Defaults* d = defaults()) d->set("appearance", names[static_cast<int>(appearance_.peek())]);
        if (applyAppearance) applyAppearance(appearance_.peek());
    });
}

std::optional<std::int64_t> WindowsDomain::setGraphColours(GraphColours colours, std::optional<Synced> synced) {
    // A synced value made for generation 4 is refused once a choice here has moved the count to 5.
    // One without a generation is taken.
    if (synced && synced->generation && *synced->generation != graphColoursGeneration_) return std::nullopt;
    // Counts up even when the colours stay the same, so a repeated choice also outdates earlier
    // synced values.
    ++graphColoursGeneration_;
    if (graphColours_.peek() != colours) graphColours_.set(colours);
    Defaults* d = defaults();
    if (d) {
        d->set("graphColours", schemeOf(colours));
        d->set("graphColoursGeneration", graphColoursGeneration_);
    }
    // The user's choice is handed to the settings sync with its time once one is attached.
    if (!synced && !(reads_.handColours && reads_.handColours(schemeOf(colours), graphColoursGeneration_)) && d)
        d->set("graphColoursChosen", secondsSinceReference(shared_.now()));
    return graphColoursGeneration_;
}

void WindowsDomain::opened(TipWindow window) {
    // Numbers are not reused, so a tip stamped in an earlier opening does not match a later one of
    // the same window.
    const std::int64_t number = ++lastOpening_;
    openings_.modify([&](std::map<TipWindow, std::int64_t>& o) { o[window] = number; });
}

void WindowsDomain::closed(TipWindow window) {
    const auto& open = openings_.peek();
    auto at = open.find(window);
    if (at == open.end()) return;
    // Copied, because the erase below invalidates the iterator.
    const std::int64_t n = at->second;
    openings_.modify([&](std::map<TipWindow, std::int64_t>& o) { o.erase(window); });
    std::erase_if(tipsOnScreen_, [&](const auto& entry) { return entry.second.opening == n; });
    // Relies on the erase above: a count goes once its surface no longer holds a tip.
    std::erase_if(tipReports_, [&](const auto& entry) { return !tipsOnScreen_.contains(entry.first); });
    if (tipsShown_.peek().contains(n))
        tipsShown_.modify([&](std::map<std::int64_t, std::set<std::string>>& shown) { shown.erase(n); });
    // The bar ends the number, so closing opening 1 does not also clear the marks of opening 12.
    const std::string prefix = std::to_string(n) + "|";
    auto opensWith = [&](const std::string& key) { return key.starts_with(prefix); };
    std::erase_if(tipsSeen_, opensWith);
    std::erase_if(tipsActed_, opensWith);
}

bool WindowsDomain::isOpen(TipWindow window) { return openings_.get().contains(window); }

// The tip keys recorded in the windows open now. They are passed to the picks, and `tipShown` does
// not count them in the ledger again.
std::set<std::string> WindowsDomain::keeping() {
    std::set<std::string> keys;
    const auto& shown = tipsShown_.get();
    for (const auto& [window, number] : openings_.get()) {
        auto at = shown.find(number);
        if (at != shown.end()) keys.insert(at->second.begin(), at->second.end());
    }
    return keys;
}

void WindowsDomain::showTipsAgain() {
    if (auto ledger = ledgerOf(shared_)) ledger->reset();
    // The seen and acted marks stay: within the same opening a tip is not reported as seen twice,
    // and one acted on stays off the screen.
    if (!tipsShown_.peek().empty()) tipsShown_.set({});
    tipsOnScreen_.clear();
    tipReports_.clear();
}

// Needs a tip placed on this surface, its window still in the same opening, and no acted mark for
// the tip in that opening.
bool WindowsDomain::tipOnScreen(const ShownTip& tip) {
    auto placed = tipsOnScreen_.find(tip.surface);
    if (placed == tipsOnScreen_.end() || !placed->second.opening) return false;
    const auto& open = openings_.get();
    auto current = open.find(tip.surface.window());
    if (current == open.end() || current->second != *placed->second.opening) return false;
    return !tipsActed_.contains(std::to_string(*placed->second.opening) + "|" + tip.tip);
}

bool WindowsDomain::tipShownNow(const std::string& id) const {
    for (const auto& [surface, tip] : tipsOnScreen_)
        if (tip.tip == id) return true;
    return false;
}

bool WindowsDomain::markActed(const std::string& id) {
    bool acted = false;
    for (const auto& [surface, tip] : tipsOnScreen_) {
        if (tip.tip != id || !tip.opening) continue;
        // The insert stands before the || so that it runs for every surface showing the tip. The
        // result is true if at least one mark was new, which keeps `tipActed` from sending an
        // event again for the same openings.
        acted = tipsActed_.insert(std::to_string(*tip.opening) + "|" + id).second || acted;
    }
    return acted;
}

void WindowsDomain::tipActed(const std::string& id) {
    if (markActed(id)) shared_.usage().capture(events::tipActed(id));
}

// Sets the marks without an event; a later `tipActed` in the same opening then sends none either.
void WindowsDomain::tipHeeded(const std::string& id) { markActed(id); }

ShownTip WindowsDomain::presented(ShownTip tip, TipSurface surface) {
    tip.surface = std::move(surface);
    const auto& open = openings_.get();
    auto at = open.find(tip.surface.window());
    // With its window closed the tip gets no opening, and `tipShown` will not record it.
    tip.opening = at == open.end() ? std::nullopt : std::optional<std::int64_t>(at->second);
    return tip;
}

std::optional<ShownTip> WindowsDomain::lineTip(TipSurface surface) {
    std::optional<Preset> preset = reads_.inView();
    if (!preset) return std::nullopt;
    TipState state = reads_.tipState(std::move(preset), false);
    state.fullEditor = surface.kind == TipSurface::Kind::editor;
    const std::optional<TipLedger> ledger = ledgerOf(shared_);
    auto picked = TipLedger::pick(Tips::fired(state, Tip::Place::line), ledger ? &*ledger : nullptr, keeping());
    // A tip about one band is shown at a glance surface alone. Elsewhere the line stays empty,
    // with no second pick.
    if (!picked || (picked->band && surface.kind != TipSurface::Kind::glance)) return std::nullopt;
    return presented(std::move(*picked), std::move(surface));
}

std::map<std::string, ShownTip> WindowsDomain::cardTips() {
    // Gathered once, with the bass sources, and copied per card; the copies differ in `card`
    // alone.
    const TipState state = reads_.tipState(std::nullopt, true);
    std::vector<TipState> states;
    for (const std::string& card : reads_.cards()) {
        states.push_back(state);
        states.back().card = card;
    }
    const std::optional<TipLedger> ledger = ledgerOf(shared_);
    std::map<std::string, ShownTip> tips = Tips::cards(states, ledger ? &*ledger : nullptr, keeping());
    for (auto& [card, tip] : tips) tip = presented(std::move(tip), TipSurface{TipSurface::Kind::card, card});
    return tips;
}

std::optional<ShownTip> WindowsDomain::tipChoice(const TipSurface& surface) {
    switch (surface.kind) {
    case TipSurface::Kind::card: {
        // Picked for all cards together, then looked up, so the answer for one card agrees with
        // `cardTips`.
        auto tips = cardTips();
        auto at = tips.find(surface.card);
        return at == tips.end() ? std::nullopt : std::optional<ShownTip>(at->second);
    }
    case TipSurface::Kind::onboarding: {
        const std::optional<TipLedger> ledger = ledgerOf(shared_);
        auto picked = TipLedger::pick(Tips::fired(reads_.tipState(std::nullopt, false), Tip::Place::onboarding),
                                      ledger ? &*ledger : nullptr, keeping());
        if (!picked) return std::nullopt;
        return presented(std::move(*picked), surface);
    }
    default: return lineTip(surface);
    }
}

std::vector<Advice> WindowsDomain::advice(const TipSurface& surface) {
    std::optional<Preset> preset = reads_.inView();
    if (!preset) return {};
    std::vector<Advice> out;
    if (const auto line = lineTip(surface)) {
        const Tip* tip = Tips::find(line->tip);
        // A line tip warns if it has no limit on its shows; EDT-01 is the exception.
        const bool warns = tip && tip->place == Tip::Place::line && !tip->maxShows && tip->id != "EDT-01";
        out.push_back({std::nullopt, line->text, line->why, warns});
    }
    // The line tip speaks for the preset as a whole, so just the advice tied to a band is added
    // after it.
    for (Advice& a : Advisor::review(reads_.tipState(std::move(preset), false)))
        if (a.band) out.push_back(std::move(a));
    return out;
}

void WindowsDomain::tipShown(const ShownTip& tip) {
    const auto& open = openings_.peek();
    auto window = open.find(tip.surface.window());
    if (!tip.opening || window == open.end() || window->second != *tip.opening) return;
    if (tipChoice(tip.surface) != tip) return;  // a stale report
    auto placed = tipsOnScreen_.find(tip.surface);
    // Counts reports of the same tip on the same surface, so two views showing it give 2. A
    // different tip starts again at 1.
    const std::int64_t reports =
        placed != tipsOnScreen_.end() && placed->second == tip ? tipReports_[tip.surface] + 1 : 1;
    tipsOnScreen_[tip.surface] = tip;
    tipReports_[tip.surface] = reports;
    if (tipsSeen_.insert(std::to_string(*tip.opening) + "|" + tip.tip).second)
        shared_.usage().capture(events::tipShown(tip.tip));
    const Tip* catalogued = Tips::find(tip.tip);
    // The ledger keeps tips with a limit on shows or a scope of preset and day; others end here.
    if (!catalogued || (!catalogued->maxShows && catalogued->scope != Tip::Scope::presetDay)) return;
    const auto& shown = tipsShown_.peek();
    if (auto at = shown.find(*tip.opening); at != shown.end() && at->second.contains(tip.key)) return;
    // Asked before the key is added below, or the tip would find itself and never reach the
    // ledger. A key already shown in another open window is noted for this opening but not counted
    // again.
    const bool kept = keeping().contains(tip.key);
    tipsShown_.modify([&](std::map<std::int64_t, std::set<std::string>>& s) { s[*tip.opening].insert(tip.key); });
    if (auto ledger = ledgerOf(shared_); ledger && !kept) ledger->shown(tip.key, catalogued->maxShows.has_value());
}

void WindowsDomain::tipHidden(const ShownTip& tip) {
    // Hiding an onboarding tip ends that window's opening, which clears all its marks at once.
    if (tip.surface.kind == TipSurface::Kind::onboarding && tip.opening) {
        const auto& open = openings_.peek();
        auto at = open.find(TipWindow::onboarding);
        if (at != open.end() && at->second == *tip.opening) {
            closed(TipWindow::onboarding);
            return;
        }
    }
    auto placed = tipsOnScreen_.find(tip.surface);
    if (placed == tipsOnScreen_.end() || placed->second != tip) return;
    auto count = tipReports_.find(tip.surface);
    // With two reports, the first hide leaves 1 and the tip stays placed; the second removes it.
    const std::int64_t left = (count == tipReports_.end() ? 1 : count->second) - 1;
    if (left > 0) {
        tipReports_[tip.surface] = left;
        return;
    }
    tipReports_.erase(tip.surface);
    tipsOnScreen_.erase(placed);
}

}  // namespace korvel::app
