/*
 * Keeps a long list as a run of shared chunks with the index each one starts at, so copies and
 * edits share the chunks they do not touch. Chunks enter through `add`, which keeps the starts and
 * the total size in step. Look-ups turn an index in the run into a chunk and a place within it. A
 * splice leaves this run alone and returns a new one with only the chunks around the change
 * remade, and a derived run takes over chunks of an earlier one where base and derivation match.
 */
#include "app/ui/kit/popup/popup_entries.h"

#include <algorithm>
#include <iterator>
#include <unordered_map>

namespace korvel::app::ui {

PopUpEntries::PopUpEntries(std::vector<PopUpEntry> entries) {
    if (!entries.empty()) add(std::make_shared<const PopUpChunk>(std::move(entries)));
}

PopUpEntries::PopUpEntries(std::vector<Chunk> chunks) {
    chunks_.reserve(chunks.size());
    starts_.reserve(chunks.size());
    for (Chunk& chunk : chunks) add(std::move(chunk));
}

void PopUpEntries::add(Chunk chunk) {
    // Leaving out empty chunks makes each start greater than the one before, which the binary
    // search relies on. Chunks of 3 and 5 entries give starts 0 and 3 and a size of 8.
    if (!chunk || chunk->empty()) return;
    starts_.push_back(size_);
    size_ += chunk->size();
    chunks_.push_back(std::move(chunk));
}

// `i` must be below the run's size. With starts 0 and 3, index 4 is place 1 of chunk 1.
std::pair<std::size_t, std::size_t> PopUpEntries::place(std::size_t i) const {
    if (chunks_.size() == 1) return {0, i};
    const auto after = std::upper_bound(starts_.begin(), starts_.end(), i);
    const auto chunk = static_cast<std::size_t>(after - starts_.begin()) - 1;
    return {chunk, i - starts_[chunk]};
}

const PopUpEntry& PopUpEntries::operator[](std::size_t i) const {
    const auto [chunk, at] = place(i);
    return (*chunks_[chunk])[at];
}

bool PopUpEntries::pickable(std::size_t i) const {
    if (i >= size_) return false;
    const auto [chunk, at] = place(i);
    return chunks_[chunk]->pickable(at);
}

void PopUpEntries::append(const PopUpEntries& more) {
    for (const Chunk& chunk : more.chunks_) add(chunk);
}

void PopUpEntries::append(std::vector<PopUpEntry> more) {
    if (!more.empty()) add(std::make_shared<const PopUpChunk>(std::move(more)));
}

void PopUpEntries::append(PopUpEntry entry) {
    std::vector<PopUpEntry> one;
    one.push_back(std::move(entry));
    append(std::move(one));
}

PopUpEntries PopUpEntries::spliced(std::size_t from, std::size_t count, std::vector<PopUpEntry> with) const {
    from = std::min(from, size_);
    // `from` is clamped first so that this subtraction cannot wrap. In a run of 10, replacing 5
    // from 8 replaces 2, and any `from` past 10 inserts at the end.
    count = std::min(count, size_ - from);
    // Nothing replaced by nothing (a list published again as it was) keeps every chunk.
    if (count == 0 && with.empty()) return *this;
    // The chunks the stretch reaches (an insertion reaches the chunk it falls in, or the
    // last one at the end), made again with what they keep on either side of it.
    std::size_t first = chunks_.size(), last = chunks_.size();
    for (std::size_t c = 0; c < chunks_.size(); ++c) {
        const std::size_t start = starts_[c], stop = start + chunks_[c]->size();
        // A replacement reaches the chunks that overlap the stretch. An insertion on a border
        // touches two, and the break below keeps the first: with chunks of 3 and 5, inserting at 3
        // remakes only the chunk of 3.
        const bool reached = count > 0 ? start < from + count && from < stop : from >= start && from <= stop;
        if (!reached) continue;
        if (first == chunks_.size()) first = c;
        last = c + 1;
        if (count == 0) break;
    }
    std::vector<PopUpEntry> remade;
    std::vector<Chunk> out;
    out.reserve(chunks_.size() + with.size() / kChunk + 2);
    // Only a run without chunks reaches nothing, since `from` lies within the size; the new
    // entries then make up the whole result.
    if (first == chunks_.size()) {
        first = last = chunks_.size();
    } else {
        // Both may be the same chunk. With chunks of 3 and 5, replacing 2 entries from 2 by one
        // keeps 2 of the head and 4 of the tail, 7 in all. Reading the entries makes a derived
        // chunk, and the remade pieces are plain chunks.
        const std::vector<PopUpEntry>& head = chunks_[first]->entries();
        const std::vector<PopUpEntry>& tail = chunks_[last - 1]->entries();
        const std::size_t headStart = starts_[first], tailStart = starts_[last - 1];
        remade.reserve((from - headStart) + with.size() + (tailStart + tail.size() - from - count));
        remade.insert(remade.end(), head.begin(), head.begin() + static_cast<std::ptrdiff_t>(from - headStart));
        std::move(with.begin(), with.end(), std::back_inserter(remade));
        remade.insert(remade.end(), tail.begin() + static_cast<std::ptrdiff_t>(from + count - tailStart), tail.end());
    }
    if (first == chunks_.size()) std::move(with.begin(), with.end(), std::back_inserter(remade));
    // A short stretch takes in the chunk after it, so that changes one at a time do not
    // leave a run of tiny chunks behind; a long one is cut into pieces of like size.
    if (!remade.empty() && remade.size() < kChunk / 4 && last < chunks_.size()) {
        const std::vector<PopUpEntry>& after = chunks_[last]->entries();
        remade.insert(remade.end(), after.begin(), after.end());
        ++last;
    }
    out.insert(out.end(), chunks_.begin(), chunks_.begin() + static_cast<std::ptrdiff_t>(first));
    // Rounded up, so no piece exceeds `kChunk`, and nothing remade means no pieces and no division
    // by 0 below. Ten entries in three pieces would be cut at 3, 6 and 10.
    const std::size_t pieces = (remade.size() + kChunk - 1) / kChunk;
    for (std::size_t piece = 0, at = 0; piece < pieces; ++piece) {
        const std::size_t stop = (remade.size() * (piece + 1)) / pieces;
        out.push_back(std::make_shared<const PopUpChunk>(
            std::vector<PopUpEntry>(std::make_move_iterator(remade.begin() + static_cast<std::ptrdiff_t>(at)),
                                    std::make_move_iterator(remade.begin() + static_cast<std::ptrdiff_t>(stop)))));
        at = stop;
    }
    out.insert(out.end(), chunks_.begin() + static_cast<std::ptrdiff_t>(last), chunks_.end());
    return PopUpEntries(std::move(out));
}

PopUpEntries PopUpEntries::derived(const PopUpEntries& base,
                                   const std::shared_ptr<const PopUpChunk::Derivation>& derivation, const PopUpEntries& kept) {
    // Keyed by the base chunk's address; `kept` holds the chunks, and they their bases, throughout
    // the call. Derivations are compared as pointers, so passing a new object with the same
    // content reuses nothing.
    std::unordered_map<const PopUpChunk*, const Chunk*> before;
    before.reserve(kept.chunks_.size());
    for (const Chunk& chunk : kept.chunks_)
        if (chunk->derivation() == derivation) before.emplace(chunk->base().get(), &chunk);
    std::vector<Chunk> out;
    out.reserve(base.chunks_.size());
    for (const Chunk& chunk : base.chunks_) {
        const auto found = before.find(chunk.get());
        // A chunk taken over keeps the entries it has already made.
        out.push_back(found != before.end() ? *found->second : std::make_shared<const PopUpChunk>(chunk, derivation));
    }
    return PopUpEntries(std::move(out));
}

PopUpEntries PopUpEntries::with(std::size_t i, PopUpEntry entry) const {
    std::vector<PopUpEntry> one;
    one.push_back(std::move(entry));
    // An `i` at or past the end adds the entry there, as the splice clamps its range.
    return spliced(i, 1, std::move(one));
}

}  // namespace korvel::app::ui
