/*
 * Reads, writes and checks the records of a draft, and turns a bell into an equaliser band. The
 * shared records go through common templates, while `Point` and `MergePreview` are read by hand
 * here. Reading settles only the shape of a value; its ranges are held by `check`, which a caller
 * runs on the whole draft.
 */
#include "zov/sweep_tune/draft.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "base/json/record_writer.h"
#include "zov/sweep_tune/record_reading.h"

namespace zov::sweep_tune {

const char* name(BellKind kind) { return kind == BellKind::peak ? "peak" : "dip"; }

BellKind read_bell_kind(const json::Value& value) { return read_value<BellKind>(value); }

Point read_point(const json::Value& value) {
    // The variant's index becomes the enum value, so the names must stay in the order of `Point`:
    // "end" is index 2, `Point::end`.
    return static_cast<Point>(read_variant(value, "enum Point", {"start", "top", "end"}));
}

Marks read_marks(const json::Value& value) { return read_record<Marks>(value); }

Pending read_pending(const json::Value& value) { return read_record<Pending>(value); }

Bell read_bell(const json::Value& value) { return read_record<Bell>(value); }

MergePreview read_merge(const json::Value& value) {
    Record r(value, "struct MergePreview", {{"bells"}, {"into"}});
    const json::Value& ids = r.need("bells");
    if (!ids.is_array()) throw json::Error("invalid type: " + found(ids) + ", expected an array of length 2");
    if (ids.size() != 2) throw json::Error("invalid length " + std::to_string(ids.size()) + ", expected an array of length 2");
    // Braces evaluate from left to right, so a bad id is reported before a bad `into`.
    return MergePreview{{read_u32(ids[0]), read_u32(ids[1])}, read_bell(r.need("into"))};
}

json::Value to_json(const Marks& marks) { return json::write_sorted(marks); }

json::Value to_json(const Pending& pending) { return json::write_sorted(pending); }

json::Value to_json(const Bell& bell) { return json::write_sorted(bell); }

json::Value to_json(const Draft& draft) { return json::write_sorted(draft); }

json::Value to_json(const MergePreview& merge) {
    return json::Value{{"bells", json::Value::array({merge.bells[0], merge.bells[1]})}, {"into", to_json(merge.into)}};
}

// Stops at the first failure: the counts, then the ids, then each bell in order, then the pending
// marks.
std::optional<std::string> check(const Draft& draft, std::uint64_t base_bands, double max_hz) {
    const std::vector<Bell>& bells = draft.bells;
    // With 95 base bands, 5 bells make 100 and pass; a sixth is refused.
    if (bells.size() >= 9 || base_bands + bells.size() > 100) return "too many bells";
    std::set<std::uint32_t> ids;
    for (const Bell& bell : bells) ids.insert(bell.id);
    // A repeated id makes the set smaller than the list, and the set is sorted, so its first
    // element alone tells whether a 0 is present.
    if (ids.size() != bells.size() || (!ids.empty() && *ids.begin() == 0)) return "bell ids must be distinct and positive";
    // Comparisons with NaN are false, so a NaN fails every "within" test.
    auto within = [](double value, double low, double high) { return std::isfinite(value) && value >= low && value <= high; };
    auto in_band = [&](double hz) { return within(hz, 20.0, max_hz); };
    for (const Bell& bell : bells) {
        bool ok = in_band(bell.frequency) && std::abs(bell.gain) <= 12.0 && within(bell.q, 0.3, 10.0);
        if (ok && bell.marks) {
            const Marks& m = *bell.marks;
            ok = in_band(m.start) && in_band(m.end) && m.start < m.end;
            // An absent top is fine; a present one lies strictly between start and end.
            if (ok && m.top) ok = in_band(*m.top) && *m.top > m.start && *m.top < m.end;
        }
        if (!ok) return "bell " + std::to_string(bell.id) + " is out of range";
    }
    // Pending marks are held to the range only: any may be absent, and their order is not
    // compared.
    if (draft.pending)
        for (const auto& mark : {draft.pending->start, draft.pending->top, draft.pending->end})
            if (mark && !in_band(*mark)) return "a mark is out of range";
    return std::nullopt;
}

korvel::eq::Band band(const Bell& bell) {
    korvel::eq::Band out;
    out.type = korvel::eq::BandType::Peak;
    out.bypass = false;
    out.frequency = bell.frequency;
    out.gain = bell.gain;
    out.q = bell.q;
    // For Q = 1 this is 2.885 * asinh(0.5), about 1.39 octaves.
    out.bandwidth = 2.0 / std::log(2.0) * std::asinh(1.0 / (2.0 * bell.q));
    return out;
}

}  // namespace zov::sweep_tune
