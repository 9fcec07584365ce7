#pragma once
// A list's preset texts joined (by commas, or by what leads to each next element of a
// pretty-printed list), kept as a few runs of bytes, so that the joined text of a
// thousand presets is not written anew each time one of them changes. A run is the
// texts of consecutive presets as they lie, joined, in one buffer;
// at first one buffer holds them all. A changed preset's text becomes a run of its own,
// splitting the run it was in, and the next change of that preset replaces that run
// alone: a drag on one preset keeps three runs however long the list. Past `kMostRuns`
// the runs are joined into one buffer again.
//
// The buffers are shared with every frame made of them and never changed, so a frame
// still being written keeps the bytes it was made of. Not thread-safe: its owner's lock
// guards it.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "zov/http/frame.h"

namespace zov {

class JoinedTexts {
public:
    // The text of the preset at an index of the list; null for one not kept.
    using TextAt = std::function<const std::string*(std::size_t)>;

    static constexpr std::size_t kMostRuns = 32;

    // Forgets every run: the next `pieces` joins the texts into one buffer.
    void clear() { runs_.clear(); }

    // The preset at `index` has a new text, `text`; `text_at` still gives every
    // preset's text as the runs hold it, the changed one's old text included.
    void replace(std::size_t index, std::shared_ptr<const std::string> text, const TextAt& text_at);

    // The `count` texts of `text_at` (every one kept) with `joiner` between each two,
    // as pieces in order. Runs joined by another joiner are joined anew.
    std::vector<Frame::Piece> pieces(std::size_t count, const TextAt& text_at, std::string_view joiner = ",");

    std::size_t runs() const { return runs_.size(); }

private:
    struct Run {
        std::shared_ptr<const std::string> buffer;
        std::string_view bytes;   // within `buffer`
        std::size_t first = 0;    // the indices of the presets it holds: [first, last)
        std::size_t last = 0;
    };

    std::vector<Run> runs_;  // in order, covering the list's indices without a gap
    // What joins the texts in the runs and the runs to each other.
    std::shared_ptr<const std::string> joiner_ = std::make_shared<const std::string>(",");
};

}  // namespace zov
