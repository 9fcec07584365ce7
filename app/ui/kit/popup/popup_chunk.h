#pragma once
// `PopUpChunk`: a stretch of a pop-up list's entries, shared by every run that shows it and
// never changed. It holds its entries, or it is derived from another chunk, its base: the
// base's entries, each made anew by the derivation the first time the chunk is reached
// (a row in view, a pick, a screen reader's read, a splice). What a list reads of the
// whole run (heights, the first item that can be picked, titles for type-select and
// width) a derived chunk answers from its base without being made, so a section of ten
// thousand items shown under several headings costs the entries of one, and of each
// other only the rows reached. Entries are made on the thread that first reaches them.

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "app/ui/kit/popup/popup_entry.h"

namespace korvel::app::ui {

class PopUpChunk {
public:
    // How a derived chunk's entries are made of its base's. `make` keeps each entry's
    // kind, title, icon, tick, side list and shortcut, and gives every item `enabled`: what
    // is read of the base stands for the derived chunk on that promise.
    struct Derivation {
        bool enabled = true;
        std::function<PopUpEntry(const PopUpEntry&)> make;
    };

    explicit PopUpChunk(std::vector<PopUpEntry> entries);
    PopUpChunk(std::shared_ptr<const PopUpChunk> base, std::shared_ptr<const Derivation> derivation);

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    // The entries, made now when the chunk is derived and not reached before.
    const std::vector<PopUpEntry>& entries() const;
    const PopUpEntry& operator[](std::size_t i) const { return entries()[i]; }
    std::vector<PopUpEntry>::const_iterator begin() const { return entries().begin(); }
    std::vector<PopUpEntry>::const_iterator end() const { return entries().end(); }

    // The chunk a derived one is made from, else none; and how.
    const std::shared_ptr<const PopUpChunk>& base() const { return base_; }
    const std::shared_ptr<const Derivation>& derivation() const { return derivation_; }
    bool made() const { return made_.load(std::memory_order_acquire); }
    // The chunk whose entries stand for `chunk`'s titles, kinds and heights: itself, or
    // the first base it is derived from, which holds its entries.
    static const std::shared_ptr<const PopUpChunk>& shape(const std::shared_ptr<const PopUpChunk>& chunk) {
        return chunk->base_ ? shape(chunk->base_) : chunk;
    }
    // Whether its items can be picked, as declared of a derived chunk; none when made.
    std::optional<bool> declaredEnabled() const {
        return derivation_ ? std::optional<bool>(derivation_->enabled) : std::nullopt;
    }
    // Whether entry `at` is an item that can be picked, found without making the chunk.
    bool pickable(std::size_t at) const;

    // How many entries derived chunks have made in this process: what tests count.
    static std::size_t derivedEntriesMade() { return derivedMade_.load(std::memory_order_relaxed); }

private:
    std::shared_ptr<const PopUpChunk> base_;
    std::shared_ptr<const Derivation> derivation_;
    std::size_t size_ = 0;
    mutable std::once_flag making_;
    mutable std::atomic<bool> made_{false};
    mutable std::vector<PopUpEntry> entries_;  // written once, under `making_`
    static std::atomic<std::size_t> derivedMade_;
};

}  // namespace korvel::app::ui
