/*
 * Holds a chunk's entries, or makes a derived chunk's from its base on first access, once even
 * when several threads arrive together. Later reads see `made_` set and skip the once flag.
 */
#include "app/ui/kit/popup/popup_chunk.h"

#include <utility>

namespace korvel::app::ui {

std::atomic<std::size_t> PopUpChunk::derivedMade_{0};

PopUpChunk::PopUpChunk(std::vector<PopUpEntry> entries) : size_(entries.size()), entries_(std::move(entries)) {
    made_.store(true, std::memory_order_release);
}

// The size is read from the member `base_`, which is declared before `size_`, because the
// parameter has been moved from.
PopUpChunk::PopUpChunk(std::shared_ptr<const PopUpChunk> base, std::shared_ptr<const Derivation> derivation)
    : base_(std::move(base)), derivation_(std::move(derivation)), size_(base_->size()) {}

const std::vector<PopUpEntry>& PopUpChunk::entries() const {
    if (made_.load(std::memory_order_acquire)) return entries_;
    std::call_once(making_, [this] {
        std::vector<PopUpEntry> out;
        out.reserve(size_);
        for (const PopUpEntry& entry : base_->entries()) out.push_back(derivation_->make(entry));
        entries_ = std::move(out);
        derivedMade_.fetch_add(size_, std::memory_order_relaxed);
        // Set last, so a reader that sees the flag also sees the finished vector.
        made_.store(true, std::memory_order_release);
    });
    return entries_;
}

bool PopUpChunk::pickable(std::size_t at) const {
    if (base_ && !made()) return derivation_->enabled && shape(base_)->entries()[at].asItem();
    return entries()[at].enabledItem() != nullptr;
}

}  // namespace korvel::app::ui
