/*
 * Answers the status menu's questions about output devices by querying the audio server one
 * property at a time. The reads go through one typed helper, which folds a failed call and a value
 * of an unexpected type into the same empty answer, so callers handle a single kind of "unknown".
 * Nothing is cached between calls, so each menu that asks gets the server's present state. The
 * server pointer may be null; each public query checks it first and then answers empty. The hooks
 * reach one shared object, made when the first of them is called.
 */
#include "app/ui/menu_bar/output_devices.h"

#include <numeric>

#include <QLocale>

#include "app/support/log.h"
#include "platform/audio/pipewire/pipewire_server.h"
#include "platform/audio/server.h"
#include "platform/audio/status_words.h"

namespace korvel::app {

namespace {

using audio::Address;
using audio::Scope;
using audio::Selector;

// `T` must be one of the types `audio::Value` can hold, or `std::get_if` does not compile.
template <class T>
std::optional<T> read(audio::Server& server, audio::ObjectId object, Address address) {
    audio::Value value;
    if (server.get(object, address, value) != audio::status::ok) return std::nullopt;
    if (const T* got = std::get_if<T>(&value)) return *got;
    return std::nullopt;
}

// The bits per sample of the device's first output stream as the server plays it to the
// hardware; none when that cannot be read or says 0.
std::optional<int> bits(audio::Server& server, audio::ObjectId device) {
    auto streams = read<std::vector<audio::ObjectId>>(server, device, {Selector::streams, Scope::output});
    if (!streams || streams->empty()) return std::nullopt;
    auto format = read<audio::StreamFormat>(server, streams->front(), {Selector::physical_format});
    if (!format || format->bits_per_channel == 0) return std::nullopt;
    return static_cast<int>(format->bits_per_channel);
}

}  // namespace

std::function<OutputDevices&()> OutputDevices::lazy() {
    // The outer pointer is shared by all copies of the returned function, so the three hooks made
    // from it reach one object. Capturing a single pointer would give each copy its own, and each
    // would connect separately.
    auto held = std::make_shared<std::shared_ptr<OutputDevices>>();
    return [held]() -> OutputDevices& {
        if (!*held) {
            // The object is kept whatever `connect` returned, so the connection is attempted once
            // per lazy() function and its failure logged once.
            std::string why;
            *held = std::make_shared<OutputDevices>(audio::PipeWireServer::connect(&why));
            if (!why.empty()) appLog("korvel: no output devices to list: " + why);
        }
        return **held;
    };
}

void OutputDevices::hook(StatusMenu::Hooks& hooks, std::function<OutputDevices&()> devices) {
    hooks.outputs = [devices] { return devices().list(); };
    hooks.currentOutput = [devices] { return devices().current(); };
    hooks.selectOutput = [devices](std::uint32_t id) { devices().select(id); };
}

std::optional<std::uint32_t> OutputDevices::transportType(const std::string& uid) const {
    if (!server_) return std::nullopt;
    audio::Value device;
    const audio::Value qualifier(uid);
    if (server_->get(audio::system_object, {Selector::translate_uid_to_device}, device, &qualifier) != audio::status::ok)
        return std::nullopt;
    // An ok status can still carry `no_object`, so the id is checked before it is used for the
    // second query.
    const auto* id = std::get_if<std::uint32_t>(&device);
    if (!id || *id == audio::no_object) return std::nullopt;
    return read<std::uint32_t>(*server_, *id, {Selector::transport_type});
}

std::vector<StatusMenuModel::Output> OutputDevices::list() const {
    std::vector<StatusMenuModel::Output> out;
    if (!server_) return out;
    auto devices = read<std::vector<audio::ObjectId>>(*server_, audio::system_object, {Selector::device_list});
    if (!devices) return out;
    for (audio::ObjectId id : *devices) {
        auto layout = read<audio::BufferLayout>(*server_, id, {Selector::stream_configuration, Scope::output});
        if (!layout) continue;
        // Channels are summed over the device's output buffers: a layout of {2, 2} gives 4. A
        // device that only records sums to 0 and is skipped below.
        std::uint32_t channels = std::accumulate(layout->channels.begin(), layout->channels.end(), 0u);
        if (channels < 1) continue;
        // korvel's own (and any other program's) gathering devices are not outputs to pick.
        auto transport = read<std::uint32_t>(*server_, id, {Selector::transport_type});
        // A device whose transport cannot be read stays in the list; only a known aggregate is
        // dropped.
        if (transport && (*transport == static_cast<std::uint32_t>(audio::Transport::aggregate) ||
                          *transport == static_cast<std::uint32_t>(audio::Transport::auto_aggregate)))
            continue;
        auto name = read<std::string>(*server_, id, {Selector::name});
        if (!name) continue;
        // An unreadable rate leaves the row without a format line, while unreadable bits are
        // passed on as none and the line is still made.
        std::optional<std::string> format;
        if (auto rate = read<double>(*server_, id, {Selector::nominal_rate}))
            format = StatusMenuModel::format(*rate, bits(*server_, id), static_cast<int>(channels), QLocale());
        out.push_back({id, *name, format});
    }
    return out;
}

std::optional<std::uint32_t> OutputDevices::current() const {
    if (!server_) return std::nullopt;
    // No filter is applied here, so the id may belong to a device that list() leaves out, and then
    // no listed output matches it.
    return read<std::uint32_t>(*server_, audio::system_object, {Selector::default_output});
}

void OutputDevices::select(std::uint32_t id) const {
    if (!server_) return;
    audio::Status status = server_->set(audio::system_object, {Selector::default_output}, audio::Value(id));
    if (status != audio::status::ok) appLog("korvel: output switch failed: " + audio::status_words(status));
}

}  // namespace korvel::app
