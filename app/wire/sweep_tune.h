/*
 * Declares the session state as plain structs whose JSON form comes from the key lists at the end,
 * and the command struct, whose form is written by hand. The enumerations get their wire strings
 * from `EnumNames` specializations, placed ahead of the key lists that need them. `SweepTuneState`
 * is the root of what is read: tone, merge, owner and draft hang from it as optionals.
 * `SweepTuneCommand` goes the other way, made by its factories and only written.
 */
#pragma once
// The daemon's Sweep Tune session document (GET /sweep-tune, every session request's reply
// and the "sweep_tune" event), the draft commands of POST /sweep-tune/draft and the answer
// of POST /sweep-tune/save. Decoding is strict: every member not marked optional must be
// there, and an enumeration reads only its own strings.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/json/keys.h"
#include "app/wire/output_profile.h"
#include "base/sweep_tune/draft.h"

namespace korvel::app {

enum class SweepTuneBaseline { flat, current };
// The same three names as the keys of the marks; a mark command sends one of them as its "point".
enum class SweepTunePoint { start, top, end };
enum class SweepTuneToneMode { manual, sweep };

// The draft's records, shared with the daemon and its drafting plugin.
using SweepTuneKind = korvel::sweep_tune::BellKind;
using SweepTuneMarks = korvel::sweep_tune::Marks;
using SweepTunePending = korvel::sweep_tune::Pending;
using SweepTuneBell = korvel::sweep_tune::Bell;
using SweepTuneDraft = korvel::sweep_tune::Draft;

// Neither member is optional, so a merge is read with both or refused. `bells` holds plain
// numbers, while `into` is a whole bell record.
struct SweepTuneMerge {
    std::vector<std::int64_t> bells;
    SweepTuneBell into;
    bool operator==(const SweepTuneMerge&) const = default;
};

// No member is optional: there is either a complete tone or, in the state, none. Units are in the
// member names: Hz, dB and milliseconds.
struct SweepTuneTone {
    std::int64_t generation = 0;
    SweepTuneToneMode mode = SweepTuneToneMode::manual;
    double frequencyHz = 0;
    double levelDb = 0;
    double targetDb = 0;
    double ceilingDb = 0;
    std::int64_t leaseMs = 0;
    std::int64_t remainingMs = 0;
    bool operator==(const SweepTuneTone&) const = default;
};

struct SweepTuneOwner {
    std::string id;
    std::string name;
    bool present = false;
    bool operator==(const SweepTuneOwner&) const = default;
};

// A default-constructed state is idle with every optional empty. The plain members must be in each
// document, whether idle or active; the optional ones can be empty, so test them before use, even
// when `status` is active.
struct SweepTuneState {
    enum class Status { idle, active };
    Status status = Status::idle;
    std::string run;
    std::int64_t version = 0;
    std::optional<std::int64_t> session;
    std::optional<std::string> device;
    std::optional<std::string> outputName;
    std::optional<OutputKind> kind;
    std::optional<SweepTuneBaseline> baseline;
    std::optional<std::string> taste;
    std::optional<std::string> correction;
    std::optional<SweepTuneDraft> draft;
    // `version`, `draftRevision`, `sequence` and `stopEpoch` are separate numbers under separate
    // keys; don't compare one with another.
    std::int64_t draftRevision = 0;
    // The highest frequency the session takes for a bell, a mark or a tone (Hz); none from
    // a daemon that does not say (20 kHz then).
    std::optional<double> maxHz;
    std::int64_t sequence = 0;
    std::int64_t stopEpoch = 0;
    std::optional<double> approvedDb;
    std::optional<SweepTuneTone> tone;
    std::vector<std::string> warnings;
    std::optional<SweepTuneMerge> merge;
    std::int64_t heartbeatMs = 0;
    std::optional<SweepTuneOwner> owner;
    // Three cases: true, false, and not said. Testing the optional itself only tells whether the
    // daemon said anything, not whether the answer was true.
    std::optional<bool> macPresent;
    // Compares every member, down into the nested records, so two states that differ only in
    // `tone->remainingMs` are unequal.
    bool operator==(const SweepTuneState&) const = default;
};

struct SweepTuneSaved {
    std::string preset;
    std::string name;
    std::int64_t revision = 0;
    std::string device;
    bool operator==(const SweepTuneSaved&) const = default;
};

// One draft command; written only.
struct SweepTuneCommand {
    // Adding an operation takes a factory, a row in the writer's name table and a case in its
    // switch.
    enum class Op { mark, add, edit, editMarks, kind, remove, merge, clearMarks, undo };
    // `undoLast` returns a default-constructed command and so depends on this default.
    Op op = Op::undo;
    // From here on, which members mean anything depends on `op`. The others keep their defaults
    // and are not written, so the 0 in `bell` of a mark command is not a bell id.
    SweepTuneKind kind = SweepTuneKind::peak;
    SweepTunePoint point = SweepTunePoint::start;
    double hz = 0;
    SweepTuneMarks marks{};
    std::int64_t bell = 0;
    // Empty means that the edit leaves the value out of the request, which is not the same as
    // sending 0.
    std::optional<double> gain{}, frequency{}, q{};
    std::int64_t first = 0, second = 0;
    bool accept = false;

