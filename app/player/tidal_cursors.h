#pragma once
// The page cursors a TIDAL browser has seen, so that a phone's offset into a long list
// (an album's or playlist's songs, an artist's albums, a collection) is reached from the
// nearest page already known. An entry (list, N) -> C says: the list fetched with
// "page[cursor]" = C starts at its entry number N, counted from 0.
//
// Bounded: at most `kMaxLists` lists are remembered; a new list past that empties the
// table first. A list's own offsets are as many as the pages walked in it.

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace korvel::app {

class TidalCursors {
public:
    static constexpr std::size_t kMaxLists = 500;

    struct Start {
        std::int64_t at = 0;
        std::optional<std::string> cursor;
        bool operator==(const Start&) const = default;
    };

    // The page after one of `count` entries starting at `after` begins at `cursor`.
    // Nothing is kept without a cursor or without entries.
    void keep(const std::string& list, std::int64_t after, std::int64_t count, const std::optional<std::string>& cursor);
    // The nearest remembered page at or before `offset`; the list's start without one.
    Start start(const std::string& list, std::int64_t offset) const;
    std::size_t lists() const { return cursors_.size(); }

private:
    std::map<std::string, std::map<std::int64_t, std::string>> cursors_;
};

}  // namespace korvel::app
