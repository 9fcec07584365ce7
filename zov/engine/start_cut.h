#pragma once
// The guard against a raise left from the previous run: before the engine exists,
// every output still recorded as raised by Keep full volume is lowered back where that
// works, and the first audio is cut by the largest raise that could not be undone, so
// that nothing plays louder than before. Start-up thread only.

#include <functional>
#include <string>
#include <vector>

#include "zov/store/moved.h"
#include "zov/store/store.h"

namespace zov {

// An output whose recorded raise is still in force.
struct RaisedOutput {
    std::string uid;
    gain_move::Moved moved;
};

struct StartCut {
    double cut_db = 0.0;               // the cut the engine starts with
    std::vector<RaisedOutput> raised;  // in ascending UID order
};

// Lowers one output's recorded raise back, recording what it changed in the store;
// true when the output came down.
using UndoRaise = std::function<bool(Store& store, const std::string& uid, const gain_move::Moved& moved)>;

// The cut when the state file did not read: the largest raise ever made.
inline constexpr double kUnreadStoreCutDb = 12.0;

// Logs one line per raised output ("zov: gain moving: a <db> dB raise left from
// before: lowered" or "...: not lowered: cut until it is").
StartCut start_cut(Store& store, bool store_refused, const UndoRaise& undo);

}  // namespace zov
