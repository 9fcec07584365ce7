#pragma once
// A list of presets shared between copies of the store, each preset shared on its own.
//
// Copying a `PresetList` copies a pointer; `edit()` gives the holder a list of its own
// (the presets' pointers copied, not the presets), and changing one preset of it copies
// that preset alone when another list still holds it. So a write that edits one preset
// of ten thousand copies one preset, and a preset that two lists hold at the same
// address is the same, unchanged preset: the texts kept per preset compare
// addresses, not contents.
//
// Each list also knows, for the few lists it came from most recently, which of its
// places may differ from theirs (`changed_since`), as long as no preset was added,
// dropped or moved: so whoever kept texts or a diff for an earlier list looks at the
// one preset an edit changed and not at all ten thousand. Presets are found by id
// through an index that a list hands on to the lists copied from it, corrected by
// the few places changed since it was made, and made anew only once the list's shape
// changed. The presets' places are kept in runs shared the same way, so that copying a
// list of ten thousand copies a few hundred pointers.
//
// Holders may live on different threads, as with `CopyOnWrite`: each holder is used by
// one thread at a time, a shared list or preset is never changed, and a change sees
// every read a holder gone before it did.

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "zov/presets/named_preset.h"

namespace zov {

class PresetList {
    using Slot = std::shared_ptr<NamedPreset>;

    // A preset's place to change: its own, copied first when another list holds it.
    static NamedPreset& own(Slot& slot) {
        if (slot.use_count() > 1) {
            slot = std::make_shared<NamedPreset>(std::as_const(*slot));
            CLONES.fetch_add(1, std::memory_order_relaxed);
        } else {
            std::atomic_thread_fence(std::memory_order_acquire);
        }
        return *slot;
    }

    // The presets' places in runs of `kRun`, each run shared between lists as the
    // presets are: a list copied for a change copies the pointers to its runs, and the
    // run it changes a preset of.
    class Slots {
    public:
        static constexpr std::size_t kRun = 64;

        std::size_t size() const { return size_; }
        const Slot& operator[](std::size_t i) const { return (*runs_[i / kRun])[i % kRun]; }
        Slot& own(std::size_t i) { return own_run(i / kRun)[i % kRun]; }
        void push_back(Slot slot) {
            if (size_ % kRun == 0) {
                runs_.push_back(std::make_shared<Run>());
                runs_.back()->reserve(kRun);
            }
            own_run(runs_.size() - 1).push_back(std::move(slot));
            ++size_;
        }
        void reserve(std::size_t n) { runs_.reserve((n + kRun - 1) / kRun); }
        // Every place in order, and back: for the changes that move places.
        std::vector<Slot> flat() const {
            std::vector<Slot> slots;
            slots.reserve(size_);
            for (const auto& run : runs_) slots.insert(slots.end(), run->begin(), run->end());
            return slots;
        }
        void assign(std::vector<Slot> slots) {
            runs_.clear();
            size_ = 0;
            reserve(slots.size());
            for (Slot& slot : slots) push_back(std::move(slot));
        }

    private:
        using Run = std::vector<Slot>;
        Run& own_run(std::size_t r) {
            std::shared_ptr<Run>& run = runs_[r];
            if (run.use_count() > 1) {
                auto copy = std::make_shared<Run>();
                copy->reserve(kRun);
                *copy = *run;
                run = std::move(copy);
            } else {
                std::atomic_thread_fence(std::memory_order_acquire);
            }
            return *run;
        }

        std::vector<std::shared_ptr<Run>> runs_;
        std::size_t size_ = 0;
    };

    // Reads a list's presets; with `Owning`, each preset reached is made the list's own.
    template <class Holder, bool Owning>
    class Iterator {
    public:
        using iterator_category = std::random_access_iterator_tag;
        using value_type = NamedPreset;
        using difference_type = std::ptrdiff_t;
        using reference = std::conditional_t<Owning, NamedPreset&, const NamedPreset&>;
        using pointer = std::remove_reference_t<reference>*;

