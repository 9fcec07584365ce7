#include "zov/store/file_records.h"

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

void write_tip_band(JsonText& out, const presets::TipBand& tip) {
    out.open_object();
    out.key("type");
    out.integer(korvel::eq::code(tip.type));
    out.key("frequency");
    out.number(tip.frequency);
    out.key("words");
    out.string(tip.words);
    out.key("replaces");
    out.boolean(tip.replaces);
    out.close_object();
}

}  // namespace

void write_advanced(JsonText& out, const Advanced& advanced) {
    out.open_object();
    out.key("matched");
    out.boolean(advanced.matched);
    out.key("level_match");
    out.boolean(advanced.level_match);
    out.key("volume");
    out.string(volume_mode_name(advanced.volume));
    out.close_object();
}

void write_level(JsonText& out, const Level& level) {
    out.open_object();
    out.key("db");
    out.number(level.db);
    out.key("mute");
    out.boolean(level.mute);
    out.close_object();
}

void write_saved_app(JsonText& out, const apps::Saved& saved) {
    out.open_object();
    out.key("name");
    out.string(saved.name);
    out.key("db");
    out.number(saved.db);
    out.key("mute");
    out.boolean(saved.mute);
    out.close_object();
}

void write_preset(JsonText& out, const NamedPreset& preset) {
    out.open_object();
    out.key("id");
    out.string(preset.id);
    out.key("name");
    out.string(preset.name);
    out.key("kind");
    out.string(kind_name(preset.kind));
    out.key("auto_preamp");
    out.boolean(preset.auto_preamp);
    out.key("builtin");
    out.boolean(preset.builtin);
    if (preset.description) {
        out.key("description");
        out.string(*preset.description);
    }
    if (preset.tip) {
        out.key("tip");
        out.string(*preset.tip);
    }
    if (!preset.tip_bands.empty()) {
        out.key("tip_bands");
        out.open_array();
        for (const presets::TipBand& tip : preset.tip_bands) {
            out.element();
            write_tip_band(out, tip);
        }
        out.close_array();
    }
    out.key("global");
    out.number(preset.preset.global);
    out.key("bands");
    out.open_array();
    for (const korvel::eq::Band& band : preset.preset.bands) {
        out.element();
        write_band(out, band);
    }
    out.close_array();
    out.close_object();
}

}  // namespace zov
