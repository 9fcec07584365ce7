/*
 * Finds a chunk's row tops and notable items in one walk, keeps them in a process-wide table under
 * the chunk's address, and builds a run's layout by adding up chunk heights. A derived chunk is
 * led to the base that holds entries, and its own `enabled` then chooses which of the facts apply.
 * Look-ups by index or height find the chunk by binary search and then the entry inside it, while
 * stepping uses the summary of each chunk to pass over those with nothing to pick.
 */
#include "app/ui/kit/popup/chunk_facts.h"

#include <algorithm>
#include <unordered_map>
#include <utility>

#include "app/ui/kit/theme/theme.h"

namespace korvel::app::ui {

namespace {

// The weak pointer does not keep the chunk alive, and it tells a new chunk allocated at a dead
// one's address from the one the facts were found for.
struct Known {
    std::weak_ptr<const PopUpChunk> chunk;
    std::shared_ptr<const ChunkFacts> facts;
};
// At most some thousands: the facts of chunks gone are dropped first.
std::unordered_map<const void*, Known>& known() {
    static std::unordered_map<const void*, Known> kept;
    return kept;
}

}  // namespace

double ChunkFacts::heightOf(const PopUpEntry& entry) {
    if (std::holds_alternative<PopUpEntry::Heading>(entry.kind)) return Theme::Menu::heading;
    if (std::holds_alternative<PopUpEntry::Separator>(entry.kind)) return 10.5;
    return Theme::Menu::row;
}

ChunkFacts::Pickable ChunkFacts::pickable(const PopUpChunk& chunk) const {
    // Items of a base chunk carry their own enabled flags. Those of a derived chunk share one:
    // when it is on, items disabled in the base count too, and when it is off none does.
    if (!chunk.base()) return {firstEnabled, lastEnabled, firstTicked};
    if (!chunk.derivation()->enabled) return {};
    return {firstItem, lastItem, firstTickedItem};
}

std::shared_ptr<const ChunkFacts> ChunkFacts::of(const PopUpEntries::Chunk& chunk) {
    if (chunk->base()) return of(PopUpChunk::shape(chunk));
    auto& kept = known();
    if (auto found = kept.find(chunk.get()); found != kept.end() && found->second.chunk.lock() == chunk)
        return found->second.facts;
    if (kept.size() > 4096) std::erase_if(kept, [](const auto& k) { return k.second.chunk.expired(); });
    // Reached with the table still over the limit when its chunks are mostly alive. Emptying it
    // only costs finding facts again, as layouts hold theirs by shared pointer.
    if (kept.size() > 4096) kept.clear();
    auto facts = std::make_shared<ChunkFacts>();
    facts->tops.reserve(chunk->size());
    const std::vector<PopUpEntry>& entries = chunk->entries();
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const PopUpEntry& entry = entries[i];
        facts->tops.push_back(facts->height);
        facts->height += heightOf(entry);
        if (const PopUpItem* item = entry.asItem()) {
            facts->icons = facts->icons || item->icon.has_value();
            if (!facts->firstItem) facts->firstItem = i;
            facts->lastItem = i;
            if (item->ticked && !facts->firstTickedItem) facts->firstTickedItem = i;
            // What is set above counts disabled items too, for derived chunks that enable them;
            // what is set below counts enabled ones only.
            if (!item->enabled) continue;
            if (!facts->firstEnabled) facts->firstEnabled = i;
            facts->lastEnabled = i;
            if (item->ticked && !facts->firstTicked) facts->firstTicked = i;
        }
    }
    kept.insert_or_assign(chunk.get(), Known{chunk, facts});
    return facts;
}

RunLayout::RunLayout(const PopUpEntries& entries, double top) : chunks_(entries.chunks()), height_(top) {
    facts_.reserve(chunks_.size());
    pickable_.reserve(chunks_.size());
    tops_.reserve(chunks_.size());
    const std::vector<std::size_t>& starts = entries.starts();
    for (std::size_t c = 0; c < chunks_.size(); ++c) {
        auto facts = ChunkFacts::of(chunks_[c]);
        const ChunkFacts::Pickable pickable = facts->pickable(*chunks_[c]);
        const std::size_t start = starts[c];
        if (!enabled_ && pickable.first) enabled_ = start + *pickable.first;
        if (pickable.last) last_ = start + *pickable.last;
        if (!ticked_ && pickable.ticked) ticked_ = start + *pickable.ticked;
        icons_ = icons_ || facts->icons;
        tops_.push_back(height_);
        height_ += facts->height;
        facts_.push_back(std::move(facts));
        pickable_.push_back(pickable);
    }
    starts_ = starts;
}