        Iterator() = default;
        Iterator(Holder* slots, std::size_t at) : slots_(slots), at_(at) {}
        reference operator*() const {
            if constexpr (Owning)
                return PresetList::own(slots_->own(at_));
            else
                return *(*slots_)[at_];
        }
        pointer operator->() const { return &**this; }
        reference operator[](difference_type n) const { return *(*this + n); }
        Iterator& operator++() { return ++at_, *this; }
        Iterator operator++(int) { return Iterator(slots_, at_++); }
        Iterator& operator--() { return --at_, *this; }
        Iterator operator--(int) { return Iterator(slots_, at_--); }
        Iterator& operator+=(difference_type n) { return at_ += static_cast<std::size_t>(n), *this; }
        Iterator& operator-=(difference_type n) { return at_ -= static_cast<std::size_t>(n), *this; }
        friend Iterator operator+(Iterator it, difference_type n) { return it += n; }
        friend Iterator operator+(difference_type n, Iterator it) { return it += n; }
        friend Iterator operator-(Iterator it, difference_type n) { return it -= n; }
        friend difference_type operator-(const Iterator& a, const Iterator& b) {
            return static_cast<difference_type>(a.at_) - static_cast<difference_type>(b.at_);
        }
        friend bool operator==(const Iterator& a, const Iterator& b) { return a.at_ == b.at_; }
        friend auto operator<=>(const Iterator& a, const Iterator& b) { return a.at_ <=> b.at_; }
        std::size_t place() const { return at_; }

    private:
        Holder* slots_ = nullptr;
        std::size_t at_ = 0;
    };

public:
    using const_iterator = Iterator<const Slots, false>;

    // A list of one holder's own, changed as a vector of presets is.
    class Items {
    public:
        using value_type = NamedPreset;
        using iterator = Iterator<Slots, true>;
        using const_iterator = PresetList::const_iterator;

        Items() = default;
        // A copy differs from `from` nowhere yet, nor from the lists `from` came from
        // anywhere but where `from` did.
        Items(const Items& from) : slots_(from.slots_) {
            origins_.push_back(Origin{from.stamp_, {}});
            for (const Origin& origin : from.origins_) {
                if (origins_.size() == kOrigins) break;
                origins_.push_back(origin);
            }
            std::lock_guard guard(from.index_lock_);
            index_ = from.index_;
            index_touched_ = from.index_touched_;
        }
        Items& operator=(const Items&) = delete;

        std::size_t size() const { return slots_.size(); }
        bool empty() const { return slots_.size() == 0; }
        const NamedPreset& operator[](std::size_t i) const { return *slots_[i]; }
        NamedPreset& operator[](std::size_t i) { return touched(i); }
        NamedPreset& front() { return touched(0); }
        NamedPreset& back() { return touched(size() - 1); }
        // Reaching a preset through these makes it this list's own, at a place no
        // record keeps: the list counts as changed throughout.
        iterator begin() { return reshaped(), iterator(&slots_, 0); }
        iterator end() { return reshaped(), iterator(&slots_, size()); }
        const_iterator begin() const { return const_iterator(&slots_, 0); }
        const_iterator end() const { return const_iterator(&slots_, size()); }

        // The presets at `places`, each made this list's own and its change noted here, on
        // the calling thread: threads may then change them side by side. (Reaching them
        // through `operator[]` notes and owns as it goes, which two threads may not do at
        // once: neighbouring places share a run.)
        std::vector<NamedPreset*> to_change(const std::vector<std::size_t>& places) {
            std::vector<NamedPreset*> presets;
            presets.reserve(places.size());
            for (std::size_t i : places) presets.push_back(&touched(i));
            return presets;
        }
        // The same for every place.
        std::vector<NamedPreset*> to_change_all() {
            std::vector<NamedPreset*> presets;
            presets.reserve(size());
            for (std::size_t i = 0; i < size(); ++i) presets.push_back(&touched(i));
            return presets;
        }

