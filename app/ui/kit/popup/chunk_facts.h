#pragma once
// `ChunkFacts`: what a list's layout and opening read of one chunk of its entries, found
// once for the chunk while it lives and shared by every list that shows it: each entry's
// top within the chunk and the chunk's height, the first and last items and the first
// ticked one (of all items, and of those that can be picked), and whether an item has an
// icon. A derived chunk has its base's facts, found without making it. A kept list of
// thousands opened again costs a look-up a chunk, not a walk of its entries. Main thread
// only.

#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

#include "app/ui/kit/popup/popup_entries.h"

namespace korvel::app::ui {

struct ChunkFacts {
    std::vector<double> tops;  // each entry's top, from the chunk's top
    double height = 0;
    std::optional<std::size_t> firstItem, lastItem, firstTickedItem;
    std::optional<std::size_t> firstEnabled, lastEnabled, firstTicked;
    bool icons = false;

    // Where the items that can be picked lie in a chunk, from its facts.
    struct Pickable {
        std::optional<std::size_t> first, last, ticked;
    };
    Pickable pickable(const PopUpChunk& chunk) const;

    // The facts of `chunk`, found now or kept from before (a derived chunk's of its base).
    static std::shared_ptr<const ChunkFacts> of(const PopUpEntries::Chunk& chunk);
    // The height of an entry's row in a list.
    static double heightOf(const PopUpEntry& entry);
};

// A run's chunks' facts and where each chunk starts, by place and by height: what a list
// view finds its rows by.
class RunLayout {
public:
    RunLayout() = default;
    explicit RunLayout(const PopUpEntries& entries, double top = 0);
    double height() const { return height_; }
    bool icons() const { return icons_; }
    // The entry's top.
    double top(std::size_t index) const;
    // How many entries have their top at `y` or above it.
    std::size_t upTo(double y) const;
    // The height of entry `index`'s row.
    double rowHeight(std::size_t index) const;
    // The first ticked item that can be picked, else the first that can be picked.
    std::optional<std::size_t> initial() const { return ticked_ ? ticked_ : enabled_; }
    bool ticked() const { return ticked_.has_value(); }
    // The first and last items that can be picked, and the one `step` such items from
    // `from` (kept to the first and last); from none, or from an entry that cannot be
    // picked, a step down finds the first and a step up the last. None without items.
    std::optional<std::size_t> firstPickable() const { return enabled_; }
    std::optional<std::size_t> lastPickable() const { return last_; }
    std::optional<std::size_t> stepped(std::optional<std::size_t> from, int step) const;

private:
    // The item that can be picked next after `from` (`ahead`) or before it, if any.
    std::optional<std::size_t> neighbour(std::size_t from, bool ahead) const;
    std::vector<PopUpEntries::Chunk> chunks_;
    std::vector<std::shared_ptr<const ChunkFacts>> facts_;
    std::vector<ChunkFacts::Pickable> pickable_;
    std::vector<std::size_t> starts_;
    std::vector<double> tops_;
    double height_ = 0;
    bool icons_ = false;
    std::optional<std::size_t> enabled_, last_, ticked_;
};

}  // namespace korvel::app::ui
