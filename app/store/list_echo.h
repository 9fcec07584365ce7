#pragma once
// The echo of the store's own save in korveld's "presets" events. Every save of the draft
// (each step of a drag is one) comes back on the events as the whole list, usually before
// the save's own reply; reading that list again is most of what a drag step costs the main
// thread. The list event that may be the echo of the save in flight is held unread until
// the save is answered. When the answer is the write of that very revision, the list is
// the list of the revision before with the answered preset in its place (a save of a
// listed preset changes nothing else of the list), and it is made from that instead of
// read. A save answered before its list comes is kept, and so are the saves answered after
// it while the events lag further behind (the newest few): the list of each revision, when
// it is exactly one revision newer than the one made or read last, is made from its answer
// on arrival. Anything else is read as it came: a list that is not exactly one revision
// newer than the one made or read last, a save of a preset not listed, a failed save, and
// an earlier held list when another event of the list comes. A list too long for one
// event comes as a "refetch" in its place; the same holds for it, and one that cannot be
// made is read again whole. Main thread only.

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "app/store/preset_list_reader.h"
#include "app/wire/preset_list.h"

namespace korvel::app {

class ListEcho {
public:
    struct Held {
        std::string text;
        std::optional<ReadPresetList> list;  // the text decoded already, when it was
        std::int64_t revision = 0;
        bool refetch = false;  // not sent: a "refetch" came in its place, and there is no text
    };

    // A "presets" event came while the save of preset `saving` is in flight (none: no save
    // is) and the store's newest list is of revision `listRevision`: true when it is held.
    bool hold(const std::string& text, std::optional<std::int64_t> revision, std::int64_t listRevision,
              const std::optional<std::string>& saving);
    // The same for a list decoded already, held as it is. When it is not held, `list` is
    // left as it came.
    bool hold(ReadPresetList&& list, std::optional<std::int64_t> revision, std::int64_t listRevision,
              const std::optional<std::string>& saving);
    // The same for the "refetch" that stood in for the list of `revision`.
    bool holdRefetch(std::optional<std::int64_t> revision, std::int64_t listRevision,
                     const std::optional<std::string>& saving);
    // The held event, taken (to be read as it came).
    std::optional<Held> take();
    // The save in flight was answered with `stored` at `revision` (none: it failed). When
    // the held event is that write's list, it is taken and the list returned, made from the
    // list before it, with what it changed of that one; otherwise the held event stays to
    // be taken.
    std::optional<std::pair<ReadPresetList, std::int64_t>> answered(const std::optional<Preset>& stored,
                                                                    std::optional<std::int64_t> revision,
                                                                    std::int64_t listRevision);
    // A "presets" event of `revision` came while the store's newest list is of revision
    // `listRevision`: when it is the list of a save answered before it, that list made
    // from the list before it (the event's text need not be read).
    std::optional<std::pair<ReadPresetList, std::int64_t>> came(std::optional<std::int64_t> revision,
                                                                std::int64_t listRevision);
    // The store took up `list` of `revision` from the events, read or made.
    void listed(const PresetList& list, std::int64_t revision);
    // A list of no known revision was taken up, or the connection ended: nothing is made
    // from the list before until the next event's list.
    void forget() {
        listed_.reset();
        ahead_.clear();
    }
    bool holding() const { return held_.has_value(); }
    // A held "refetch" is forgotten (a new connection reads everything anyway).
    void dropRefetch() {
        if (held_ && held_->refetch) held_.reset();
    }
    // The revision of a list event that would now be made from an answer or held, with
    // the store's newest list of `listRevision` and the save of `saving` in flight.
    std::optional<std::int64_t> awaited(std::int64_t listRevision, const std::optional<std::string>& saving) const;

private:
    struct Listed {
        PresetList list;
        std::int64_t revision = 0;
    };
    struct Ahead {
        Preset stored;
        std::int64_t revision = 0;
    };
    // Whether a list of `revision` may be the echo of the save of `saving`.
    bool mayHold(std::optional<std::int64_t> revision, std::int64_t listRevision,
                 const std::optional<std::string>& saving) const;
    // The list before with `stored` in its place, when `stored` is listed there, with what
    // that changed of it: its one row at most, so that taking it up costs no walk of the
    // list. A stored preset equal to its row keeps the row.
    std::optional<ReadPresetList> madeWith(const Preset& stored) const;

    std::optional<Held> held_;
    std::optional<Listed> listed_;  // the newest list taken up from the events, as listed
    std::deque<Ahead> ahead_;       // the saves answered whose lists have not come yet, oldest first
};

}  // namespace korvel::app
