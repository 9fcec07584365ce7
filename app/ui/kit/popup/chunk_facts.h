#pragma once
// `ChunkFacts`: what a list's layout and opening read of one chunk of its entries, found
// once for the chunk while it lives and shared by every list that shows it: each entry's
// top within the chunk and the chunk's height, the first item that can be picked and the
// first of those that is ticked, and whether an item has an icon. A kept list of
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
    std::optional<std::size_t> firstEnabled, firstTicked;
    bool icons = false;

    // The facts of `chunk`, found now or kept from before.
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
    // The first ticked item that can be picked, else the first that can be picked.
    std::optional<std::size_t> initial() const { return ticked_ ? ticked_ : enabled_; }
    bool ticked() const { return ticked_.has_value(); }

private:
    std::vector<std::shared_ptr<const ChunkFacts>> facts_;
    std::vector<std::size_t> starts_;
    std::vector<double> tops_;
    double height_ = 0;
    bool icons_ = false;
    std::optional<std::size_t> enabled_, ticked_;
};

}  // namespace korvel::app::ui