        void reserve(std::size_t n) { slots_.reserve(n); }
        void clear() { reshaped(), slots_.assign({}); }
        void push_back(NamedPreset preset) {
            reshaped();
            slots_.push_back(std::make_shared<NamedPreset>(std::move(preset)));
        }
        void pop_back() { resize(size() - 1); }
        // At a place reached through either kind of iterator.
        template <class At>
        void insert(At at, NamedPreset preset) {
            std::vector<Slot> slots = reshaped_slots();
            slots.insert(slots.begin() + static_cast<std::ptrdiff_t>(at.place()),
                         std::make_shared<NamedPreset>(std::move(preset)));
            slots_.assign(std::move(slots));
        }
        template <class At>
        iterator erase(At at) {
            return erase(at, at + 1);
        }
        template <class At>
        iterator erase(At from, At to) {
            std::vector<Slot> slots = reshaped_slots();
            slots.erase(slots.begin() + static_cast<std::ptrdiff_t>(from.place()),
                        slots.begin() + static_cast<std::ptrdiff_t>(to.place()));
            slots_.assign(std::move(slots));
            return iterator(&slots_, from.place());
        }
        void resize(std::size_t n) {
            if (n < size()) {
                std::vector<Slot> slots = reshaped_slots();
                slots.resize(n);
                slots_.assign(std::move(slots));
            }
            while (size() < n) push_back(NamedPreset{});
        }
        // Drops every preset `drop` is true of, reading each without taking it.
        template <class Drop>
        std::size_t erase_if(const Drop& drop) {
            std::vector<Slot> slots = slots_.flat();
            const std::size_t dropped =
                std::erase_if(slots, [&](const Slot& slot) { return drop(std::as_const(*slot)); });
            if (dropped != 0) {
                reshaped();
                slots_.assign(std::move(slots));
            }
            return dropped;
        }
        Items& operator=(std::vector<NamedPreset> presets) {
            reshaped();
            std::vector<Slot> slots;
            slots.reserve(presets.size());
            for (NamedPreset& p : presets) slots.push_back(std::make_shared<NamedPreset>(std::move(p)));
            slots_.assign(std::move(slots));
            return *this;
        }
        Items& operator=(std::initializer_list<NamedPreset> presets) { return *this = std::vector<NamedPreset>(presets); }

    private:
        friend class PresetList;
        // The lists kept track of, the nearest first, and the places changed after each.
        static constexpr std::size_t kOrigins = 6;
        // Past this many places changed, a list is read whole instead.
        static constexpr std::size_t kMostTouched = 64;

        // A list of the same shape as this one held at `stamp`, differing from this at
        // `touched` (each place once) and nowhere else.
        struct Origin {
            std::uint64_t stamp = 0;
            std::vector<std::size_t> touched;
        };
        // Where presets' ids were, in a list of this shape: the first place of each.
        using Index = std::unordered_map<std::string, std::size_t>;

        static std::uint64_t fresh_stamp() { return STAMPS.fetch_add(1, std::memory_order_relaxed) + 1; }
        static bool note(std::vector<std::size_t>& places, std::size_t i) {
            if (std::find(places.begin(), places.end(), i) != places.end()) return true;
            if (places.size() == kMostTouched) return false;
            places.push_back(i);
            return true;
        }

        // The preset at `i` to change, the change noted.
        NamedPreset& touched(std::size_t i) {
            for (std::size_t k = 0; k < origins_.size(); ++k)
                if (!note(origins_[k].touched, i)) {
                    origins_.resize(k);
                    break;
                }
            {
                std::lock_guard guard(index_lock_);
                if (index_ && !note(index_touched_, i)) index_.reset();
            }
            return own(slots_.own(i));
        }
        void reshaped() {
            origins_.clear();
            stamp_ = fresh_stamp();
            std::lock_guard guard(index_lock_);
            index_.reset();
        }
        std::vector<Slot> reshaped_slots() {
            reshaped();
            return slots_.flat();
        }
        // The places where this list may differ from the one held at `stamp`, if known.
        const std::vector<std::size_t>* touched_since(std::uint64_t stamp) const {
            static const std::vector<std::size_t> kNone;
            if (stamp == stamp_) return &kNone;
            for (const Origin& origin : origins_)
                if (origin.stamp == stamp) return &origin.touched;
            return nullptr;
        }

        // The first place of the preset `id`, or `size()`.
        std::size_t find(std::string_view id) const {
            std::shared_ptr<const Index> index;
            std::vector<std::size_t> changed;  // places whose ids may differ from the index's
            {
                std::lock_guard guard(index_lock_);
                if (!index_) {
                    auto made = std::make_shared<Index>();
                    made->reserve(size());
                    for (std::size_t i = 0; i < size(); ++i) made->emplace(slots_[i]->id, i);
                    index_ = std::move(made);
                    index_touched_.clear();
                }
                index = index_;
                changed = index_touched_;
            }
            std::size_t best = size();
            if (const auto hit = index->find(std::string(id)); hit != index->end()) {
                if (slots_[hit->second]->id != id) {
                    // Its first place was changed: another place may hold it still.
                    for (std::size_t i = 0; i < size(); ++i)
                        if (slots_[i]->id == id) return i;
                    return size();
                }
                best = hit->second;
            }
            for (std::size_t i : changed)
                if (i < best && slots_[i]->id == id) best = i;
            return best;
        }

