#pragma once
// The file text of each user preset as the last save wrote it, so that a save writes
// anew only the presets that changed: a selection, a switch or a setting reuses every
// preset's text, and an edit of one preset encodes that one. A preset is known
// unchanged by its address: the kept list holds every preset it has a text for, and a
// held preset is never changed (preset_list.h). Shared by every copy of a
// store (as its members are); any thread, guarded by its own mutex. Each text keeps its
// nesting too, so that the file's depth is checked without reading the presets again,
// and is shared with the file text being written, which holds it while it needs it
// (a later save may drop it here meanwhile). The store keeps two more for GET /presets'
// compact texts, the built-ins' and the user's.

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/json_nesting.h"
#include "zov/http/frame.h"
#include "zov/presets/named_preset.h"
#include "zov/store/joined_texts.h"
#include "zov/store/preset_list.h"
#include "zov/support/shared_out.h"

namespace zov {

class PresetTexts {
public:
    using List = PresetList;
    // Whether each text's nesting is counted: only the file's texts are asked for it.
    enum class Nesting { Counted, Uncounted };
    explicit PresetTexts(Nesting nesting = Nesting::Counted) : counted_(nesting == Nesting::Counted) {}
    // A preset's text with its nesting, as a writer that knows it hands them over; a
    // `write` that gives a bare text has its nesting counted in the text.
    struct Written {
        std::string text;
        std::size_t nesting = 0;
    };
    // Gives `each` the text of every preset of `list` in order (a shared pointer to it)
    // and its nesting (as `json::nesting` counts it, or 0 where uncounted), under the
    // lock; `write` makes the text of a preset whose text is not kept, for several
    // presets at once when many are not. Keeps this list's texts.
    template <class Write, class Each>
    void each(const List& list, const Write& write, const Each& each) {
        std::lock_guard guard(lock_);
        if (dropped_ || !list.shares_with(kept_) || texts_.size() != list.size()) renew(list, write);
        for (const Text& text : texts_) each(text.text, text.nesting);
    }

    // The texts of `list` joined by `joiner`, as pieces in order (none for an empty
    // list), each shared with the buffer it lies in; kept as the texts are, so that a
    // change of one preset writes no other preset's text again (joined_texts.h).
    template <class Write>
    std::vector<Frame::Piece> joined(const List& list, const Write& write, std::string_view joiner = ",") {
        std::lock_guard guard(lock_);
        if (dropped_ || !list.shares_with(kept_) || texts_.size() != list.size()) renew(list, write);
        return joined_.pieces(texts_.size(), [this](std::size_t i) { return texts_[i].text.get(); }, joiner);
    }

    // The bytes of every preset's text together, and the deepest nesting of one.
    struct Totals {
        std::size_t bytes = 0;
        std::size_t deepest = 0;
    };
    // The totals of the texts of `list`, as `each` would give them; kept as the texts
    // are, so that a change of one preset costs no reading of the others' texts.
    template <class Write>
    Totals totals(const List& list, const Write& write) {
        std::lock_guard guard(lock_);
        if (dropped_ || !list.shares_with(kept_) || texts_.size() != list.size()) renew(list, write);
        return totals_;
    }

    // Drops every kept text: the next save writes each preset anew.
    void forget() {
        std::lock_guard guard(lock_);
        kept_ = List();
        texts_.clear();
        joined_.clear();
        totals_ = Totals();
        dropped_ = false;
    }

    // Drops the kept texts of the presets at these addresses (what they are written
    // from changed in place, such as the hash a preset takes): the next save writes
    // those anew and keeps every other text.
    void forget(const std::unordered_set<const NamedPreset*>& presets) {
        std::lock_guard guard(lock_);
        for (std::size_t i = 0; i < texts_.size() && i < kept_.size(); ++i) {
            if (!texts_[i].text || presets.count(&kept_[i]) == 0) continue;
            texts_[i] = Text();
            dropped_ = true;
        }
    }

    // Texts written for a list since this was made; for tests.
    static inline std::atomic<std::uint64_t> WRITTEN{0};

private:
    // Texts to write per thread at least, and the most threads that write them: a
    // thread costs what some hundreds of texts do (its start and its own memory's
    // pages), so a store of a few thousand presets is written on the asking thread.
    static constexpr std::size_t kTextsPerWorker = 1024;
    static constexpr std::size_t kMaxWorkers = 4;

