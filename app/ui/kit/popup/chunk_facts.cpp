#include "app/ui/kit/popup/chunk_facts.h"

#include <algorithm>
#include <unordered_map>
#include <utility>

#include "app/ui/kit/theme/theme.h"

namespace korvel::app::ui {

namespace {

struct Known {
    std::weak_ptr<const std::vector<PopUpEntry>> chunk;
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

std::shared_ptr<const ChunkFacts> ChunkFacts::of(const PopUpEntries::Chunk& chunk) {
    auto& kept = known();
    if (auto found = kept.find(chunk.get()); found != kept.end() && found->second.chunk.lock() == chunk)
        return found->second.facts;
    if (kept.size() > 4096) std::erase_if(kept, [](const auto& k) { return k.second.chunk.expired(); });
    if (kept.size() > 4096) kept.clear();
    auto facts = std::make_shared<ChunkFacts>();
    facts->tops.reserve(chunk->size());
    for (std::size_t i = 0; i < chunk->size(); ++i) {
        const PopUpEntry& entry = (*chunk)[i];
        facts->tops.push_back(facts->height);
        facts->height += heightOf(entry);
        if (const PopUpItem* item = entry.asItem()) {
            facts->icons = facts->icons || item->icon.has_value();
            if (item->enabled && !facts->firstEnabled) facts->firstEnabled = i;
            if (item->enabled && item->ticked && !facts->firstTicked) facts->firstTicked = i;
        }
    }
    kept.insert_or_assign(chunk.get(), Known{chunk, facts});
    return facts;
}

RunLayout::RunLayout(const PopUpEntries& entries, double top) : height_(top) {
    const auto& chunks = entries.chunks();
    facts_.reserve(chunks.size());
    starts_.reserve(chunks.size());
    tops_.reserve(chunks.size());
    std::size_t start = 0;
    for (const PopUpEntries::Chunk& chunk : chunks) {
        auto facts = ChunkFacts::of(chunk);
        if (!enabled_ && facts->firstEnabled) enabled_ = start + *facts->firstEnabled;
        if (!ticked_ && facts->firstTicked) ticked_ = start + *facts->firstTicked;
        icons_ = icons_ || facts->icons;
        starts_.push_back(start);
        tops_.push_back(height_);
        height_ += facts->height;
        start += chunk->size();
        facts_.push_back(std::move(facts));
    }
}

double RunLayout::top(std::size_t index) const {
    const auto c = static_cast<std::size_t>(std::upper_bound(starts_.begin(), starts_.end(), index) - starts_.begin()) - 1;
    return tops_[c] + facts_[c]->tops[index - starts_[c]];
}

std::size_t RunLayout::upTo(double y) const {
    const auto after = std::upper_bound(tops_.begin(), tops_.end(), y) - tops_.begin();
    if (after == 0) return 0;
    const auto c = static_cast<std::size_t>(after - 1);
    const auto& tops = facts_[c]->tops;
    return starts_[c] + static_cast<std::size_t>(std::upper_bound(tops.begin(), tops.end(), y - tops_[c]) - tops.begin());
}

}  // namespace korvel::app::ui
