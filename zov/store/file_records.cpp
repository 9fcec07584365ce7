#include "zov/store/file_records.h"

#include "zov/store/preamp_hash.h"
#include "zov/store/record_text.h"

namespace zov {

namespace {

void write_band(JsonText& out, const korvel::eq::Band& band) {
    out.open_object();
    out.key("type");
    out.integer(korvel::eq::code(band.type));
    out.key("bypass");
    out.boolean(band.bypass);
    out.key("frequency");
    out.number(band.frequency);
    out.key("gain");
    out.number(band.gain);
    out.key("bandwidth");
    out.number(band.bandwidth);
    if (band.q) {
        out.key("q");
        out.number(*band.q);
    }
    if (band.channels) {
        out.key("channels");
        out.open_array();
        for (std::size_t channel : *band.channels) {
            out.element();
            out.integer(channel);
        }
        out.close_array();
    }
    out.close_object();
}

}  // namespace

void write_advanced(JsonText& out, const Advanced& advanced) { write_record_text(out, advanced); }

void write_level(JsonText& out, const Level& level) { write_record_text(out, level); }

void write_saved_app(JsonText& out, const apps::Saved& saved) { write_record_text(out, saved); }

void write_preset(JsonText& out, const NamedPreset& preset, std::string_view preamp_hash) {
    out.open_object();
    write_members_text(out, preset);
    if (!preamp_hash.empty()) {
        out.key(kPreampHashKey);
        out.string(preamp_hash);
    }
    write_sound(out, preset.preset);
    out.close_object();
}

void write_sound(JsonText& out, const korvel::eq::Preset& sound) {
    out.key("global");
    out.number(sound.global);
    out.key("bands");
    out.open_array();
    for (const korvel::eq::Band& band : sound.bands) {
        out.element();
        write_band(out, band);
    }
    out.close_array();
}

}  // namespace zov
