// What plugins ask for when they hear of another output (the per-device presets above
// all): one store write that selects the preset they name, stores the settings they
// save and resolves the automatic preamps for the output's rate (all of them only when
// the rate or the filter design changed).

#include <mutex>
#include <shared_mutex>

#include "eq-macos/engine/device.h"
#include "zov/plugins/settings.h"
#include "zov/services/daemon.h"
#include "zov/services/write_transaction.h"
#include "zov/support/log.h"

namespace zov {

namespace json = korvel::json;

bool Daemon::device_actions_at(const std::vector<TellAction>& actions, const std::string& output, double rate_hz,
                               std::optional<std::uint64_t> told_generation, bool selects) {
    std::optional<std::string> chosen;
    if (selects) {
        auto held = store.lock();
        for (const TellAction& a : actions) {
            if (!a.action.is("select_preset")) continue;
            const json::Value* id = a.action.member("preset");
            if (id == nullptr || !id->is_string()) continue;
            const std::string& text = id->get_ref<const std::string&>();
            if (text != held->selected && held->get(text) != nullptr) {
                chosen = text;
                break;
            }
        }
    }
    const std::vector<SettingsSave> saves = settings_saves(actions);
    std::vector<std::string> saved;
    // The per-device plugin remembers the selection for the output in the same write.
    auto found = plugins.find("per-device");
    const PluginHandle device = std::holds_alternative<PluginHandle>(found) ? std::get<PluginHandle>(found) : nullptr;
    bool remembered = false;
    // The configuration locks go with the write: the selection is told with none held.
    const Routed routed = saving(saves, device != nullptr, [&] {
        Routed written = update(Change{[&](Store& next) -> Routed {
                                 const PresetList presets_before = next.presets;
                                 if (told_generation && volume.told_count.load() != *told_generation)
                                     return StatusText{409, "the output changed: its replies are stale"};
                                 if (chosen && next.get(*chosen) == nullptr)
                                     return StatusText{404, "preset " + quoted_id(*chosen) + " was deleted since"};
                                 saved = save_settings(next, saves);
                                 if (chosen) next.selected = *chosen;
                                 if (device) remembered = remember_in(next, *engine.current_output.lock());
                                 next.resolve_changed_preamps(presets_before, next.advanced.matched, rate_hz);
                                 return next.state();
                             },
                             // A preset the plugins choose ends the audition, as a choice by hand does.
                             true, chosen ? std::function<void()>([this] { measurement.end_audition(); }) : nullptr,
                             std::nullopt, false});
        if (!refused(written) && remembered) restore_held(device);
        return written;
    });
    if (const auto* refusal = std::get_if<StatusText>(&routed)) {
        const korvel::engine::Status now = *engine.last_status.lock();
        const auto kind = now.reading_uid == output ? static_cast<korvel::engine::Transport>(now.transport)
                                                    : korvel::engine::Transport::Other;
        log::line(std::string("zov: following the ") + korvel::engine::transport_label(kind) + " output: " + refusal->text);
        return false;
    }
    tell_selection();
    plugins.settled(saved);
    return true;
}

}  // namespace zov
