#include "app/ui/kit/popup/typed_titles.h"

#include <algorithm>
#include <atomic>
#include <thread>

namespace korvel::app::ui {

// The index, written once by whichever thread makes it and read only after `ready`.
struct TypedTitles::Made {
    std::atomic<bool> ready{false};
    std::vector<Keyed> index;
};

std::vector<TypedTitles::Keyed> TypedTitles::keyed(std::vector<std::pair<QString, int>> titles) {
    std::vector<Keyed> out;
    out.reserve(titles.size());
    for (auto& [title, at] : titles) out.push_back({title.toLower(), at});
    std::sort(out.begin(), out.end(), [](const Keyed& a, const Keyed& b) {
        const int order = QString::compare(a.lowered, b.lowered, Qt::CaseSensitive);
        return order != 0 ? order < 0 : a.at < b.at;
    });
    return out;
}

TypedTitles::TypedTitles(const PopUpEntries& entries) : made_(std::make_shared<Made>()) {
    int i = 0;
    for (const PopUpEntry& entry : entries) {
        if (const PopUpItem* item = entry.enabledItem()) titles_.emplace_back(item->title, i);
        ++i;
    }
    if (titles_.size() <= kIndexedAside) {
        made_->index = keyed(titles_);
        made_->ready.store(true, std::memory_order_release);
        return;
    }
    // The thread holds its own copies (shared texts) and the result, so a list closed
    // before its index is made waits for nothing.
    std::thread([made = made_, titles = titles_]() mutable {
        made->index = keyed(std::move(titles));
        made->ready.store(true, std::memory_order_release);
    }).detach();
}

bool TypedTitles::indexed() const { return made_ && made_->ready.load(std::memory_order_acquire); }

std::optional<int> TypedTitles::first(const QString& typed) const {
    const QString wanted = typed.toLower();
    if (!indexed()) {
        for (const auto& [title, at] : titles_)
            if (title.toLower().startsWith(wanted)) return at;
        return std::nullopt;
    }
    // The titles that start with the run lie together from the first not before it.
    const auto& index = made_->index;
    auto from = std::lower_bound(index.begin(), index.end(), wanted, [](const Keyed& k, const QString& w) {
        return QString::compare(k.lowered, w, Qt::CaseSensitive) < 0;
    });
    std::optional<int> found;
    for (auto it = from; it != index.end() && it->lowered.startsWith(wanted); ++it)
        if (!found || it->at < *found) found = it->at;
    return found;
}

}  // namespace korvel::app::ui
