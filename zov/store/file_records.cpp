/*
 * Writes each record as JSON text directly into the caller's `out`. The preset writers open and
 * close the object themselves, because the member writers add only its members.
 */
#include "zov/store/file_records.h"

#include "zov/presets/builtins.h"
#include "zov/store/record_text.h"

namespace zov {

void write_advanced(JsonText& out, const Advanced& advanced) { write_record_text(out, advanced); }

void write_level(JsonText& out, const Level& level) { write_record_text(out, level); }

void write_saved_app(JsonText& out, const apps::Saved& saved) { write_record_text(out, saved); }

void write_preset(JsonText& out, const NamedPreset& preset) {
    out.open_object();
    write_members_text(out, preset);
    write_sound(out, preset.preset);
    out.close_object();
}

void write_sound(JsonText& out, const korvel::eq::Preset& sound) { write_members_text(out, sound); }

void write_preset_sorted(JsonText& out, const NamedPreset& preset) {
    out.open_object();
    // Both sources go in one call, so their keys can be ordered together; two calls would order
    // each part separately.
    write_members_text<Order::sorted>(out, preset, preset.preset);
    out.close_object();
}

}  // namespace zov
