#pragma once
// `PanelLayout`: the face's layout, decided in one pass from what its column holds and the
// room the screen leaves it. Its inputs are what the content asks for (every row measured
// as it would show, wanted or not, whatever the last layout hid or limited), never what
// an earlier layout made of it: the same content in the same room always gives the same
// layout, so applying it twice changes nothing and a late change is never laid out over
// a stale one.
//
// A page that wants room takes it from the bottom stack before its own area scrolls: the
// tweak page wants its controls whole, the sound page its two closed cards. While such a
// page shows and the room cannot hold what it wants beside the rest, the app volumes' list
// gives it room first, down to one row; when that is not enough, the page takes the room
// of the whole bottom stack (the volume row, its divider and the app volumes). The page
// area then scrolls inside whatever the room leaves it (`PanelColumn`). On the other pages
// the list gives up to all but one row so that the face fits the room.

#include <optional>
#include <vector>

namespace korvel::app {

struct PanelLayout {
    struct Apps {
        int rest = 0;  // the section without its list
        int list = 0;  // the list with all the room it asks for
        int row = 0;   // one of its rows (none: 0)
        bool operator==(const Apps&) const = default;
    };
    struct Content {
        std::optional<int> room;  // the most the face may take; none: not yet known
        bool tweak = false;       // the tweak page shows
        int page = 0;             // the shown page's own height
        int fixed = 0;            // the rows that show whatever the room: all but the page area and the bottom stack
        // The bottom stack while it is wanted: the volume row, its divider and the app volumes.
        int volume = 0;
        int divider = 0;
        std::optional<Apps> apps;
        // What must fit beside the rest before the page area scrolls inside itself (on the
        // sound page, two closed cards); when it does not, the whole face scrolls.
        std::vector<int> rows;
        bool operator==(const Content&) const = default;
    };
    struct Plan {
        bool bottom = true;            // the bottom stack shows (a page that wants room may take it)
        std::optional<int> listRoom;   // the most the app volumes' list may take (none: all it asks)
        int pageArea = 0;              // the page area's height
        int column = 0;                // the whole column's height
        bool wholeScrolls = false;     // the column is taller than the room
        bool operator==(const Plan&) const = default;
    };

    static Plan plan(const Content& content);
};

}  // namespace korvel::app
