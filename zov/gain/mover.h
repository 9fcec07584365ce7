#pragma once
// Keep full volume: the gain mover. For an output on which the user switched it on, the
// mover raises the device's own volume by the chain's headroom (12 dB at most) while the
// chain keeps its cut, so the user hears the level they chose with no resolution lost.
// Whenever the device may stand higher than the playing chain's cut covers, the mover
// holds an extra digital cut on the chain, so that no hand-over, preset change, output
// change or failed raise ever plays louder than the user's level. Every raise is written
// into the output's record before it is made, so a crash or a quit that could not lower
// the device is undone at the next start.
//
// The mover reaches the device, the engine and the store only through HardwareVolume.
// Levels are dB of the device's own scale; two levels within 0.01 dB count as equal.
// One mover per daemon, behind its own lock: every operation runs with it held, taken
// with the store lock released.

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "zov/store/moved.h"
#include "zov/volume/gain_output.h"
#include "zov/volume/hardware_volume.h"

namespace zov::gain_move {

// Levels closer than this are the same level.
inline constexpr double kSame = 0.01;
// The largest raise the mover ever makes, and the cut when the store did not read.
inline constexpr double kLargestRaiseDb = 12.0;
// A raise stays this far below the user's volume limit.
inline constexpr double kBelowLimitDb = 0.5;
// How long each volume write is given to settle.
inline constexpr std::chrono::milliseconds kSettle{200};

// The move on the current output.
struct Moving {
    std::optional<double> held_at;        // the user set the device by hand while a raise held
    std::optional<double> peak;           // the highest level an unconfirmed raise may have reached
    std::optional<double> lowering_from;  // a lowering from this level is not confirmed yet
    std::string uid;
    std::optional<Moved> saved;  // the record the store holds, as the mover last wrote it
    double base_db = 0.0;        // the user's level
    double current_db = 0.0;     // the device's level as last read or set
    double max_db = 0.0;         // the top of the device's range
    bool hands_off = false;      // a raise did not land: nothing more is raised here

    // The highest level the device may be at.
    double top() const;
    bool raised() const;
    // The device reads `level_db`, which the mover did not set.
    void moved_externally(double level_db);
};

enum class GoOutcome { Done, NotCurrent, Refused, Unconfirmed, Unsaved };

struct ProbeOutcome {
    enum class Kind { Passed, Unfit, NotChecked, MovedDuringCheck };
    Kind kind = Kind::Passed;
    std::string text;
};

// In rising order of trouble; a combined outcome is the highest met.
enum class QuitOutcome { NothingRaised, BackAtLevel, MutedAlready, MutedByDaemon, Neither };

// What a confirming lowering found.
struct Lowering {
    bool still_raised = false;
    bool refused = false;
    double now = 0.0;      // the level now
    double highest = 0.0;  // the highest level seen
};

// The level a Moving aims at for `out` under a chain with `headroom_db` of headroom.
double target(const Moving& moving, const GainOutput& out, double headroom_db);
// Keeps the store's record ahead of the highest level the device may reach.
void keep(HardwareVolume& hw, Moving& moving);
// Brings the Moving's output down to `target_db`; whether a write was refused.
bool lower(HardwareVolume& hw, Moving& moving, double target_db);
// Lowers the Moving's output to its base.
void bring_down(HardwareVolume& hw, Moving& moving);
// Brings any output down to `target_db` and proves it, keeping its record up to date.
Lowering confirm_lowered(HardwareVolume& hw, const std::string& uid, Moved record, bool force, double target_db,
                         double known_db);
// The last resort for an output that will not come down: mute it and remember that
// the daemon did.
QuitOutcome mute_owned(HardwareVolume& hw, const std::string& uid, const std::optional<Moved>& record);
// Brings the output back to `level_db` when it reads above it; never raises.
void restore(HardwareVolume& hw, const std::string& uid, double level_db);

class GainMover {
public:
    std::optional<Moving> moving;
    std::vector<std::pair<std::string, Moved>> left;  // raised outputs without a Moving; one per uid
    std::optional<std::string> chain_output;          // the output of the chain last handed
    double headroom_db = 0.0;                         // that chain's headroom
    double cut_db = 0.0;                              // the extra cut held on that chain
    std::optional<std::pair<std::string, Moved>> handoff;  // a raise found on the current output
    double start_cut_db = 0.0;
    std::set<std::string> marked;                      // found unfit during this run
    std::map<std::string, std::string> unsaved_marks;  // marks whose saving is retried
    bool store_unread = false;
    bool quitting = false;
    // The output whose volume the engine follows now; left empty, every output asked
    // about counts as the current one.
    std::function<std::optional<std::string>()> volume_device;

    // Brings the Moving, `left` and the handoff in line with the current output.
    void follow(HardwareVolume& hw, const std::optional<GainOutput>& out);
    // Raises or lowers the current output toward its target.
    GoOutcome go(HardwareVolume& hw, const GainOutput& out);
    // Sets the extra cut to what the state needs.
    void tidy(HardwareVolume& hw);
    // Hands one new chain over with `cut_db` of extra cut; false when it was superseded.
    using HandOver = std::function<bool(double cut_db)>;
    // Every new chain: lowers first, hands it over with the cut it needs, then raises.
    // False when the plan was superseded and nothing was handed.
    bool change(HardwareVolume& hw, const std::optional<GainOutput>& out, const HandOver& hand, double headroom_db);
    // Retries unsaved marks, follows, raises and tidies.
    void sync(HardwareVolume& hw, const std::optional<GainOutput>& out);
    // The user asks for a new level: handled (true), not handled (false: the caller
    // sets the volume itself) or failed.
    std::variant<bool, GoOutcome> request(HardwareVolume& hw, const GainOutput& out, double level_db);
    // Before the engine plays on `uid`: lowers a raise found on it; true when the
    // output is known to be at its base.
    bool prepare_handoff(HardwareVolume& hw, const std::string& uid, std::optional<Moved> saved);
    // At shutdown: nothing is raised afterwards; every raised output comes down, or is
    // muted as the last resort.
    QuitOutcome quit(HardwareVolume& hw);
    // At start, before the engine exists: one recorded raise undone; true when lowered.
    static bool undo(HardwareVolume& starting, const std::string& uid, const Moved& moved);
    // Takes what start-up found.
    void assume(double start_cut_db, bool store_unread, std::vector<std::pair<std::string, Moved>> left);
    // Proves that the output's own volume does exactly what it is told.
    ProbeOutcome probe(HardwareVolume& hw, const std::string& uid, std::optional<double> limit_db);
    // Marks the output unfit for good; the save's error, if any.
    std::optional<std::string> mark(HardwareVolume& hw, const std::string& uid, const std::string& reason);

private:
    void retry_marks(HardwareVolume& hw);
    bool current(const std::string& uid) const;
    void set_left(const std::string& uid, const Moved& moved);
    void drop_left(const std::string& uid);
    const Moved* left_for(const std::string& uid) const;
};

// How Keep full volume's log lines read an outcome at quit; none for NothingRaised.
std::optional<std::string> quit_line(QuitOutcome outcome);

}  // namespace zov::gain_move
