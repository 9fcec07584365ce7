#include "zov/store/stored_preamps.h"

#include <string_view>
#include <unordered_map>
#include <utility>

#include "zov/support/shared_out.h"
#include "zov/support/threads.h"

namespace zov {

namespace {

// Presets to resolve per thread at least, and the most threads that share them.
constexpr std::size_t kResolvedPerWorker = 32;
constexpr std::size_t kMaxResolvers = 4;

}  // namespace

std::optional<StoredPreamps> StoredPreamps::of(const Store& store) {
    if (!store.preamps_as_stored || !store.preamps_matched) return std::nullopt;
    StoredPreamps taken;
    taken.mark_ = store.preamps_as_stored;
    taken.matched_ = *store.preamps_matched;
    taken.rate_hz_ = store.preamps_rate_hz;
    taken.presets_ = store.presets;
    return taken;
}

std::size_t StoredPreamps::resolve() {
    const PresetList& list = presets_;
    resolved_.assign(list.size(), std::nullopt);
    std::vector<std::size_t> places;  // of the presets left unresolved
    for (std::size_t i = 0; i < list.size(); ++i)
        if (list[i].auto_preamp && mark_->unresolved.count(&list[i]) != 0) places.push_back(i);
    shared_out(places.size(), kResolvedPerWorker, kMaxResolvers, [&](std::size_t k) {
        // Requests come first: the daemon answers its first ones meanwhile.
        thread_local bool stepped_back = false;
        if (!std::exchange(stepped_back, true)) threads::step_back_this_thread();
        NamedPreset copy = list[places[k]];
        copy.resolve_preamp(matched_, rate_hz_);
        resolved_[places[k]] = copy.preset.global;
    });
    return places.size();
}

bool StoredPreamps::settle(Store& store) const {
    if (!mark_ || store.preamps_as_stored != mark_) return false;
    store.preamps_as_stored.reset();
    const PresetList& taken = presets_;
    std::unordered_map<std::string_view, std::size_t> by_id;
    for (std::size_t i = 0; i < taken.size(); ++i) by_id.emplace(taken[i].id, i);
    std::vector<std::pair<std::size_t, double>> changes;  // (index in the store, preamp)
    for (std::size_t at = 0; at < store.presets.size(); ++at) {
        const NamedPreset& now = store.presets[at];
        const auto found = by_id.find(now.id);
        if (found == by_id.end() || found->second >= resolved_.size()) continue;
        const std::optional<double>& preamp = resolved_[found->second];
        if (!preamp || !store.presets.same_at(at, taken, found->second) || now.preset.global == *preamp) continue;
        changes.emplace_back(at, *preamp);
    }
    // The texts kept of the presets taken here were written without their hashes: those
    // are written again, with the hash each takes now, and the others are kept.
    store.preset_texts->forget(mark_->unresolved);
    if (changes.empty()) return false;
    PresetList::Items& list = store.presets.edit();
    for (const auto& [at, preamp] : changes) list[at].preset.global = preamp;
    return true;
}

}  // namespace zov
