/*
 * Keeps a list of texts joined as runs over shared buffers, so that changing one text does not
 * mean joining them all again. `replace` cuts the run around the changed text, and `pieces` hands
 * out the runs with joiners between them. Whenever the runs can't be trusted they are cleared, and
 * the next `pieces` rebuilds them.
 */
#include "zov/store/joined_texts.h"

#include <algorithm>

namespace zov {

// `text_at` must still give the old text at `index`, since its size marks the bytes to cut out.
void JoinedTexts::replace(std::size_t index, std::shared_ptr<const std::string> text, const TextAt& text_at) {
    auto run = std::upper_bound(runs_.begin(), runs_.end(), index, [](std::size_t i, const Run& r) { return i < r.first; });
    if (run == runs_.begin() || index >= std::prev(run)->last || text == nullptr) {
        runs_.clear();
        return;
    }
    --run;
    const std::string_view replacing = *text;
    if (run->last - run->first == 1) {
        run->buffer = std::move(text);
        run->bytes = replacing;
        return;
    }
    // Where the preset's text lies in its run: after the texts before it, each with its
    // joiner.
    const std::size_t joiner = joiner_->size();
    std::size_t at = 0;
    for (std::size_t i = run->first; i <= index; ++i) {
        const std::string* before = text_at(i);
        if (before == nullptr) {
            runs_.clear();
            return;
        }
        if (i < index) at += before->size() + joiner;
        else if (at + before->size() > run->bytes.size()) {
            runs_.clear();
            return;
        }
    }
    const std::size_t replaced = text_at(index)->size();
    // With "aa,bbb,c" and index 1, `at` is 3: left keeps "aa", right starts at 3 + 3 + 1 = 7 with
    // "c". Both drop the joiner beside the cut, as `pieces` puts it back.
    Run left{run->buffer, run->bytes.substr(0, at == 0 ? 0 : at - joiner), run->first, index};
    // For the run's last text the sum passes the end, where `substr` would throw without the
    // `min`.
    Run right{run->buffer, run->bytes.substr(std::min(run->bytes.size(), at + replaced + joiner)), index + 1, run->last};
    std::vector<Run> split;
    if (left.first < left.last) split.push_back(std::move(left));
    split.push_back(Run{std::move(text), replacing, index, index + 1});
    if (right.first < right.last) split.push_back(std::move(right));
    run = runs_.erase(run);
    runs_.insert(run, split.begin(), split.end());
    if (runs_.size() > kMostRuns) runs_.clear();
}

std::vector<Frame::Piece> JoinedTexts::pieces(std::size_t count, const TextAt& text_at, std::string_view joiner) {
    if (count == 0) return {};
    if (joiner != *joiner_) {
        runs_.clear();
        joiner_ = std::make_shared<const std::string>(joiner);
    }
    // Only the count is compared, so a changed text must have come through `replace`.
    if (runs_.empty() || runs_.back().last != count) {
        std::size_t bytes = (count - 1) * joiner.size();
        for (std::size_t i = 0; i < count; ++i) bytes += text_at(i)->size();
        auto joined = std::make_shared<std::string>();
        joined->reserve(bytes);
        for (std::size_t i = 0; i < count; ++i) {
            if (i > 0) *joined += joiner;
            *joined += *text_at(i);
        }
        // Viewed only once the string is complete; moving the pointer leaves its bytes in place.
        const std::string_view all = *joined;
        runs_.assign(1, Run{std::move(joined), all, 0, count});
    }
    std::vector<Frame::Piece> out;
    out.reserve(2 * runs_.size());
    for (const Run& run : runs_) {
        if (!out.empty()) out.push_back(Frame::Piece{joiner_, *joiner_});
        out.push_back(Frame::Piece{run.buffer, run.bytes});
    }
    return out;
}

}  // namespace zov
