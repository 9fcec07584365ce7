#include "app/ui/auto_presets/offered_presets.h"

#include <utility>
#include <vector>

#include "app/ui/kit/popup/changed_span.h"
#include "app/ui/kit/text/qs.h"

namespace korvel::app::ui {

namespace {

// The items of `count` rows of `presets` from `from`: plain values, made on any thread.
std::vector<PopUpEntry> items(const PresetList& presets, std::size_t from, std::size_t count) {
    std::vector<PopUpEntry> made;
    made.reserve(count);
    for (std::size_t i = from; i < from + count; ++i) {
        PopUpItem item;
        item.title = qs(presets[i].name);
        item.value = presets[i].id;
        made.push_back(PopUpEntry::item(std::move(item)));
    }
    return made;
}

}  // namespace

void OfferedPresets::prepare(const PresetList& presets) {
    if (list_) return;
    list_ = presets;
    ahead_ = Aside<PopUpEntries>([presets] { return PopUpEntries::chunked(items(presets, 0, presets.size())); });
}

const PopUpEntries& OfferedPresets::follow(const PresetList& presets) {
    if (ahead_.valid()) items_ = ahead_.take();
    if (!list_ || !list_->sameRows(presets)) {
        // A preset whose row is the one kept keeps its item: only the stretch of rows that
        // changed is made again.
        const ChangedSpan change = list_ ? changedSpan(list_->rows(), presets.rows()) : ChangedSpan{0, 0, presets.size()};
        items_ = items_.spliced(change.at, change.before, items(presets, change.at, change.after));
        list_ = presets;
    }
    return items_;
}

}  // namespace korvel::app::ui
