#pragma once
// `TypedTitles`: what type-select looks a typed run up in: for each chunk of a shown
// list's entries, the titles of its items that can be picked, in lower case and in
// order, each with its place in the chunk. `first(typed)` is the first such entry (in the
// list's order) whose title in lower case starts with the run in lower case. A chunk's
// index is kept while the chunk lives, so that a kept list opened again copies no title;
// the chunks not indexed yet are indexed at once when they are few, else on a thread of
// their own, and until then a key is looked for through their titles as they are, with
// the same result. A derived chunk is looked up in its base's index, which it shares
// with every other chunk derived from that base, and is not made for it. Made and asked
// on the main thread.

#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

#include <QString>

#include "app/ui/kit/popup/popup_entries.h"

namespace korvel::app::ui {

class TypedTitles {
public:
    // When the chunks not indexed yet hold more items than this, they are indexed off the
    // calling thread.
    static constexpr std::size_t kIndexedAside = 2000;

    TypedTitles() = default;
    explicit TypedTitles(const PopUpEntries& entries);

    std::optional<int> first(const QString& typed) const;
    // Whether lookups go through the index yet (rather than the titles one by one).
    bool indexed() const;

    // One item's title in lower case, the place of its entry in its chunk and whether it
    // can be picked there, ordered by title, then place.
    struct Keyed {
        QString lowered;
        int at = 0;
        bool enabled = true;
    };
    struct Made;

private:
    struct Part {
        PopUpEntries::Chunk shape;  // the chunk whose titles these are (a derived one's base)
        std::size_t start = 0;
        std::shared_ptr<const Made> made;
        std::optional<bool> allEnabled;  // a derived chunk's items, every one pickable or none
    };
    std::vector<Part> parts_;
};

}  // namespace korvel::app::ui
