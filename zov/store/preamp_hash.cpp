#include "zov/store/preamp_hash.h"

#include "zov/store/file_records.h"
#include "zov/store/json_text.h"
#include "zov/remote/secrets.h"

namespace zov {

std::string preamp_hash(const NamedPreset& preset, bool matched, double sample_rate_hz) {
    std::string text;
    JsonText out(text, JsonText::Layout::compact);
    out.open_object();
    out.key("kind");
    out.string(kind_name(preset.kind));
    out.key("matched");
    out.boolean(matched);
    out.key("rate_hz");
    out.number(sample_rate_hz);
    write_sound(out, preset.preset);
    out.close_object();
    return remote::secret_sha256(text, false);
}

}  // namespace zov
