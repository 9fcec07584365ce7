#pragma once
// The text of "zov.json" as the pieces it is made of, in order: what the save wrote now
// (the record's members, what leads to the presets, the closing brackets) and the
// presets' texts as the last save kept them, a few runs of them joined, shared and not
// copied. The file is written from the pieces as they lie, so a save copies no kept
// text into one buffer.

#include <cstddef>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zov {

class StoreText {
public:
    StoreText() = default;
    // A copy's pieces would still look into the original: moves only.
    StoreText(const StoreText&) = delete;
    StoreText& operator=(const StoreText&) = delete;
    StoreText(StoreText&&) = default;
    StoreText& operator=(StoreText&&) = default;

    // Appends text made now; taken in place, so that `text` is left empty to write on.
    void take(std::string& text) {
        if (text.empty()) return;
        made_.push_back(std::move(text));
        text.clear();
        pieces_.push_back(made_.back());
        size_ += pieces_.back().size();
    }
    // Appends `bytes`, which lie in `holder`: they outlive this text as long as it holds
    // it.
    void share(std::shared_ptr<const std::string> holder, std::string_view bytes) {
        if (bytes.empty()) return;
        pieces_.push_back(bytes);
        size_ += bytes.size();
        shared_.push_back(std::move(holder));
    }

    const std::vector<std::string_view>& pieces() const { return pieces_; }
    std::size_t size() const { return size_; }
    // The whole text in one string.
    std::string joined() const {
        std::string out;
        out.reserve(size_);
        for (std::string_view piece : pieces_) out += piece;
        return out;
    }

private:
    // A deque keeps each made text where it is as more come, and a moved deque keeps
    // its elements, so the pieces stay valid as this is moved (a short text lies inside
    // its string).
    std::deque<std::string> made_;
    std::vector<std::shared_ptr<const std::string>> shared_;
    std::vector<std::string_view> pieces_;
    std::size_t size_ = 0;
};

}  // namespace zov
