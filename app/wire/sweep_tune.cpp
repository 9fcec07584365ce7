/*
 * Builds draft commands and turns them, and a bell's marks, into JSON. A caller makes a command
 * with one of the static factories, which set `op` and the members that operation uses; the
 * command writer then switches on `op` and puts out only those members. So factory and switch case
 * must agree: a member set in one but not handled in the other never reaches the daemon. Marks go
 * both ways, commands only out.
 */
#include "app/wire/sweep_tune.h"

#include "app/json/coding.h"

namespace korvel::app {

SweepTuneCommand SweepTuneCommand::markAt(SweepTuneKind kind, SweepTunePoint point, double hz) {
    return {.op = Op::mark, .kind = kind, .point = point, .hz = hz};
}
SweepTuneCommand SweepTuneCommand::add(SweepTuneKind kind, SweepTuneMarks marks) {
    return {.op = Op::add, .kind = kind, .marks = marks};
}
SweepTuneCommand SweepTuneCommand::edit(std::int64_t bell, std::optional<double> gain, std::optional<double> frequency,
                                        std::optional<double> q) {
    return {.op = Op::edit, .bell = bell, .gain = gain, .frequency = frequency, .q = q};
}
SweepTuneCommand SweepTuneCommand::editMarks(std::int64_t bell, SweepTuneMarks marks) {
    // Designated initializers must follow the order in which the members are declared, so `marks`
    // stands before `bell` here although the parameters come the other way round.
    return {.op = Op::editMarks, .marks = marks, .bell = bell};
}
SweepTuneCommand SweepTuneCommand::switchKind(std::int64_t bell, SweepTuneKind kind) {
    return {.op = Op::kind, .kind = kind, .bell = bell};
}
SweepTuneCommand SweepTuneCommand::remove(std::int64_t bell) { return {.op = Op::remove, .bell = bell}; }
SweepTuneCommand SweepTuneCommand::mergeOf(std::int64_t first, std::int64_t second, bool accept) {
    return {.op = Op::merge, .first = first, .second = second, .accept = accept};
}
SweepTuneCommand SweepTuneCommand::clear() { return {.op = Op::clearMarks}; }
// Relies on `op` defaulting to `Op::undo`; another default in the struct would silently change
// what this sends.
SweepTuneCommand SweepTuneCommand::undoLast() { return SweepTuneCommand{}; }

}  // namespace korvel::app

namespace korvel::app::json {

SweepTuneMarks Coding<SweepTuneMarks>::read(const Value& v, const Path& path) {
    if (!v.is_object()) wrongKind(v, "an object", path);
    // Gives a null pointer for an absent key, but a real pointer for a key whose value is null, so
    // the two cases can be told apart below.
    auto member = [&](const char* name) -> const Value* {
        auto it = v.find(name);
        return it == v.end() ? nullptr : &*it;
    };
    SweepTuneMarks marks;
    const Value* start = member("start");
    const Value* end = member("end");
    // Both required keys are tested before either is dereferenced; `fail` doesn't return.
    if (!start) fail(path, "missing key `start`");
    if (!end) fail(path, "missing key `end`");
    marks.start = json::read<double>(*start, path.member("start"));
    // An absent `top` and a null one both leave `marks.top` empty.
    if (const Value* top = member("top")) marks.top = json::read<std::optional<double>>(*top, path.member("top"));
    marks.end = json::read<double>(*end, path.member("end"));
    return marks;
}

Value Coding<SweepTuneMarks>::write(const SweepTuneMarks& marks, const Path& path) {
    Value out = Value::object();
    out["start"] = json::write(marks.start, path.member("start"));
    out["top"] = marks.top ? json::write(*marks.top, path.member("top")) : Value(nullptr);
    out["end"] = json::write(marks.end, path.member("end"));
    return out;
}

SweepTuneCommand Coding<SweepTuneCommand>::read(const Value&, const Path& path) {
    fail(path, "a draft command is never read");
}

Value Coding<SweepTuneCommand>::write(const SweepTuneCommand& c, const Path& path) {
    using Op = SweepTuneCommand::Op;
    // The wire names differ from the enumerators in places: `remove` is "delete" and `editMarks`
    // is "edit_marks". An operation without a row here would be written with no "op" at all.
    static constexpr std::pair<Op, const char*> ops[] = {
        {Op::mark, "mark"},   {Op::add, "add"},     {Op::edit, "edit"},   {Op::editMarks, "edit_marks"},
        {Op::kind, "kind"},   {Op::remove, "delete"}, {Op::merge, "merge"}, {Op::clearMarks, "clear_marks"},
        {Op::undo, "undo"}};
    Value out = Value::object();
    for (const auto& [op, name] : ops)
        if (op == c.op) out["op"] = name;
    switch (c.op) {
    case Op::mark:
        out["kind"] = json::write(c.kind, path.member("kind"));
        out["point"] = json::write(c.point, path.member("point"));
        out["hz"] = json::write(c.hz, path.member("hz"));
        break;
    case Op::add:
        out["kind"] = json::write(c.kind, path.member("kind"));
        out["marks"] = json::write(c.marks, path.member("marks"));
        break;
    case Op::edit:
        out["bell"] = c.bell;
        // Only the values given are sent: `edit(4, 3.0, {}, {})` becomes op "edit", bell 4 and
        // gain 3, with no "frequency" or "q" key.
        if (c.gain) out["gain"] = json::write(*c.gain, path.member("gain"));
        if (c.frequency) out["frequency"] = json::write(*c.frequency, path.member("frequency"));
        if (c.q) out["q"] = json::write(*c.q, path.member("q"));
        break;
    case Op::editMarks:
        out["bell"] = c.bell;
        out["marks"] = json::write(c.marks, path.member("marks"));
        break;
    case Op::kind:
        out["bell"] = c.bell;
        out["kind"] = json::write(c.kind, path.member("kind"));
        // No member stands behind this; a change of kind is sent as confirmed every time.
        out["confirmed"] = true;
        break;
    case Op::remove:
        out["bell"] = c.bell;
        break;
    case Op::merge:
        // The ids keep the order given to `mergeOf`, and `accept` is written when false too:
        // `mergeOf(3, 5, false)` gives bells [3, 5] and accept false.
        out["bells"] = Value::array({c.first, c.second});
        out["accept"] = c.accept;
        break;
    case Op::clearMarks:
    case Op::undo:
        break;
    }
    return out;
}

}  // namespace korvel::app::json