// The run must not be empty and `index` must lie in it. With starts 0, 100 and 250, index 120 has
// its first greater start at 2, so it is entry 20 of chunk 1.
double RunLayout::top(std::size_t index) const {
    const auto c = static_cast<std::size_t>(std::upper_bound(starts_.begin(), starts_.end(), index) - starts_.begin()) - 1;
    return tops_[c] + facts_[c]->tops[index - starts_[c]];
}

double RunLayout::rowHeight(std::size_t index) const {
    const auto c = static_cast<std::size_t>(std::upper_bound(starts_.begin(), starts_.end(), index) - starts_.begin()) - 1;
    const std::vector<double>& tops = facts_[c]->tops;
    const std::size_t at = index - starts_[c];
    // A chunk's last entry has no next top, so its row ends at the chunk's height.
    return (at + 1 < tops.size() ? tops[at + 1] : facts_[c]->height) - tops[at];
}

std::size_t RunLayout::upTo(double y) const {
    const auto after = std::upper_bound(tops_.begin(), tops_.end(), y) - tops_.begin();
    if (after == 0) return 0;
    const auto c = static_cast<std::size_t>(after - 1);
    const auto& tops = facts_[c]->tops;
    // Entries of earlier chunks all count, and a top equal to `y` counts as well: with tops 0 and
    // 30 in the first chunk, `y` = 30 gives 2.
    return starts_[c] + static_cast<std::size_t>(std::upper_bound(tops.begin(), tops.end(), y - tops_[c]) - tops.begin());
}

std::optional<std::size_t> RunLayout::neighbour(std::size_t from, bool ahead) const {
    auto c = static_cast<std::size_t>(std::upper_bound(starts_.begin(), starts_.end(), from) - starts_.begin()) - 1;
    const std::size_t at = from - starts_[c];
    // Within `from`'s chunk entry by entry, then the next chunk with an item that can be
    // picked, whose first (or last) such item it is: the chunks between are not made.
    if (const ChunkFacts::Pickable& here = pickable_[c]; here.first && (ahead ? at < *here.last : at > *here.first)) {
        // The test above shows that another item to pick lies this way in the chunk, so the loop
        // needs no bound, provided a derivation gives its items the `enabled` it declares.
        for (std::size_t i = at;;) {
            i = ahead ? i + 1 : i - 1;
            if (chunks_[c]->pickable(i)) return starts_[c] + i;
        }
    }
    do {
        // The end is checked before moving, so the unsigned `c` cannot wrap below 0.
        if (ahead ? c + 1 >= chunks_.size() : c == 0) return std::nullopt;
        c = ahead ? c + 1 : c - 1;
    } while (!pickable_[c].first);
    return starts_[c] + (ahead ? *pickable_[c].first : *pickable_[c].last);
}

std::optional<std::size_t> RunLayout::stepped(std::optional<std::size_t> from, int step) const {
    if (!enabled_) return std::nullopt;
    // An item to pick exists by now, so there is at least one chunk and `back()` is valid.
    if (!from || *from >= starts_.back() + chunks_.back()->size()) return step <= 0 ? last_ : enabled_;
    const auto c = static_cast<std::size_t>(std::upper_bound(starts_.begin(), starts_.end(), *from) - starts_.begin()) - 1;
    if (!chunks_[c]->pickable(*from - starts_[c])) return step <= 0 ? last_ : enabled_;
    std::size_t at = *from;
    for (int left = step < 0 ? -step : step; left > 0; --left) {
        const std::optional<std::size_t> next = neighbour(at, step > 0);
        // Running out of items keeps the last one reached: a step of 5 with two left moves two.
        if (!next) break;
        at = *next;
    }
    return at;
}

}  // namespace korvel::app::ui
