#pragma once
// `PresetList`: the daemon's presets in its order, as the application holds them: each row a
// shared, unchanging preset, so that a list made from another keeps the very objects of the
// presets that did not change (views keep their rows, sorts and search indexes their
// entries), and copying a list copies pointers. An index finds a preset by id without a
// walk. `keepRows` makes a freshly read list share the rows of the one before it and says
// what changed, so that whoever takes it up works in proportion to that. Lists are values:
// any thread may read one, and one made on one thread may be handed to another.

#include <cstddef>
#include <iosfwd>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/wire/preset.h"

namespace korvel::app {

using PresetRow = std::shared_ptr<const Preset>;

// What a list changed of the one it was compared with, by id.
struct PresetListChange {
    std::vector<std::string> changed;  // listed in both, with other content
    std::vector<std::string> added;
    std::vector<std::string> removed;
    bool reordered = false;  // the presets listed in both stand in another order
    bool empty() const { return changed.empty() && added.empty() && removed.empty() && !reordered; }
    static PresetListChange ofChanged(std::string id) { return {{std::move(id)}, {}, {}, false}; }
    static PresetListChange ofAdded(std::string id) { return {{}, {std::move(id)}, {}, false}; }
    static PresetListChange ofRemoved(std::string id) { return {{}, {}, {std::move(id)}, false}; }
    bool operator==(const PresetListChange&) const = default;
};

class PresetList {
public:
    class const_iterator {
    public:
        using iterator_category = std::random_access_iterator_tag;
        using value_type = Preset;
        using difference_type = std::ptrdiff_t;
        using pointer = const Preset*;
        using reference = const Preset&;
        const_iterator() = default;
        explicit const_iterator(std::vector<PresetRow>::const_iterator at) : at_(at) {}
        reference operator*() const { return **at_; }
        pointer operator->() const { return at_->get(); }
        reference operator[](difference_type n) const { return *at_[n]; }
        const_iterator& operator++() { return ++at_, *this; }
        const_iterator operator++(int) { return const_iterator(at_++); }
        const_iterator& operator--() { return --at_, *this; }
        const_iterator operator--(int) { return const_iterator(at_--); }
        const_iterator& operator+=(difference_type n) { return at_ += n, *this; }
        const_iterator& operator-=(difference_type n) { return at_ -= n, *this; }
        friend const_iterator operator+(const_iterator i, difference_type n) { return i += n; }
        friend const_iterator operator+(difference_type n, const_iterator i) { return i += n; }
        friend const_iterator operator-(const_iterator i, difference_type n) { return i -= n; }
        friend difference_type operator-(const const_iterator& a, const const_iterator& b) { return a.at_ - b.at_; }
        friend auto operator<=>(const const_iterator&, const const_iterator&) = default;
        friend bool operator==(const const_iterator&, const const_iterator&) = default;

    private:
        std::vector<PresetRow>::const_iterator at_;
    };
    using value_type = Preset;
    using iterator = const_iterator;

    PresetList();
    // The one empty list, for a reader with no store to read.
    static const PresetList& none();
    // Every preset in a row of its own.
    PresetList(std::vector<Preset> presets);  // NOLINT: a list of presets is a preset list
    explicit PresetList(std::vector<PresetRow> rows);

    const_iterator begin() const { return const_iterator(rows_->begin()); }
    const_iterator end() const { return const_iterator(rows_->end()); }
    std::size_t size() const { return rows_->size(); }
    bool empty() const { return rows_->empty(); }
    const Preset& operator[](std::size_t i) const { return *(*rows_)[i]; }
    const Preset& at(std::size_t i) const { return *rows_->at(i); }
    const Preset& front() const { return *rows_->front(); }
    const Preset& back() const { return *rows_->back(); }
    const std::vector<PresetRow>& rows() const { return *rows_; }
    const PresetRow& row(std::size_t i) const { return (*rows_)[i]; }

    // The first preset of this id, and its place; none when it is not listed.
    const Preset* find(const std::string& id) const;
    std::optional<std::size_t> indexOf(const std::string& id) const;
    bool contains(const std::string& id) const { return indexOf(id).has_value(); }

    // A copy of every preset (for code that wants them apart from the list).
    std::vector<Preset> toVector() const;
    operator std::vector<Preset>() const { return toVector(); }  // NOLINT: read as the plain list it is

    // The same list with `row` in place `i`, `row` after the last, or without every preset
    // of `id`. The other rows stay the same objects.
    PresetList replaced(std::size_t i, PresetRow row) const;
    PresetList appended(PresetRow row) const;
    PresetList without(const std::string& id) const;

    // Whether both share their rows' storage (one was copied from the other, unchanged).
    bool sameRows(const PresetList& other) const { return rows_ == other.rows_; }
    // The place of the one row this list has in place of `base`'s, when it was made from
    // `base` by `replaced` with a preset of the same id; none otherwise.
    std::optional<std::size_t> replacedFrom(const PresetList& base) const;

    // Element-wise preset equality; a row shared by both is not looked into.
    bool operator==(const PresetList& other) const;
    friend bool operator==(const PresetList& a, const std::vector<Preset>& b);

private:
    friend PresetListChange keepRows(const PresetList& base, PresetList& next);
    using Index = std::unordered_map<std::string, std::size_t>;  // id to its first place
    PresetList(std::shared_ptr<const std::vector<PresetRow>> rows, std::shared_ptr<const Index> index);
    static std::shared_ptr<const Index> indexOf(const std::vector<PresetRow>& rows);

    std::shared_ptr<const std::vector<PresetRow>> rows_;
    std::shared_ptr<const Index> index_;
    // The rows this list was made from by replacing the one at `fromAt_`; weak, so that
    // a line of lists made one from another holds no more than its newest.
    std::weak_ptr<const std::vector<PresetRow>> from_;
    std::size_t fromAt_ = 0;
};

// `next` made to share the rows of `base` for every preset whose content is the same, and
// what it changed of `base`. Costs a walk of both and a comparison of the presets whose rows
// differ; runs on any thread.
PresetListChange keepRows(const PresetList& base, PresetList& next);

// The plain list's lookups, on the list's own rows (see "app/wire/preset.h").
const Preset* playingPreset(const PresetList& list, const std::string& playingId);
const Preset* editedCopy(const PresetList& list, const Preset& of);

void PrintTo(const PresetList& list, std::ostream* out);

}  // namespace korvel::app
