#pragma once
// `PopUpEntries`: a pop-up list's entries as a run of shared, unchanging chunks. A list of
// thousands kept by its owner from one opening to the next is shown by sharing its chunks,
// not by copying its entries; `spliced` makes the same run with a stretch of entries in
// place of another, sharing every chunk the stretch does not reach, so that one row
// changed, added or removed costs one chunk (and the places of those after it). A vector
// of entries converts to a run of one chunk. `derived` shows a kept run under another
// derivation (a section of the same rows that acts otherwise), each chunk made when first
// reached. Entries are found by place through the chunks' first places. Read on any
// thread; a run is a value.

#include <cstddef>
#include <iterator>
#include <memory>
#include <utility>
#include <vector>

#include "app/ui/kit/popup/popup_chunk.h"
#include "app/ui/kit/popup/popup_entry.h"

namespace korvel::app::ui {

class PopUpEntries {
public:
    using Chunk = std::shared_ptr<const PopUpChunk>;
    // Stretches made again are cut into chunks of at most this many entries.
    static constexpr std::size_t kChunk = 256;

    class const_iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = PopUpEntry;
        using difference_type = std::ptrdiff_t;
        using pointer = const PopUpEntry*;
        using reference = const PopUpEntry&;
        const_iterator() = default;
        reference operator*() const { return (*of_->chunks_[chunk_])[at_]; }
        pointer operator->() const { return &**this; }
        const_iterator& operator++() {
            if (++at_ == of_->chunks_[chunk_]->size()) {
                ++chunk_;
                at_ = 0;
            }
            return *this;
        }
        const_iterator operator++(int) {
            const_iterator was = *this;
            ++*this;
            return was;
        }
        friend bool operator==(const const_iterator& a, const const_iterator& b) {
            return a.chunk_ == b.chunk_ && a.at_ == b.at_;
        }

    private:
        friend class PopUpEntries;
        const_iterator(const PopUpEntries* of, std::size_t chunk, std::size_t at) : of_(of), chunk_(chunk), at_(at) {}
        const PopUpEntries* of_ = nullptr;
        std::size_t chunk_ = 0, at_ = 0;
    };
    using value_type = PopUpEntry;
    using iterator = const_iterator;

    PopUpEntries() = default;
    PopUpEntries(std::vector<PopUpEntry> entries);  // NOLINT: a vector of entries is a run of one chunk
    explicit PopUpEntries(std::vector<Chunk> chunks);
    // A long vector of entries cut into chunks, for a run kept and changed a row at a time.
    static PopUpEntries chunked(std::vector<PopUpEntry> entries) { return PopUpEntries().spliced(0, 0, std::move(entries)); }
    // `base`'s chunks each derived by `derivation`, made when first reached; the chunks of
    // `kept` (a run derived so before) whose base is still in `base` are shared as they are.
    static PopUpEntries derived(const PopUpEntries& base, const std::shared_ptr<const PopUpChunk::Derivation>& derivation,
                                const PopUpEntries& kept);

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    // Entry `i`, its chunk made when it is derived and not reached before.
    const PopUpEntry& operator[](std::size_t i) const;
    // Whether entry `i` is an item that can be picked, its chunk not made for the answer.
    bool pickable(std::size_t i) const;
    // The chunk entry `i` lies in and its place there.
    std::pair<std::size_t, std::size_t> place(std::size_t i) const;
    const_iterator begin() const { return const_iterator(this, 0, 0); }
    const_iterator end() const { return const_iterator(this, chunks_.size(), 0); }
    const std::vector<Chunk>& chunks() const { return chunks_; }
    const std::vector<std::size_t>& starts() const { return starts_; }

    // Adds entries after the last: a run's chunks shared, a vector as a chunk of its own.
    void append(const PopUpEntries& more);
    void append(std::vector<PopUpEntry> more);
    void append(PopUpEntry entry);
    // The same run with `with` in place of the `count` entries from `from`; the chunks
    // wholly before or after that stretch are the same objects.
    PopUpEntries spliced(std::size_t from, std::size_t count, std::vector<PopUpEntry> with) const;
    // The same run with entry `i` replaced.
    PopUpEntries with(std::size_t i, PopUpEntry entry) const;

private:
    void add(Chunk chunk);
    std::vector<Chunk> chunks_;  // none empty
    std::vector<std::size_t> starts_;  // each chunk's first place
    std::size_t size_ = 0;
};

}  // namespace korvel::app::ui
