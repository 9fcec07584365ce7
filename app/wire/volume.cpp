/*
 * Codes the output volume's wire types as JSON: the level meter and the limit request by hand,
 * Volume and VolumeRequest through the header's key tables. The meter goes both ways, while the
 * limit request is only written.
 */
#include "app/wire/volume.h"

#include "app/json/coding.h"

namespace korvel::app {

std::optional<VolumeRead> volumeRead(std::string_view raw) {
    for (const auto& [value, name] : json::EnumNames<VolumeRead>::names)
        if (raw == name) return value;
    return std::nullopt;
}

}  // namespace korvel::app

namespace korvel::app::json {

namespace {

// The member under its own key, else under its snake_case form.
std::optional<double> level(const Value& v, const Path& path, std::string_view name, std::string_view snake) {
    auto it = v.find(name);
    // A `peakDb` that is present wins even when null: `peak_db` is then not looked at.
    if (it == v.end()) it = v.find(snake);
    if (it == v.end()) return std::nullopt;
    // The path takes the key actually found, so an error names the spelling that was sent.
    return json::read<std::optional<double>>(*it, path.member(it.key()));
}

}  // namespace

OutputLevel Coding<OutputLevel>::read(const Value& v, const Path& path) {
    if (!v.is_object()) wrongKind(v, "an object", path);
    OutputLevel out;
    out.peakDb = level(v, path, "peakDb", "peak_db");
    out.holdDb = level(v, path, "holdDb", "hold_db");
    auto limiting = v.find("limiting");
    if (limiting == v.end()) fail(path, "missing key `limiting`");
    out.limiting = json::read<bool>(*limiting, path.member("limiting"));
    out.reductionDb = level(v, path, "reductionDb", "reduction_db");
    return out;
}

Value Coding<OutputLevel>::write(const OutputLevel& l, const Path& path) {
    Value out = Value::object();
    // A level of none leaves its key out, which `level` reads back as none; `limiting` is written
    // even when false, since the reader requires it.
    if (l.peakDb) out["peakDb"] = json::write(*l.peakDb, path.member("peakDb"));
    if (l.holdDb) out["holdDb"] = json::write(*l.holdDb, path.member("holdDb"));
    out["limiting"] = l.limiting;
    if (l.reductionDb) out["reductionDb"] = json::write(*l.reductionDb, path.member("reductionDb"));
    return out;
}

Value Coding<VolumeLimitRequest>::write(const VolumeLimitRequest& r, const Path& path) {
    Value out = Value::object();
    out["device"] = r.device;
    out["db"] = json::write(r.db, path.member("db"));  // null removes the limit
    return out;
}

// The header declares both extern, so their users link against these.
template struct RecordCoding<Volume>;
template struct RecordCoding<VolumeRequest>;

}  // namespace korvel::app::json
