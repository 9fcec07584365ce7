// GET /presets/<id>/export?format=F: a preset as a file the user keeps, in the daemon's
// own format or as Equalizer APO text, with the name to suggest for it.

#include <string>
#include <utility>

#include "eq-core/apo.h"
#include "zov/http/route_inputs.h"
#include "zov/presets/preset_file.h"
#include "zov/routes/presets.h"
#include "zov/support/build_info.h"

namespace zov {

namespace json = korvel::json;
namespace apo = korvel::eq::apo;

namespace {

json::Value exported(const std::string& format, std::string filename, std::string text) {
    return json::Value{{"filename", std::move(filename)}, {"format", format}, {"text", std::move(text)}};
}

}  // namespace

Routed get_export(StoreService& store, const Call& call) {
    const std::string format = form_value(call.query, "format").value_or("");
    // Asked for before the store is locked below, so the call doesn't run inside that lock.
    const bool matched = store.design();
    const std::string_view id = call.params.at(0);
    NamedPreset preset;
    {
        // The preset is copied under the lock and its text built afterwards, so an export doesn't
        // keep the store from others. The pointer from get is used only while the guard lives.
        auto held = store.lock();
        const NamedPreset* found = held->get(id);
        if (found == nullptr) return StatusText{404, "no preset " + quoted_id(id)};
        preset = *found;
    }
    // The daemon's own format is written from the copy as stored, so this branch has to come
    // before resolve_preamp settles the preamp for one sample rate.
    if (format == "korvel") {
        std::string text = import::korvel_file(preset);
        if (text.size() > kMaxPresetFileBytes)
            return StatusText{413, "this preset is over 256 KiB as a .korvel file, which can't be imported back: "
                                   "shorten its description to export it"};
        return exported(format, import::file_name(preset.name, ".korvel"), std::move(text));
    }
    // An absent format arrives as an empty string and is refused here too. The preset was looked
    // up first, so an unknown id answers 404 whatever the format.
    if (format != "apo" && format != "graphiceq")
        return StatusText{400, "bad format " + quoted_id(format) + ": use apo, graphiceq or korvel"};

    // The APO forms carry a concrete preamp: the automatic one as it stands at 48 kHz.
    preset.resolve_preamp(matched, kPreampSampleRateHz);
    // Built after resolve_preamp, so auto_preamp is read from the resolved preset.
    apo::ExportInfo info{preset.name, build_id(), apo::Source{preset.kind == Kind::Graphic, matched}, preset.auto_preamp};
    try {
        if (format == "graphiceq")
            return exported(format, import::file_name(preset.name, " GraphicEQ.txt"),
                            apo::export_graphic_eq(preset.preset, info));
        std::string text = apo::export_parametric(preset.preset, info);
        if (text.size() > kMaxPresetFileBytes)
            return StatusText{413, "this preset is over 256 KiB as APO text, which can't be imported back: "
                                   "shorten its name to export it"};
        return exported(format, import::file_name(preset.name, " ParametricEQ.txt"), std::move(text));
    } catch (const apo::Error& e) {
        // The exporter's own message becomes the reply when it throws on a preset.
        return StatusText{400, e.what()};
    }
}

}  // namespace zov
