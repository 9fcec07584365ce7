#pragma once
// A list of presets shared between copies of the store, each preset shared on its own.
//
// Copying a `PresetList` copies a pointer; `edit()` gives the holder a list of its own
// (the presets' pointers copied, not the presets), and changing one preset of it copies
// that preset alone when another list still holds it. So a write that edits one preset
// of ten thousand copies one preset, and a preset that two lists hold at the same
// address is the same, unchanged preset: the texts kept per preset and the journal's
// diff compare addresses, not contents.
//
// Holders may live on different threads, as with `CopyOnWrite`: each holder is used by
// one thread at a time, a shared list or preset is never changed, and a change sees
// every read a holder gone before it did.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <utility>
#include <vector>

#include "zov/presets/named_preset.h"

namespace zov {

class PresetList {
    using Slot = std::shared_ptr<NamedPreset>;
    using Slots = std::vector<Slot>;

    // The preset of `slot` to change: its own, copied first when another list holds it.
    static NamedPreset& own(Slot& slot) {
        if (slot.use_count() > 1) {
            slot = std::make_shared<NamedPreset>(std::as_const(*slot));
            CLONES.fetch_add(1, std::memory_order_relaxed);
        } else {
            std::atomic_thread_fence(std::memory_order_acquire);
        }
        return *slot;
    }

    // Reads a list's presets; with `Owning`, each preset reached is made the list's own.
    template <class Base, bool Owning>
    class Iterator {
    public:
        using iterator_category = std::random_access_iterator_tag;
        using value_type = NamedPreset;
        using difference_type = std::ptrdiff_t;
        using reference = std::conditional_t<Owning, NamedPreset&, const NamedPreset&>;
        using pointer = std::remove_reference_t<reference>*;

        Iterator() = default;
        explicit Iterator(Base at) : at_(at) {}
        reference operator*() const {
            if constexpr (Owning)
                return own(*at_);
            else
                return **at_;
        }
        pointer operator->() const { return &**this; }
        reference operator[](difference_type n) const { return *(*this + n); }
        Iterator& operator++() { return ++at_, *this; }
        Iterator operator++(int) { return Iterator(at_++); }
        Iterator& operator--() { return --at_, *this; }
        Iterator operator--(int) { return Iterator(at_--); }
        Iterator& operator+=(difference_type n) { return at_ += n, *this; }
        Iterator& operator-=(difference_type n) { return at_ -= n, *this; }
        friend Iterator operator+(Iterator it, difference_type n) { return it += n; }
        friend Iterator operator+(difference_type n, Iterator it) { return it += n; }
        friend Iterator operator-(Iterator it, difference_type n) { return it -= n; }
        friend difference_type operator-(const Iterator& a, const Iterator& b) { return a.at_ - b.at_; }
        friend bool operator==(const Iterator& a, const Iterator& b) { return a.at_ == b.at_; }
        friend auto operator<=>(const Iterator& a, const Iterator& b) { return a.at_ <=> b.at_; }
        Base base() const { return at_; }

    private:
        Base at_{};
    };

public:
    using const_iterator = Iterator<Slots::const_iterator, false>;

    // A list of one holder's own, changed as a vector of presets is.
    class Items {
    public:
        using value_type = NamedPreset;
        using iterator = Iterator<Slots::iterator, true>;
        using const_iterator = PresetList::const_iterator;

        std::size_t size() const { return slots_.size(); }
        bool empty() const { return slots_.empty(); }
        const NamedPreset& operator[](std::size_t i) const { return *slots_[i]; }
        NamedPreset& operator[](std::size_t i) { return own(slots_[i]); }
        NamedPreset& front() { return own(slots_.front()); }
        NamedPreset& back() { return own(slots_.back()); }
        // Reaching a preset through these makes it this list's own.
        iterator begin() { return iterator(slots_.begin()); }
        iterator end() { return iterator(slots_.end()); }
        const_iterator begin() const { return const_iterator(slots_.begin()); }
        const_iterator end() const { return const_iterator(slots_.end()); }

        void reserve(std::size_t n) { slots_.reserve(n); }
        void clear() { slots_.clear(); }
        void push_back(NamedPreset preset) { slots_.push_back(std::make_shared<NamedPreset>(std::move(preset))); }
        void pop_back() { slots_.pop_back(); }
        void insert(iterator at, NamedPreset preset) {
            slots_.insert(at.base(), std::make_shared<NamedPreset>(std::move(preset)));
        }
        iterator erase(iterator at) { return iterator(slots_.erase(at.base())); }
        iterator erase(iterator from, iterator to) { return iterator(slots_.erase(from.base(), to.base())); }
        void resize(std::size_t n) {
            if (n < slots_.size()) slots_.resize(n);
            while (slots_.size() < n) push_back(NamedPreset{});
        }
        // Drops every preset `drop` is true of, reading each without taking it.
        template <class Drop>
        std::size_t erase_if(const Drop& drop) {
            return std::erase_if(slots_, [&](const Slot& slot) { return drop(std::as_const(*slot)); });
        }
        Items& operator=(std::vector<NamedPreset> presets) {
            slots_.clear();
            slots_.reserve(presets.size());
            for (NamedPreset& p : presets) push_back(std::move(p));
            return *this;
        }
        Items& operator=(std::initializer_list<NamedPreset> presets) { return *this = std::vector<NamedPreset>(presets); }

    private:
        friend class PresetList;
        Slots slots_;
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
    // The presets as a vector of their own (copies).
    std::vector<NamedPreset> copied() const { return {begin(), end()}; }

    // The list to change: this holder's own, its pointers copied first when another
    // holder shares it.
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