    // The factories don't check their arguments: an id or a frequency goes out as it was given.
    static SweepTuneCommand markAt(SweepTuneKind kind, SweepTunePoint point, double hz);
    static SweepTuneCommand add(SweepTuneKind kind, SweepTuneMarks marks);
    // With all three values empty, the command still goes out, holding just the operation and the
    // bell.
    static SweepTuneCommand edit(std::int64_t bell, std::optional<double> gain, std::optional<double> frequency,
                                 std::optional<double> q);
    static SweepTuneCommand editMarks(std::int64_t bell, SweepTuneMarks marks);
    // The request this makes also carries "confirmed": true, so any question to the user belongs
    // before the call.
    static SweepTuneCommand switchKind(std::int64_t bell, SweepTuneKind kind);
    static SweepTuneCommand remove(std::int64_t bell);
    // `accept` is sent either way, so one factory serves both answers to a merge.
    static SweepTuneCommand mergeOf(std::int64_t first, std::int64_t second, bool accept);
    static SweepTuneCommand clear();
    static SweepTuneCommand undoLast();
};

}  // namespace korvel::app

// An explicit specialization must be declared before anything instantiates the template for that
// type, so these stand above the key lists. Each enumerator needs its pair here: the strings are
// the wire form, and renaming an enumerator doesn't change them.
template <>
struct korvel::app::json::EnumNames<korvel::app::SweepTuneBaseline> {
    static constexpr std::array names = {std::pair{korvel::app::SweepTuneBaseline::flat, "flat"},
                                         std::pair{korvel::app::SweepTuneBaseline::current, "current"}};
};
template <>
struct korvel::app::json::EnumNames<korvel::app::SweepTunePoint> {
    static constexpr std::array names = {std::pair{korvel::app::SweepTunePoint::start, "start"},
                                         std::pair{korvel::app::SweepTunePoint::top, "top"},
                                         std::pair{korvel::app::SweepTunePoint::end, "end"}};
};
template <>
struct korvel::app::json::EnumNames<korvel::app::SweepTuneToneMode> {
    static constexpr std::array names = {std::pair{korvel::app::SweepTuneToneMode::manual, "manual"},
                                         std::pair{korvel::app::SweepTuneToneMode::sweep, "sweep"}};
};
template <>
struct korvel::app::json::EnumNames<korvel::app::SweepTuneState::Status> {
    static constexpr std::array names = {std::pair{korvel::app::SweepTuneState::Status::idle, "idle"},
                                         std::pair{korvel::app::SweepTuneState::Status::active, "active"}};
};
// Marks always carry all three keys; a missing top is written as null.
template <>
struct korvel::app::json::Coding<korvel::app::SweepTuneMarks> {
    // Lets an absent or null "top" pass as empty, but refuses marks without "start" or "end".
    static korvel::app::SweepTuneMarks read(const Value& v, const Path& path);
    static Value write(const korvel::app::SweepTuneMarks& marks, const Path& path);
};
namespace korvel::app::json {
// `T` in these lists is the record being described. The string is the wire key, so a member can be
// renamed freely as long as its string stays.
KORVEL_APP_KEYS(SweepTuneMerge, key("bells", &T::bells), key("into", &T::into));
KORVEL_APP_KEYS(SweepTuneTone,
    key("generation", &T::generation), key("mode", &T::mode), key("frequency_hz", &T::frequencyHz),
    key("level_db", &T::levelDb), key("target_db", &T::targetDb), key("ceiling_db", &T::ceilingDb),
    key("lease_ms", &T::leaseMs), key("remaining_ms", &T::remainingMs));
KORVEL_APP_KEYS(SweepTuneOwner, key("id", &T::id), key("name", &T::name), key("present", &T::present));
// Every member of the state is listed. A new one must be added here as well, or it would take part
// in `==` while never being read or written.
KORVEL_APP_KEYS(SweepTuneState,
    key("status", &T::status), key("run", &T::run), key("version", &T::version), key("session", &T::session),
    key("device", &T::device), key("output_name", &T::outputName), key("kind", &T::kind), key("baseline", &T::baseline),
    key("taste", &T::taste), key("correction", &T::correction), key("draft", &T::draft),
    key("draft_revision", &T::draftRevision), key("max_hz", &T::maxHz), key("sequence", &T::sequence),
    key("stop_epoch", &T::stopEpoch), key("approved_db", &T::approvedDb), key("tone", &T::tone),
    key("warnings", &T::warnings), key("merge", &T::merge), key("heartbeat_ms", &T::heartbeatMs),
    key("owner", &T::owner), key("mac_present", &T::macPresent));
KORVEL_APP_KEYS(SweepTuneSaved,
    key("preset", &T::preset), key("name", &T::name), key("revision", &T::revision), key("device", &T::device));
}  // namespace korvel::app::json
template <>
struct korvel::app::json::Coding<korvel::app::SweepTuneCommand> {
    static korvel::app::SweepTuneCommand read(const Value& v, const Path& path);  // always fails
    // Written by hand because the set of keys depends on `op`, which a fixed key list can't
    // express.
    static Value write(const korvel::app::SweepTuneCommand& command, const Path& path);
};
