// Listening to the volume controls of the current output device, so that a volume
// the user moves reaches the status with the next reconcile.

#include <algorithm>
#include <array>

#include "eq-macos/supervisor/listeners.h"
#include "eq-macos/supervisor/supervised.h"

namespace korvel::engine {

namespace {

struct Control {
    audio::Selector selector;
    std::uint32_t element;
    const char* name;
};

// Candidates, not requirements: watch() listens to those rows that the device has.
constexpr std::array<Control, 10> kControls{{
    {audio::Selector::volume_scalar, 0, "volume scalar"},
    {audio::Selector::volume_scalar, 1, "volume scalar"},
    {audio::Selector::volume_scalar, 2, "volume scalar"},
    {audio::Selector::volume_db, 0, "volume dB"},
    {audio::Selector::volume_db, 1, "volume dB"},
    {audio::Selector::volume_db, 2, "volume dB"},
    {audio::Selector::mute, 0, "mute"},
    {audio::Selector::mute, 1, "mute"},
    {audio::Selector::mute, 2, "mute"},
    {audio::Selector::virtual_main_volume, 0, "virtual main volume"},
}};

audio::Address output_address(audio::Selector selector, std::uint32_t element) {
    return audio::Address{selector, audio::Scope::output, element};
}

}  // namespace

// Brings the listeners in line with the wanted state and may be called repeatedly for the same
// device: working listeners stay and only the missing ones are tried. Returns the controls whose
// listener could not be added in this call. The mutex is held throughout, so the record and the
// registrations change together.
std::vector<volume::Failure> Supervised::watch(bool on, audio::ObjectId device) {
    std::vector<volume::Failure> failures;
    std::lock_guard lock(watched.mutex);
    std::optional<Watched>& w = watched.value;
    // Removal uses w->device because the argument may already name the new device.
    if (w && !(on && w->device == device)) {
        for (const auto& [selector, element] : w->pairs)
            server().remove_listener(w->device, output_address(selector, element), &property_changed, sender);
        w.reset();
    }
    if (!on) {
        watch_failed = false;
        return failures;
    }
    if (!w) w = Watched{device, {}};
    for (const Control& c : kControls) {
        const std::pair<audio::Selector, std::uint32_t> pair{c.selector, c.element};
        // A pair is recorded only after add_listener succeeded, so a refused one is tried again at
        // the next call, while a working one is not registered twice.
        if (std::find(w->pairs.begin(), w->pairs.end(), pair) != w->pairs.end()) continue;
        const audio::Address a = output_address(c.selector, c.element);
        // A control the device lacks is no failure; it is looked for again at the next call.
        if (!server().has(device, a)) continue;
        audio::Status st = server().add_listener(device, a, &property_changed, sender);
        if (st == audio::status::ok)
            w->pairs.push_back(pair);
        else
            failures.push_back(volume::Failure{c.name, c.element, st});
    }
    watch_failed = !failures.empty();
    return failures;
}

// Drops the record without calling remove_listener, so the next watch() that is on adds a listener
// for every listed control the device has.
void Supervised::forget_watch() {
    std::lock_guard lock(watched.mutex);
    watched.value.reset();
}

}  // namespace korvel::engine
