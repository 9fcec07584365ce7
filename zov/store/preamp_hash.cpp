/*
 * Digests a compact JSON text of what the preamp depends on, and reads a stored rate back within
 * bounds.
 */
#include "zov/store/preamp_hash.h"

#include "zov/store/file_records.h"
#include "zov/store/json_text.h"
#include "zov/remote/secrets.h"

namespace zov {

std::string preamp_hash(const NamedPreset& preset, bool matched, double sample_rate_hz) {
    std::string text;
    // Key names, their order and the layout all enter the digest: altering one makes stored hashes
    // stop matching.
    JsonText out(text, JsonText::Layout::compact);
    out.open_object();
    out.key("kind");
    out.string(kind_name(preset.kind));
    out.key("matched");
    out.boolean(matched);
    out.key("rate_hz");
    out.number(sample_rate_hz);
    // Only the inner preset goes in, so a new name or description keeps the digest.
    write_sound(out, preset.preset);
    out.close_object();
    return remote::secret_sha256(text, false);
}

std::optional<double> preamp_rate_from(const korvel::json::Value& value) {
    if (!value.is_number()) return std::nullopt;
    // The negated test below also turns away NaN; 8000 and 768000 themselves pass.
    const double rate_hz = value.get<double>();
    // The rates an output may run at; a hand-edited value outside them is no rate.
    if (!(rate_hz >= 8000.0 && rate_hz <= 768000.0)) return std::nullopt;
    return rate_hz;
}

}  // namespace zov