        Slots slots_;
        std::uint64_t stamp_ = fresh_stamp();
        std::vector<Origin> origins_;
        mutable std::mutex index_lock_;
        mutable std::shared_ptr<const Index> index_;      // guarded by index_lock_
        mutable std::vector<std::size_t> index_touched_;  // guarded by index_lock_; changed since
        static inline std::atomic<std::uint64_t> STAMPS{0};
    };

    PresetList() : items_(std::make_shared<Items>()) {}
    PresetList(std::vector<NamedPreset> presets) : PresetList() {  // NOLINT: a value takes its place
        *items_ = std::move(presets);
    }
    PresetList& operator=(std::vector<NamedPreset> presets) {
        auto items = std::make_shared<Items>();
        *items = std::move(presets);
        items_ = std::move(items);
        return *this;
    }

    // Reads never make a preset a holder's own: they go through the shared list as const.
    std::size_t size() const { return items().size(); }
    bool empty() const { return items().empty(); }
    const NamedPreset& operator[](std::size_t i) const { return items()[i]; }
    const NamedPreset& front() const { return items()[0]; }
    const NamedPreset& back() const { return items()[size() - 1]; }
    const_iterator begin() const { return items().begin(); }
    const_iterator end() const { return items().end(); }
    // The first place of the preset `id`, or `size()`; and the preset there, or null.
    std::size_t place_of(std::string_view id) const { return items().find(id); }
    const NamedPreset* find(std::string_view id) const {
        const std::size_t at = place_of(id);
        return at == size() ? nullptr : &items()[at];
    }
    // The places where this list may hold another preset than `earlier` does (each
    // once, in order), when this list came from `earlier` by changes in place only, a
    // few lists ago; else none.
    std::optional<std::vector<std::size_t>> changed_since(const PresetList& earlier) const {
        const std::vector<std::size_t>* touched = items().touched_since(earlier.items().stamp_);
        if (touched == nullptr || earlier.size() != size()) return std::nullopt;
        std::vector<std::size_t> places = *touched;
        std::sort(places.begin(), places.end());
        return places;
    }
    // The presets as a vector of their own (copies).
    std::vector<NamedPreset> copied() const { return {begin(), end()}; }

    // The list to change: this holder's own, its runs' pointers copied first when
    // another holder shares it.
    Items& edit() {
        if (items_.use_count() > 1) {
            items_ = std::make_shared<Items>(items());
            LIST_CLONES.fetch_add(1, std::memory_order_relaxed);
        } else {
            std::atomic_thread_fence(std::memory_order_acquire);
        }
        return *items_;
    }

    // True when both hold the very same list.
    bool shares_with(const PresetList& other) const { return items_ == other.items_; }
    // True when the preset at `i` and the one at `j` of `other` are the same preset held
    // by both, which neither may have changed.
    bool same_at(std::size_t i, const PresetList& other, std::size_t j) const {
        return items_->slots_[i] == other.items_->slots_[j];
    }

    // How many presets and lists were copied for a change, since the start.
    static std::uint64_t clones() { return CLONES.load(std::memory_order_relaxed); }
    static std::uint64_t list_clones() { return LIST_CLONES.load(std::memory_order_relaxed); }

    friend bool operator==(const PresetList& a, const PresetList& b) {
        if (a.shares_with(b)) return true;
        if (a.size() != b.size()) return false;
        for (std::size_t i = 0; i < a.size(); ++i)
            if (!a.same_at(i, b, i) && !(a[i] == b[i])) return false;
        return true;
    }

private:
    const Items& items() const { return *items_; }

    std::shared_ptr<Items> items_;
    static inline std::atomic<std::uint64_t> CLONES{0};
    static inline std::atomic<std::uint64_t> LIST_CLONES{0};
};

}  // namespace zov
