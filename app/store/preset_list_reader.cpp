#include "app/store/preset_list_reader.h"

#include <algorithm>
#include <atomic>
#include <thread>

#include "app/json/coding.h"
#include "app/store/main_work.h"
#include "base/json.h"
#include "base/json/array_items.h"

namespace korvel::app {

namespace {

// A list text at least this long, of at least this many presets, is read in pieces on
// several threads: a store of 10,000 presets is about 5 MB, read whole in about 80 ms.
constexpr std::size_t kPiecesFrom = 256 << 10;
constexpr std::size_t kPiecesOfPresets = 512;
constexpr unsigned kMostThreads = 4;

}  // namespace

PresetListChange ReadPresetList::changeFrom(const PresetList& shown) {
    if (base.sameRows(shown)) return change;
    // Both made from `base` by a row each (a save's answer shown before its list came):
    // they differ in those two rows at most.
    const auto mine = list.replacedFrom(base);
    const auto theirs = shown.replacedFrom(base);
    base = shown;
    if (mine && theirs) {
        change = {};
        std::vector<std::size_t> kept;
        for (const std::size_t at : {*mine, *theirs}) {
            const PresetRow& row = list.row(at);
            if (row == shown.row(at)) continue;
            if (*row == *shown.row(at))
                kept.push_back(at);
            else if (std::find(change.changed.begin(), change.changed.end(), row->id) == change.changed.end())
                change.changed.push_back(row->id);
        }
        // The shown rows stay: with nothing changed the list is the shown one itself.
        if (change.changed.empty())
            list = shown;
        else
            for (const std::size_t at : kept) list = list.replaced(at, shown.row(at));
        return change;
    }
    ++MainWork::counts.listWalks;
    change = keepRows(base, list);
    return change;
}

void PresetListReader::shown(const PresetList& list) {
    std::lock_guard guard(lock_);
    shown_ = list;  // a copy of pointers: the rows stay shared
}

std::optional<std::vector<PresetRow>> PresetListReader::readItems(const std::vector<std::string_view>& items,
                                                                   const Encoded* last, std::vector<std::size_t>& hashes) {
    hashes.assign(items.size(), 0);
    std::vector<PresetRow> rows(items.size());
    std::atomic<bool> failed = false;
    // An item is as deep in its own text as one level less than in the array's.
    korvel::json::ReadLimits limits;
    limits.max_depth -= 1;
    auto readRange = [&](std::size_t from, std::size_t to) {
        try {
            for (std::size_t i = from; i < to && !failed; ++i) {
                hashes[i] = std::hash<std::string_view>()(items[i]);
                if (last) {
                    const auto kept = last->items.find(hashes[i]);
                    if (kept != last->items.end() && kept->second.first == items[i]) {
                        rows[i] = kept->second.second;
                        continue;
                    }
                }
                rows[i] = std::make_shared<const Preset>(
                    json::read<Preset>(korvel::json::parse(items[i], limits), json::Path().element(i)));
            }
        } catch (...) {
            failed = true;
        }
    };
    const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1u, kMostThreads);
    const std::size_t share = (items.size() + threads - 1) / threads;
    std::vector<std::jthread> helpers;
    for (unsigned t = 1; t < threads; ++t)
        helpers.emplace_back(readRange, std::min(items.size(), t * share), std::min(items.size(), (t + 1) * share));
    readRange(0, std::min(items.size(), share));
    helpers.clear();  // joined
    if (failed) return std::nullopt;
    return rows;
}

ReadPresetList PresetListReader::read(const std::string& text) const {
    if (text.size() >= kPiecesFrom) {
        std::shared_ptr<const Encoded> last;
        {
            std::lock_guard guard(lock_);
            last = encoded_;
        }
        auto encoded = std::make_shared<Encoded>();
        encoded->text = text;
        const auto items = korvel::json::array_items(encoded->text);
        std::vector<std::size_t> hashes;
        std::optional<std::vector<PresetRow>> rows;
        if (items && items->size() >= kPiecesOfPresets) rows = readItems(*items, last.get(), hashes);
        if (rows) {
            ReadPresetList read = comparedList(PresetList(std::move(*rows)));
            // Each item's text is kept with the row the list holds for it now (the shown
            // list's, where the content is the same).
            encoded->items.reserve(items->size());
            for (std::size_t i = 0; i < items->size(); ++i)
                encoded->items.try_emplace(hashes[i], (*items)[i], read.list.row(i));
            std::lock_guard guard(lock_);
            encoded_ = std::move(encoded);
            return read;
        }
    }
    ReadPresetList read = compared(json::decode<std::vector<Preset>>(text));
    std::lock_guard guard(lock_);
    encoded_.reset();  // a short list, or one refused: nothing to keep
    return read;
}

ReadPresetList PresetListReader::compared(std::vector<Preset> presets) const {
    return comparedList(PresetList(std::move(presets)));
}

ReadPresetList PresetListReader::comparedList(PresetList list) const {
    ReadPresetList read{std::move(list), {}, {}};
    {
        std::lock_guard guard(lock_);
        read.base = shown_;
    }
    read.change = keepRows(read.base, read.list);
    return read;
}

}  // namespace korvel::app
