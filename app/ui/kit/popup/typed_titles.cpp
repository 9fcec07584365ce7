#include "app/ui/kit/popup/typed_titles.h"

#include <algorithm>
#include <atomic>
#include <thread>
#include <unordered_map>
#include <utility>

namespace korvel::app::ui {

// A chunk's index, written once by whichever thread makes it and read only after `ready`.
struct TypedTitles::Made {
    std::atomic<bool> ready{false};
    std::vector<Keyed> index;

    // The titles of a chunk's items, with their places in it.
    static std::vector<Keyed> titles(const std::vector<PopUpEntry>& chunk) {
        std::vector<Keyed> out;
        for (std::size_t i = 0; i < chunk.size(); ++i)
            if (const PopUpItem* item = chunk[i].asItem()) out.push_back({item->title, static_cast<int>(i), item->enabled});
        return out;
    }
    void make(std::vector<Keyed> out) {
        for (Keyed& k : out) k.lowered = k.lowered.toLower();
        std::sort(out.begin(), out.end(), [](const Keyed& a, const Keyed& b) {
            const int order = QString::compare(a.lowered, b.lowered, Qt::CaseSensitive);
            return order != 0 ? order < 0 : a.at < b.at;
        });
        index = std::move(out);
        ready.store(true, std::memory_order_release);
    }
};

namespace {

struct Known {
    std::weak_ptr<const PopUpChunk> chunk;
    std::shared_ptr<TypedTitles::Made> made;
};
// The chunks' indexes, by chunk; at most some thousands, those of chunks gone dropped first.
std::unordered_map<const void*, Known>& known() {
    static std::unordered_map<const void*, Known> kept;
    return kept;
}

}  // namespace

TypedTitles::TypedTitles(const PopUpEntries& entries) {
    auto& kept = known();
    if (kept.size() > 4096) std::erase_if(kept, [](const auto& k) { return k.second.chunk.expired(); });
    if (kept.size() > 4096) kept.clear();
    // The titles of the chunks not indexed yet (shared texts: the chunks themselves, whose
    // actions hold the list's owner, stay on this thread) and the indexes to make of them.
    std::vector<std::pair<std::vector<Keyed>, std::shared_ptr<Made>>> fresh;
    std::size_t freshItems = 0, start = 0;
    parts_.reserve(entries.chunks().size());
    for (const PopUpEntries::Chunk& chunk : entries.chunks()) {
        const PopUpEntries::Chunk& shape = PopUpChunk::shape(chunk);
        auto found = kept.find(shape.get());
        if (found == kept.end() || found->second.chunk.lock() != shape) {
            auto made = std::make_shared<Made>();
            found = kept.insert_or_assign(shape.get(), Known{shape, made}).first;
            fresh.emplace_back(Made::titles(shape->entries()), std::move(made));
            freshItems += shape->size();
        }
        parts_.push_back({shape, start, found->second.made, chunk->declaredEnabled()});
        start += chunk->size();
    }
    if (freshItems <= kIndexedAside) {
        for (auto& [titles, made] : fresh) made->make(std::move(titles));
        return;
    }
    // The thread holds the titles and their indexes, so a list closed before they are
    // made waits for nothing.
    std::thread([fresh = std::move(fresh)]() mutable {
        for (auto& [titles, made] : fresh) made->make(std::move(titles));
    }).detach();
}

bool TypedTitles::indexed() const {
    return std::ranges::all_of(parts_, [](const Part& part) { return part.made->ready.load(std::memory_order_acquire); });
}

std::optional<int> TypedTitles::first(const QString& typed) const {
    const QString wanted = typed.toLower();
    for (const Part& part : parts_) {
        std::optional<int> found;
        if (part.made->ready.load(std::memory_order_acquire)) {
            // The titles that start with the run lie together from the first not before it.
            const auto& index = part.made->index;
            auto from = std::lower_bound(index.begin(), index.end(), wanted, [](const Keyed& k, const QString& w) {
                return QString::compare(k.lowered, w, Qt::CaseSensitive) < 0;
            });
            for (auto it = from; it != index.end() && it->lowered.startsWith(wanted); ++it)
                if (part.allEnabled.value_or(it->enabled) && (!found || it->at < *found)) found = it->at;
        } else if (part.allEnabled.value_or(true)) {
            const std::vector<PopUpEntry>& chunk = part.shape->entries();
            for (std::size_t i = 0; i < chunk.size() && !found; ++i) {
                const PopUpItem* item = chunk[i].asItem();
                if (item && part.allEnabled.value_or(item->enabled) && item->title.toLower().startsWith(wanted))
                    found = static_cast<int>(i);
            }
        }
        if (found) return static_cast<int>(part.start) + *found;
    }
    return std::nullopt;
}

}  // namespace korvel::app::ui
