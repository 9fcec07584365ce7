#pragma once
// Where the presets' list begins in "zov.json", kept from save to save. A save writes
// over the file of two saves back and leaves unwritten every page that holds the new
// bytes already; the record's members come before the presets, so a selected id of
// another length, or "enabled" turned over, would move every preset's text by a few
// bytes and every page would be written. So a large file keeps its presets where they
// were: a shorter text before them is followed by spaces up to that place (JSON allows
// them between tokens, at the end of a line), and a longer one moves them once, to a
// place with some room left for the next changes. The padding stays bounded: one that
// would grow past `kMostPadding` moves the presets back. A small file, and the first
// save of a run that knows nothing of the file, are written without padding.
// Shared by every copy of a store (as its members are); any thread.

#include <cstddef>
#include <mutex>
#include <string_view>

namespace zov {

class PresetsPlace {
public:
    // A file shorter than this is written as it is: it is a few pages anyway.
    static constexpr std::size_t kPaddedFrom = 64 * 1024;
    // A place moved forward leaves at least this much room, up to a multiple of it.
    static constexpr std::size_t kRoom = 64;
    // The most spaces the text before the presets is followed by.
    static constexpr std::size_t kMostPadding = 4 * kRoom;

    // Where the list begins in the text a save makes now, given `lead`, the length of the
    // text up to the list without padding (never less than `lead`); the place is kept
    // for the next save along with `size`, the length the text had last time.
    std::size_t at(std::size_t lead) {
        std::lock_guard guard(lock_);
        if (at_ == 0 || size_ < kPaddedFrom) return at_ = lead;
        if (lead <= at_ && at_ - lead <= kMostPadding) return at_;
        return at_ = (lead / kRoom + 2) * kRoom;
    }
    // The whole text's length, once it is made.
    void made(std::size_t size) {
        std::lock_guard guard(lock_);
        size_ = size;
    }
    // Learns the place from the bytes of the file a run starts on: the list begins after
    // the record's line "presets" (the only line that opens with two spaces and this
    // key, since nothing nested stands so little indented and a string holds no line
    // break). A place that does not fit the next text is moved as above.
    void learn(std::string_view file) {
        constexpr std::string_view kLine = "\n  \"presets\": [";
        const std::size_t found = file.find(kLine);
        if (found == std::string_view::npos) return;
        std::lock_guard guard(lock_);
        at_ = found + kLine.size();
        size_ = file.size();
    }

private:
    std::mutex lock_;
    std::size_t at_ = 0;    // guarded by lock_; 0 before the first save or learning
    std::size_t size_ = 0;  // guarded by lock_
};

}  // namespace zov