    struct Text {
        std::shared_ptr<const std::string> text;
        std::size_t bytes = 0;
        std::size_t nesting = 0;
    };

    // The text `write` makes of `preset`, with its nesting where counted.
    template <class Write>
    Text written(const Write& write, const NamedPreset& preset) const {
        auto made = write(preset);
        WRITTEN.fetch_add(1, std::memory_order_relaxed);
        std::size_t nesting = 0;
        std::shared_ptr<const std::string> text;
        if constexpr (std::is_same_v<decltype(made), Written>) {
            nesting = counted_ ? made.nesting : 0;
            text = std::make_shared<const std::string>(std::move(made.text));
        } else {
            text = std::make_shared<const std::string>(std::move(made));
            nesting = counted_ ? korvel::json::nesting(*text) : 0;
        }
        const std::size_t bytes = text->size();
        return Text{std::move(text), bytes, nesting};
    }

    template <class Write>
    void renew(const List& list, const Write& write) {
        // With texts dropped in place, every preset is looked at: those are written
        // again beside the ones the list changed.
        if (!std::exchange(dropped_, false) && renew_changed(list, write)) return;
        joined_.clear();
        std::vector<Text> texts;
        texts.reserve(list.size());
        std::unordered_map<std::string, std::size_t> by_id;  // made when the order moved
        std::vector<std::size_t> unwritten;                    // where no text is kept
        for (std::size_t i = 0; i < list.size(); ++i) {
            const NamedPreset& preset = list[i];
            std::size_t at = i;
            if (at >= kept_.size() || (!list.same_at(i, kept_, at) && kept_[at].id != preset.id)) {
                if (by_id.empty())
                    for (std::size_t k = 0; k < kept_.size(); ++k) by_id.emplace(kept_[k].id, k);
                const auto found = by_id.find(preset.id);
                at = found == by_id.end() ? kept_.size() : found->second;
            }
            // A text taken already (a repeated id) is written again.
            const bool kept = at < texts_.size() && texts_[at].text && list.same_at(i, kept_, at);
            if (kept) {
                texts.push_back(std::move(texts_[at]));
            } else {
                texts.emplace_back();
                unwritten.push_back(i);
            }
        }
        // A thousand presets loaded or resolved anew are written on a few threads.
        shared_out(unwritten.size(), kTextsPerWorker, kMaxWorkers, [&](std::size_t u) {
            const std::size_t i = unwritten[u];
            texts[i] = written(write, list[i]);
        });
        Totals totals;
        for (const Text& text : texts) {
            totals.bytes += text.bytes;
            totals.deepest = std::max(totals.deepest, text.nesting);
        }
        totals_ = totals;
        texts_ = std::move(texts);
        kept_ = list;
    }

    // Writes only the texts of the presets `list` changed in place since the kept list,
    // when it knows them; false when it does not.
    template <class Write>
    bool renew_changed(const List& list, const Write& write) {
        if (texts_.size() != kept_.size()) return false;
        const auto changed = list.changed_since(kept_);
        if (!changed) return false;
        bool deepest_left = false;
        for (std::size_t i : *changed) {
            if (list.same_at(i, kept_, i) && texts_[i].text) continue;
            Text made = written(write, list[i]);
            totals_.bytes = totals_.bytes - texts_[i].bytes + made.bytes;
            deepest_left = deepest_left || (texts_[i].nesting == totals_.deepest && made.nesting < totals_.deepest);
            joined_.replace(i, made.text, [this](std::size_t k) { return texts_[k].text.get(); });
            totals_.deepest = std::max(totals_.deepest, made.nesting);
            texts_[i] = std::move(made);
        }
        if (deepest_left) {
            totals_.deepest = 0;
            for (const Text& text : texts_) totals_.deepest = std::max(totals_.deepest, text.nesting);
        }
        kept_ = list;
        return true;
    }

    const bool counted_;
    std::mutex lock_;
    List kept_;                       // guarded by lock_; the list `texts_` were written for
    std::vector<Text> texts_;         // guarded by lock_
    Totals totals_;                   // guarded by lock_; of `texts_`
    bool dropped_ = false;            // guarded by lock_: some of `texts_` were dropped in place
    JoinedTexts joined_;              // guarded by lock_; of `texts_`
};

}  // namespace zov
