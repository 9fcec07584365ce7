/*
 * Turns the JSON bodies of the session, tone and draft routes into typed requests, and checks
 * draft commands for their shape. Records with a key table go through read_record, while the
 * others list their keys by hand and take them out one at a time; either way the first value that
 * does not fit throws and no partial request comes back. Both tone routes end in a ToneAsk:
 * ToneRequest::read fills it directly, CheckTone::ask builds it from a record already read.
 * DraftRequest::read does not judge its command; read_command is the separate step for that.
 */
#include "zov/sweep_tune/requests.h"

#include <algorithm>
#include <vector>

#include "zov/sweep_tune/draft.h"
#include "zov/sweep_tune/reading.h"
#include "zov/sweep_tune/record_reading.h"

namespace zov::sweep_tune {

const char* name(ToneMode mode) {
    switch (mode) {
    case ToneMode::manual: return "manual";
    case ToneMode::sweep: return "sweep";
    default: return "noise";
    }
}
// These spellings also stand in EnumNames<Check>, which the reader uses; a name changed here alone
// would no longer match what requests accept.
const char* name(Check check) {
    switch (check) {
    case Check::sides: return "sides";
    case Check::bass: return "bass";
    default: return "sweep";
    }
}
const char* name(Side side) {
    switch (side) {
    case Side::left: return "left";
    case Side::right: return "right";
    default: return "both";
    }
}
const char* name(Zone zone) {
    switch (zone) {
    case Zone::low: return "low";
    case Zone::middle: return "middle";
    default: return "high";
    }
}
const char* name(Baseline baseline) { return baseline == Baseline::flat ? "flat" : "current"; }

// The member defaults in the struct do not make a key optional, only std::optional does: a body
// without "baseline" throws, while one without "take_over", or with it null, gives nullopt.
SessionRequest SessionRequest::read(const json::Value& value) { return read_record<SessionRequest>(value); }

Heartbeat Heartbeat::read(const json::Value& value) {
    // "sustain" is a plain bool, which a key table would make required; listed by hand it may be
    // absent or null, and both read as false.
    Record r(value, "struct Heartbeat", {{"device"}, {"session"}, {"sequence", false}, {"sustain", false}});
    return Heartbeat{r.text("device"), r.u64("session"), r.opt_u64("sequence"), r.opt_boolean("sustain").value_or(false)};
}

ApproveRequest ApproveRequest::read(const json::Value& value) { return read_record<ApproveRequest>(value); }

SaveRequest SaveRequest::read(const json::Value& value) { return read_record<SaveRequest>(value); }

// The one key is optional, so an empty object is a complete request.
StopRequest StopRequest::read(const json::Value& value) { return read_record<StopRequest>(value); }

ToneRequest ToneRequest::read(const json::Value& value) {
    Record r(value, "struct ToneRequest",
             {{"device"}, {"session"}, {"sequence"}, {"draft_revision"}, {"action"}, {"tone", false}, {"mode"},
              {"frequency_hz"}, {"level_db"}, {"confirmed", false}, {"stop_epoch"}});
    ToneAsk ask;
    ask.device = r.text("device");
    ask.session = r.u64("session");
    ask.sequence = r.u64("sequence");
    ask.draft_revision = r.u64("draft_revision");
    ask.action = read_value<ToneAction>(r.need("action"));
    ask.tone = r.opt_u64("tone");
    // Only two names are offered, so "noise" is refused here as an unknown variant although
    // ToneMode has it; index 0 is manual and 1 is sweep, in the order of this list.
    ask.mode = read_variant(r.need("mode"), "enum ToneMode", {"manual", "sweep"}) == 0 ? ToneMode::manual : ToneMode::sweep;
    ask.frequency_hz = r.number("frequency_hz");
    ask.level_db = r.number("level_db");
    ask.confirmed = r.opt_boolean("confirmed");
    ask.stop_epoch = r.u64("stop_epoch");
    ask.side = Side::both;
    return ToneRequest{std::move(ask)};
}

CheckSession CheckSession::read(const json::Value& value) { return read_record<CheckSession>(value); }

CheckHeartbeat CheckHeartbeat::read(const json::Value& value) { return read_record<CheckHeartbeat>(value); }

CheckApprove CheckApprove::read(const json::Value& value) { return read_record<CheckApprove>(value); }

// "side" may be absent for any check at this point; whether the check needs it is settled in
// ask().
CheckTone CheckTone::read(const json::Value& value) { return read_record<CheckTone>(value); }

// draft_revision stays empty, since this route has no draft. A side is refused for bass and sweep
// even when it is "both", the value they get anyway.
std::variant<ToneAsk, StatusText> CheckTone::ask() const {
    ToneAsk out;
    if (check == Check::sides) {
        if (!side) return StatusText{400, "side: left, right or both"};
        out.side = *side;
        out.mode = ToneMode::noise;
        out.frequency_hz = 1000.0;
    } else {
        if (side) return StatusText{400, "side: for sides only"};
        out.side = Side::both;
        out.mode = check == Check::bass ? ToneMode::manual : ToneMode::sweep;
        out.frequency_hz = check == Check::bass ? 200.0 : 20.0;
    }
    out.device = device;
    out.session = session;
    out.sequence = sequence;
    out.action = action;
    out.tone = tone;
    out.level_db = level_db;
    out.confirmed = confirmed;
    out.stop_epoch = stop_epoch;
    out.check = check;
    return out;
}

DraftRequest DraftRequest::read(const json::Value& value) {
    Record r(value, "struct DraftRequest", {{"device"}, {"session"}, {"sequence"}, {"draft_revision"}, {"command"}});
    // A copy, because the record only lends a const value; the sorting leaves the body itself as
    // it was.
    json::Value command = r.need("command");
    json::sort_keys(command);
    return DraftRequest{r.text("device"), r.u64("session"), r.u64("sequence"), r.u64("draft_revision"), std::move(command)};
}

// Both accepted forms, an object with "op" or an array led by the name, are first brought into one
// object of members, which is then checked. The values read are thrown away: the readers are
// called for what they throw, and only the variant is returned.
Op read_command(const json::Value& value) {
    // The order here must be that of Op, of the rows in `members` and of `names` below, since one
    // index serves them all and is cast to Op.
    static const std::vector<std::string_view> ops = {"mark", "clear_marks", "add",    "add_manual", "edit",
                                                     "edit_marks", "kind",   "delete", "merge",      "undo"};
    // Each variant's members, in declared order, and whether each is required.
    struct Member {
        std::string_view name;
        bool required;
    };
    // The order within a row is also the order of the values in the array form.
    static const std::vector<std::vector<Member>> members = {
        {{"kind", true}, {"point", true}, {"hz", true}},
        {},
        {{"kind", true}, {"marks", true}},
        {{"kind", true}, {"frequency", true}, {"q", true}},
        {{"bell", true}, {"gain", false}, {"frequency", false}, {"q", false}},
        {{"bell", true}, {"marks", true}},
        {{"bell", true}, {"kind", true}, {"confirmed", true}},
        {{"bell", true}},
        {{"bells", true}, {"accept", true}},
        {},
    };
    auto tag = [&](const json::Value& op) -> std::size_t {
        // Without this test read_variant would also take the object form of a name, such as
        // {"undo": null}.
        if (!op.is_string()) throw json::Error("invalid type: " + found(op) + ", expected variant identifier");
        return read_variant(op, "variant identifier", ops);
    };
    std::size_t index = 0;
    json::Value content = json::Value::object();
    if (value.is_object()) {
        const json::Value* op = json::find(value, "op");
        if (op == nullptr) throw json::Error("missing field `op`");
        index = tag(*op);
        for (const auto& [key, member] : value.items())
            if (key != "op") content[key] = member;
    } else if (value.is_array()) {
        if (value.empty()) throw json::Error("invalid length 0, expected tag");
        index = tag(value[0]);
        const auto& wanted = members[index];
        // Checked before the copying below, which would otherwise index past the end of `wanted`.
        // The length reported here counts the name, while the one for a short array does not:
        // "merge" with three values says 4, "mark" with one value says 1.
        if (value.size() - 1 > wanted.size())
            throw json::Error("invalid length " + std::to_string(value.size()) + ", expected fewer elements in array");
        for (std::size_t i = 1; i < value.size(); ++i) content[std::string(wanted[i - 1].name)] = value[i];
        // An array must fill even the optional places, with null where nothing is meant: ["edit",
        // 3, null, 200, null] passes, ["edit", 3] throws.
        if (value.size() - 1 < wanted.size()) {
            // The variant's name in declaration case: "Mark", "AddManual", ...
            static const std::vector<std::string_view> names = {"Mark", "ClearMarks", "Add",    "AddManual", "Edit",
                                                               "EditMarks", "Kind",  "Delete", "Merge",     "Undo"};
            throw json::Error("invalid length " + std::to_string(value.size() - 1) + ", expected struct variant Command::" +
                              std::string(names[index]) + " with " + std::to_string(wanted.size()) + " elements");
        }
    } else {
        throw json::Error("invalid type: " + found(value) + ", expected internally tagged enum Command");
    }
    const Op op = static_cast<Op>(index);
    // Returns before the member checks, so extra members beside "op" in an object are ignored for
    // these two; in an array any extra value has already thrown.
    if (op == Op::clear_marks || op == Op::undo) return op;
    std::vector<std::string_view> names;
    for (const Member& m : members[index]) names.push_back(m.name);
    for (const auto& [key, member] : content.items()) {
        if (std::find(names.begin(), names.end(), key) == names.end())
            throw json::Error("unknown field `" + key + "`, expected " + expected_names(names));
        const auto& wanted = members[index];
        const bool optional = std::any_of(wanted.begin(), wanted.end(), [&](const Member& m) { return m.name == key && !m.required; });
        // Null stands for absent only in the optional members of edit; for a required member it
        // goes on to that member's reader.
        if (optional && member.is_null()) continue;
        if (key == "kind") read_bell_kind(member);
        else if (key == "point") read_point(member);
        else if (key == "hz" || key == "frequency" || key == "q" || key == "gain") read_number(member);
        else if (key == "marks") read_marks(member);
        else if (key == "bell") read_u32(member);
        else if (key == "confirmed" || key == "accept") read_bool(member);
        else if (key == "bells") {
            if (!member.is_array()) throw json::Error("invalid type: " + found(member) + ", expected an array of length 2");
            if (member.size() != 2)
                throw json::Error("invalid length " + std::to_string(member.size()) + ", expected an array of length 2");
            for (const json::Value& id : member) read_u32(id);
        }
    }
    // Runs after the values are read, so an unknown or ill-typed member is reported ahead of a
    // missing one.
    for (const Member& m : members[index])
        if (m.required && !content.contains(m.name)) throw json::Error("missing field `" + std::string(m.name) + "`");
    return op;
}

}  // namespace zov::sweep_tune
