/*
 * Keeps a count and a last day per tip key in the defaults and decides from them what may show.
 * shown() writes both, isRetired() reads them back, and pick() combines that with a limit of one
 * new one-time tip a day. pick() records nothing itself, so the count and the day move on only
 * once shown() is called for the tip on display. Keys begin with the tip's id, which is how stored
 * entries are matched to their Tip again.
 */
#include "app/store/tips/tip_ledger.h"

#include <ctime>
#include <type_traits>

#include "app/store/tips/tips.h"

namespace korvel::app {

namespace {

constexpr const char* kShown = "tips.shown";
constexpr const char* kDays = "tips.days";
constexpr const char* kDismissed = "tips.dismissed";
constexpr const char* kNewDay = "tips.newDay";

// A key's tip id: up to its first "|".
std::string idOf(const std::string& key) { return key.substr(0, key.find('|')); }

// Empty parts are dropped, so "eq,,tone" gives {eq, tone} and an empty text gives an empty set.
// The last part ends at the text's end, which moves `from` past it and stops the loop.
std::set<std::string> split(const std::string& text) {
    std::set<std::string> parts;
    std::size_t from = 0;
    while (from <= text.size()) {
        const std::size_t comma = std::min(text.find(',', from), text.size());
        if (comma > from) parts.insert(text.substr(from, comma - from));
        from = comma + 1;
    }
    return parts;
}

// A dictionary of the defaults with its entries of type T; anything else reads as empty.
template <class T>
std::map<std::string, T> storedMap(const Defaults& defaults, const char* key) {
    std::map<std::string, T> out;
    auto stored = defaults.value(key);
    if (!stored || !stored->is_object()) return out;
    for (const auto& [name, value] : stored->items()) {
        if constexpr (std::is_same_v<T, std::string>) {
            if (value.is_string()) out[name] = value.template get<std::string>();
        } else if (value.is_number_integer()) {
            out[name] = value.template get<T>();
        }
    }
    return out;
}

bool limited(const std::string& key) {
    const Tip* tip = Tips::find(idOf(key));
    return tip && tip->maxShows;
}

}  // namespace

TipLedger::TipLedger(Defaults& defaults, std::chrono::system_clock::time_point now)
    : defaults_(defaults), now_(now) {}

std::string TipLedger::today() const {
    const std::time_t t = std::chrono::system_clock::to_time_t(now_);
    std::tm local{};
    if (!localtime_r(&t, &local)) return "0-0-0";
    return std::to_string(local.tm_year + 1900) + "-" + std::to_string(local.tm_mon + 1) + "-" +
           std::to_string(local.tm_mday);
}

std::map<std::string, std::int64_t> TipLedger::counts() const { return storedMap<std::int64_t>(defaults_, kShown); }

std::map<std::string, std::string> TipLedger::days() const { return storedMap<std::string>(defaults_, kDays); }

std::int64_t TipLedger::count(const std::string& key) const {
    const auto all = counts();
    auto at = all.find(key);
    return at == all.end() ? 0 : at->second;
}

void TipLedger::shown(const std::string& key, bool discovery) {
    auto shownCounts = counts();
    auto shownDays = days();
    const std::string day = today();
    // Must run before the count goes up: a key's first showing takes the day's place for a new
    // one-time tip, while repeats of a known key leave it free.
    if (discovery && shownCounts[key] == 0) defaults_.set(kNewDay, day);
    ++shownCounts[key];
    shownDays[key] = day;
    defaults_.set(kShown, nlohmann::json(shownCounts));
    defaults_.set(kDays, nlohmann::json(shownDays));
}

bool TipLedger::isRetired(const Tip& tip, const std::optional<std::string>& given) const {
    const std::string key = given.value_or(tip.id);
    // These tips rest for the day instead of retiring for good, so this comes before the test for
    // a show limit: PRE-06 has no limit and would otherwise come back the same day.
    if (tip.scope == Tip::Scope::presetDay) {
        const auto all = days();
        auto at = all.find(key);
        return at != all.end() && at->second == today();
    }
    if (!tip.maxShows) return false;
    if (auto dismissed = defaults_.texts(kDismissed))
        for (const std::string& id : *dismissed)
            if (id == tip.id) return true;
    const auto all = counts();
    const std::size_t bar = key.rfind('|');
    if (tip.scope == Tip::Scope::sources && bar != std::string::npos) {
        const std::string prefix = key.substr(0, bar + 1);
        const std::set<std::string> now = split(key.substr(bar + 1));
        for (const auto& [stored, n] : all) {
            if (n < *tip.maxShows || !stored.starts_with(prefix)) continue;
            const std::set<std::string> then = split(stored.substr(prefix.size()));
            // A set of sources already shown covers its subsets: after "eq,tone,loudness" on an
            // output, "tone,loudness" there is retired too, but a newly added source is not.
            // std::includes needs sorted ranges, which std::set gives.
            if (std::includes(then.begin(), then.end(), now.begin(), now.end())) return true;
        }
        return false;
    }
    auto at = all.find(key);
    return at != all.end() && at->second >= *tip.maxShows;
}

void TipLedger::reset() {
    auto shownCounts = counts();
    // Entries of unlimited tips stay, so a preset's PRE-06 remains quiet for the rest of the day.
    // Keys whose id is not in the catalogue are dropped as well.
    std::erase_if(shownCounts, [](const auto& entry) { return !Tips::find(idOf(entry.first)) || limited(entry.first); });
    defaults_.set(kShown, nlohmann::json(shownCounts));
    auto shownDays = days();
    std::erase_if(shownDays, [](const auto& entry) { return !Tips::find(idOf(entry.first)) || limited(entry.first); });
    defaults_.set(kDays, nlohmann::json(shownDays));
    defaults_.set(kDismissed, nullptr);
    defaults_.set(kNewDay, nullptr);
}

std::optional<ShownTip> TipLedger::pick(const std::vector<ShownTip>& fired, const TipLedger* ledger,
                                        const std::set<std::string>& keeping) {
    for (const ShownTip& s : fired) {
        // A key already counted in an open window skips the later tests, or its own first showing
        // would retire it while it is still on screen.
        if (keeping.contains(s.key) || !ledger) return s;
        const Tip* tip = Tips::find(s.tip);
        if (!tip) continue;
        if (ledger->isRetired(*tip, s.key)) continue;
        if (!tip->maxShows) return s;
        const bool oneTimeKept = std::any_of(keeping.begin(), keeping.end(), [](const std::string& k) { return limited(k); });
        if (oneTimeKept) continue;
        // A one-time tip with an earlier showing is no longer new, so it may return on a day that
        // has already had its new tip.
        if (ledger->count(s.key) > 0) return s;
        if (ledger->defaults_.text(kNewDay) == ledger->today()) continue;
        return s;
    }
    return std::nullopt;
}

}  // namespace korvel::app
