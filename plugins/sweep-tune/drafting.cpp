/*
 * Applies one command to a draft and returns a changed copy, or a sentence that refuses it. apply
 * reads "op" and dispatches; the handlers take the draft by value, so a refusal or a thrown JSON
 * error at any step leaves the caller's draft as it was. Bells made by "mark", "add" and
 * "add_manual" all pass through add, which enforces the count limits and gives the id. Marks
 * determine a bell's frequency and Q through follow_marks, whereas merge works out its own from
 * the two bells' spans.
 */
#include "plugins/sweep-tune/drafting.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "base/json.h"
#include "eq-core/band.h"

namespace korvel_sweep_tune {

namespace json = korvel::json;

namespace {

constexpr double kMinHz = 20.0;
constexpr double kMaxGainDb = 12.0;
constexpr double kMinQ = 0.3;
constexpr double kMaxQ = 10.0;
constexpr std::size_t kMaxBells = 8;
constexpr std::size_t kMaxBands = 100;

using Outcome = std::variant<Drafted, std::string>;

std::string hz_text(double hz) {
    char text[32];
    std::snprintf(text, sizeof text, "%.0f", hz);
    return text;
}

// Both ends are included, and the finite test also turns away NaN and infinity.
bool in_range(double hz, const Limits& limits) { return std::isfinite(hz) && hz >= kMinHz && hz <= limits.max_hz; }

std::string range_sentence(const Limits& limits) {
    return "frequencies lie from 20 Hz to " + hz_text(limits.max_hz) + " Hz on this output";
}

// The width is the distance between the marks in octaves: 500 to 2000 Hz is log2(4) = 2. Needs 0 <
// start < end, which callers establish first. The clamp keeps very narrow or very wide marks
// within the Qs a draft may hold.
double q_for(const Marks& m) { return std::clamp(korvel::eq::bandwidth_to_q(std::log2(m.end / m.start)), kMinQ, kMaxQ); }

// The bell's frequency and Q from its marks.
void follow_marks(Bell& bell) {
    // The bell must have marks here; both callers set them just before.
    const Marks& m = *bell.marks;
    // The geometric mean is the middle in octaves: marks at 500 and 2000 Hz without a top give
    // 1000 Hz, not 1250.
    bell.frequency = m.top ? *m.top : std::sqrt(m.start * m.end);
    bell.q = q_for(m);
}

// Nothing when the marks can make a bell, else why not.
std::optional<std::string> check(const Marks& m, const Limits& limits) {
    // Ranges come first, so the comparisons below work on finite numbers only.
    if (!in_range(m.start, limits) || !in_range(m.end, limits) || (m.top && !in_range(*m.top, limits)))
        return range_sentence(limits);
    if (!(m.start < m.end)) return std::string("a fix's start must lie below its end");
    if (m.top && !(*m.top > m.start && *m.top < m.end)) return std::string("a fix's top must lie between its start and its end");
    return std::nullopt;
}

double default_gain(Kind kind) { return kind == Kind::peak ? kPeakCutDb : kDipLiftDb; }

// Normally one above the largest id, so gaps left by deleted bells aren't filled: ids 1 and 3 give
// 4. If the largest is already UINT32_MAX, adding 1 would wrap to 0, so the lowest free id from 1
// up is searched for instead. That search ends because add has already made sure that the draft
// holds fewer than 8 bells.
std::uint32_t next_id(const Draft& draft) {
    std::uint32_t largest = 0;
    for (const Bell& b : draft.bells) largest = std::max(largest, b.id);
    if (largest < UINT32_MAX) return largest + 1;
    for (std::uint32_t id = 1;; ++id)
        if (std::none_of(draft.bells.begin(), draft.bells.end(), [id](const Bell& b) { return b.id == id; })) return id;
}

// Adds a bell when the draft has room for it.
Outcome add(Draft draft, Bell bell, const Limits& limits) {
    if (draft.bells.size() >= kMaxBells) return "a draft holds " + std::to_string(kMaxBells) + " fixes at most: merge or delete one first";
    // The + 1 stands for the bell about to be added: with 95 bands in the correction and 4 bells
    // the total reaches 100 and passes, with 5 bells it would be 101 and is refused.
    if (limits.base_bands + draft.bells.size() + 1 > kMaxBands)
        return "the correction and its fixes hold " + std::to_string(kMaxBands) + " bands at most";
    bell.id = next_id(draft);
    draft.bells.push_back(std::move(bell));
    return Drafted{std::move(draft), std::nullopt};
}

Bell from_marks(Kind kind, Marks marks) {
    Bell bell;
    bell.kind = kind;
    bell.marks = marks;
    bell.gain = default_gain(kind);
    follow_marks(bell);
    return bell;
}

// Throws rather than refuses, and checks before narrowing so that a large number can't wrap round
// to the id of another bell.
std::uint32_t bell_id(const json::Value& value, const char* key) {
    const std::uint64_t id = json::to_u64(value, key);
    if (id > UINT32_MAX) throw json::Error("bell id " + std::to_string(id) + " is too large");
    return static_cast<std::uint32_t>(id);
}

// The pointer goes into the draft's vector, so it holds only until bells are added or removed.
Bell* find(Draft& draft, std::uint32_t id) {
    for (Bell& b : draft.bells)
        if (b.id == id) return &b;
    return nullptr;
}

std::string no_bell(std::uint32_t id) { return "no fix " + std::to_string(id) + " in the draft"; }

std::optional<double> given(const json::Value& command, const char* key) {
    const json::Value* v = json::find(command, key);
    if (v == nullptr || v->is_null()) return std::nullopt;
    return json::to_f64(*v, key);
}

Outcome mark(Draft draft, const json::Value& command, const Limits& limits) {
    const Kind kind = read_kind(json::need(command, "kind"), "kind");
    const json::Value& point = json::need(command, "point");
    const double hz = json::to_f64(json::need(command, "hz"), "hz");
    if (!in_range(hz, limits)) return range_sentence(limits);
    // Earlier marks are carried over only when they belong to the same kind; otherwise marking
    // starts from nothing.
    Pending pending = draft.pending && draft.pending->kind == kind ? *draft.pending : Pending{kind, {}, {}, {}};
    if (point == "start") {
        // A second start clears the top and end too, since they belonged to the previous fix. A
        // top or end marked before the first start is kept.
        if (pending.start) pending = Pending{kind, {}, {}, {}};
        pending.start = hz;
    } else if (point == "top") {
        pending.top = hz;
    } else if (point == "end") {
        pending.end = hz;
    } else {
        throw json::Error("unknown variant `" + std::string(point.is_string() ? point.get<std::string>() : json::write(point)) +
                          "`, expected one of `start`, `top`, `end`");
    }
    // Points may come in any order; until both start and end are there, the draft only remembers
    // what has been marked.
    if (!pending.start || !pending.end) {
        draft.pending = pending;
        return Drafted{std::move(draft), std::nullopt};
    }
    // Marked from either side: the lower of the two is where the fix starts. A top
    // outside them is left out.
    Marks marks{std::min(*pending.start, *pending.end), pending.top, std::max(*pending.start, *pending.end)};
    if (marks.top && !(*marks.top > marks.start && *marks.top < marks.end)) marks.top.reset();
    // After min and max this fails only when the two are equal, which would give a width of 0
    // octaves. The refusal discards the working copy, so the caller's draft keeps the marks it had
    // before this command.
    if (!(marks.start < marks.end)) return std::string("a fix's start and end must differ: mark its end again");
    // Cleared in the copy before add: if add refuses for lack of room, the caller's draft still
    // has its pending marks.
    draft.pending.reset();
    return add(std::move(draft), from_marks(kind, marks), limits);
}

// Changes only the values given, and checks all of them before assigning the first. The bell's
// marks aren't touched, so a later merge still takes its span from them.
Outcome edit(Draft draft, const json::Value& command, const Limits& limits) {
    const std::uint32_t id = bell_id(json::need(command, "bell"), "bell");
    const auto gain = given(command, "gain");
    const auto frequency = given(command, "frequency");
    const auto q = given(command, "q");
    Bell* bell = find(draft, id);
    if (bell == nullptr) return no_bell(id);
    // Written as a negated <= so that NaN is refused too; the Q test below works the same way.
    if (gain && !(std::fabs(*gain) <= kMaxGainDb)) return std::string("gains lie from -12 to 12 dB");
    if (frequency && !in_range(*frequency, limits)) return range_sentence(limits);
    if (q && !(*q >= kMinQ && *q <= kMaxQ)) return std::string("Q lies from 0.3 to 10");
    if (gain) bell->gain = *gain;
    if (frequency) bell->frequency = *frequency;
    if (q) bell->q = *q;
    return Drafted{std::move(draft), std::nullopt};
}

// Kind and gain stay as they are. A bell that had no marks gets them here, and from then on its
// span is read from them.
Outcome edit_marks(Draft draft, const json::Value& command, const Limits& limits) {
    const std::uint32_t id = bell_id(json::need(command, "bell"), "bell");
    const Marks marks = read_marks(json::need(command, "marks"));
    Bell* bell = find(draft, id);
    if (bell == nullptr) return no_bell(id);
    if (auto refusal = check(marks, limits)) return *refusal;
    bell->marks = marks;
    follow_marks(*bell);
    return Drafted{std::move(draft), std::nullopt};
}

Outcome change_kind(Draft draft, const json::Value& command) {
    const std::uint32_t id = bell_id(json::need(command, "bell"), "bell");
    const Kind kind = read_kind(json::need(command, "kind"), "kind");
    const bool confirmed = json::to_bool(json::need(command, "confirmed"), "confirmed");
    Bell* bell = find(draft, id);
    if (bell == nullptr) return no_bell(id);
    // Asking for the kind a bell already has succeeds without confirmation and leaves its gain
    // alone, whatever its sign.
    if (bell->kind == kind) return Drafted{std::move(draft), std::nullopt};
    // Only the change to a dip needs confirming, because it makes the gain positive: a peak at -4
    // dB becomes a dip at +4 dB.
    if (kind == Kind::dip && !confirmed) return std::string("turning a peak into a dip lifts it: confirm it first");
    bell->kind = kind;
    // A cut becomes a lift of the same size, and back.
    bell->gain = kind == Kind::peak ? -std::fabs(bell->gain) : std::fabs(bell->gain);
    return Drafted{std::move(draft), std::nullopt};
}

// The lowest and highest frequency a bell covers: its marks, else its half-gain points.
std::pair<double, double> span(const Bell& b) {
    if (b.marks) return {b.marks->start, b.marks->end};
    // Half the bandwidth lies on each side in octaves: a bell at 1000 Hz that is 2 octaves wide
    // has a factor of 2^1 = 2 and covers 500 to 2000 Hz.
    const double half = std::pow(2.0, korvel::eq::q_to_bandwidth(b.q) / 2.0);
    return {b.frequency / half, b.frequency * half};
}

Outcome merge(Draft draft, const json::Value& command, const Limits& limits) {
    const json::Value& ids = json::need(command, "bells");
    if (!ids.is_array() || ids.size() != 2) throw json::Error("`bells` must hold two bell ids");
    const std::uint32_t a = bell_id(ids[0], "bells");
    const std::uint32_t b = bell_id(ids[1], "bells");
    const bool accept = json::to_bool(json::need(command, "accept"), "accept");
    if (a == b) return std::string("pick two different fixes to merge");
    // Finds whichever of the two comes first in the draft, regardless of the order in the command.
    // It may be the end iterator, so it is dereferenced only after both ids have been found below.
    auto first = std::find_if(draft.bells.begin(), draft.bells.end(), [&](const Bell& x) { return x.id == a || x.id == b; });
    if (find(draft, a) == nullptr) return no_bell(a);
    if (find(draft, b) == nullptr) return no_bell(b);
    const Bell& earlier = *first;
    const Bell& later = *find(draft, earlier.id == a ? b : a);
    if (earlier.kind != later.kind) return std::string("only fixes of one kind merge");

    // Compared by size without sign; on a tie the earlier bell wins.
    const Bell& stronger = std::fabs(later.gain) > std::fabs(earlier.gain) ? later : earlier;
    const auto [lo_a, hi_a] = span(earlier);
    const auto [lo_b, hi_b] = span(later);
    // Half-gain points computed from a Q can fall outside the allowed frequencies, so the joint
    // span is cut to 20 Hz and the output's highest.
    Marks spanned{std::max(kMinHz, std::min(lo_a, lo_b)), std::nullopt, std::min(limits.max_hz, std::max(hi_a, hi_b))};
    // Starts as a copy of the stronger bell, which brings its kind, frequency and gain; the id and
    // Q are then replaced. The frequency isn't moved to the middle of the span.
    Bell into = stronger;
    into.id = earlier.id;
    into.q = q_for(spanned);
    // The result has marks only if both bells had them; otherwise it is described by frequency and
    // Q alone, like a manually added one.
    if (earlier.marks && later.marks) {
        if (stronger.frequency > spanned.start && stronger.frequency < spanned.end) spanned.top = stronger.frequency;
        into.marks = spanned;
    } else {
        into.marks.reset();
    }
    // An offer returns the draft unchanged together with the bell that accepting would produce.
    if (!accept) return Drafted{std::move(draft), MergePreview{a, b, into}};
    // `later` refers into the vector, where erasing shifts elements, so its id is copied out
    // first. The merged bell carries the earlier id and so survives the erase.
    const std::uint32_t gone = later.id;
    *first = into;
    std::erase_if(draft.bells, [gone](const Bell& x) { return x.id == gone; });
    return Drafted{std::move(draft), std::nullopt};
}

}  // namespace

// A command with missing or mistyped members throws, whereas one that reads but breaks a rule
// returns a sentence. Callers have to handle both.
std::variant<Drafted, std::string> apply(const Draft& draft, const json::Value& command, const Limits& limits) {
    json::expect_object(command, "a command");
    const std::string op = json::to_string(json::need(command, "op"), "op");
    if (op == "mark") return mark(draft, command, limits);
    if (op == "clear_marks") {
        Draft cleared = draft;
        cleared.pending.reset();
        return Drafted{std::move(cleared), std::nullopt};
    }
    if (op == "add") {
        const Kind kind = read_kind(json::need(command, "kind"), "kind");
        const Marks marks = read_marks(json::need(command, "marks"));
        if (auto refusal = check(marks, limits)) return *refusal;
        return add(draft, from_marks(kind, marks), limits);
    }
    // No marks are stored, so the bell's span in a merge is worked out from its Q.
    if (op == "add_manual") {
        Bell bell;
        bell.kind = read_kind(json::need(command, "kind"), "kind");
        bell.frequency = json::to_f64(json::need(command, "frequency"), "frequency");
        bell.q = json::to_f64(json::need(command, "q"), "q");
        bell.gain = default_gain(bell.kind);
        if (!in_range(bell.frequency, limits)) return range_sentence(limits);
        if (!(bell.q >= kMinQ && bell.q <= kMaxQ)) return std::string("Q lies from 0.3 to 10");
        return add(draft, bell, limits);
    }
    if (op == "edit") return edit(draft, command, limits);
    if (op == "edit_marks") return edit_marks(draft, command, limits);
    if (op == "kind") return change_kind(draft, command);
    if (op == "delete") {
        const std::uint32_t id = bell_id(json::need(command, "bell"), "bell");
        Draft out = draft;
        // The number erased tells whether the id existed; zero becomes a refusal.
        if (std::erase_if(out.bells, [id](const Bell& b) { return b.id == id; }) == 0) return no_bell(id);
        return Drafted{std::move(out), std::nullopt};
    }
    if (op == "merge") return merge(draft, command, limits);
    if (op == "undo") return std::string("undo is the daemon's to do");
    return "unknown command " + op;
}

}  // namespace korvel_sweep_tune
