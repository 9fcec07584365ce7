#pragma once
// `TypedTitles`: what type-select looks a typed run up in, made once per shown list: the
// titles of the items that can be picked, in lower case and in order, each with its
// entry's place. `first(typed)` is the first such entry (in the list's order) whose title
// in lower case starts with the run in lower case. A long list's index is made on a
// thread of its own; until it is ready a key is looked for through the titles as they
// are, with the same result. Made and asked on one thread.

#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

#include <QString>

#include "app/ui/kit/popup/popup_entries.h"

namespace korvel::app::ui {

class TypedTitles {
public:
    // Lists with more items than this are indexed off the calling thread.
    static constexpr std::size_t kIndexedAside = 2000;

    TypedTitles() = default;
    explicit TypedTitles(const PopUpEntries& entries);

    std::optional<int> first(const QString& typed) const;
    // Whether lookups go through the index yet (rather than the titles one by one).
    bool indexed() const;

private:
    // One title in lower case and the place of its entry, ordered by title, then place.
    struct Keyed {
        QString lowered;
        int at = 0;
    };
    struct Made;
    static std::vector<Keyed> keyed(std::vector<std::pair<QString, int>> titles);
    std::vector<std::pair<QString, int>> titles_;  // as shown, in the list's order
    std::shared_ptr<Made> made_;
};

}  // namespace korvel::app::ui
