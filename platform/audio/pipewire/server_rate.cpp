// The graph's rate as this client asks for it: the "settings" metadata's
// "clock.force-rate", written while an output plays at the rate of what plays and
// taken back when the rate asked for is the graph's own again, when the last output
// goes and at exit. Beside it the layer writes a marker of its own naming the process
// that forced the rate and the rate it forced, so that a start after a killed
// predecessor takes back what that one left (and only that).
//
// A graph that runs keeps the rate it runs at when the force goes: PipeWire changes a
// running driver's rate only when one is forced. So the force is taken back in two
// steps: the graph's own rate is forced until the sinks tell a format at it (or 1.5 s
// pass), then nothing. A sink that stops meanwhile does not end the return: it stops
// for a moment whenever its links are made anew (korvel's own relinking at a switch),
// and a graph let go there may start again at the rate it was leaving.

#include "platform/audio/pipewire/server_impl.h"

#include <nlohmann/json.hpp>

namespace korvel::audio {

// Loop locked, mu held.
Status PipeWireServer::Impl::force_rate_to(double hz) {
    if (!settings_meta) return status::illegal_operation;
    if (!std::isfinite(hz) || hz <= 0) return status::param;
    if (!offers_rate(hz)) return status::unsupported_format;
    if (hz == clock_rate) {
        give_back_rate();
        return status::ok;
    }
    write_force(hz);
    return status::ok;
}

// A force is the graph's rate, not the device's: the device takes it when PipeWire
// reconfigures the driver it runs, and one forced while the streams' links are made
// anew (korvel's engine moving the players into its taps as it starts) now and then went
// to a driver of PipeWire's own for the moment the device had nothing linked. The device
// played on at its old rate, and the rate was told as set. So a device that runs is
// waited for to tell a format at the forced rate; one that tells another is suspended,
// so that it negotiates again when it wakes, and the force written again, a few times at
// most. One that never takes it has the force taken back: the graph plays at the
// device's rate, and the caller hears the rate was not taken. A device that does not run
// as the rate is forced, or rests by the end of a wait, wakes at the forced rate: nothing
// to wait for.
Status PipeWireServer::Impl::await_rate(ObjectId device, double hz) {
    std::unique_lock lock(mu);
    const auto resting_or_at_it = [&] {
        const Node* n = device_node(device);
        return !n || forced != hz || !n->running || !n->has_format() || n->format.sample_rate == hz;
    };
    const auto taken = [&] {
        const Node* n = device_node(device);
        return !n || forced != hz || (n->running && n->has_format() && n->format.sample_rate == hz);
    };
    if (forced != hz || hz == clock_rate) return status::ok;
    if (const Node* n = device_node(device); !n || !n->running) return status::ok;
    for (int tries = 1;; ++tries) {
        if (device_told.wait_for(lock, kTakeWithin, taken) || resting_or_at_it()) return status::ok;
        lock.unlock();
        const bool again = tries < kTakeTries;
        on_loop([&] {
            std::lock_guard held(mu);
            if (forced != hz) return;
            if (!again) {
                give_back_rate(true);
                return;
            }
            if (const Node* n = device_node(device); n && n->proxy) {
                const spa_command suspend = SPA_NODE_COMMAND_INIT(SPA_NODE_COMMAND_Suspend);
                pw_node_send_command(n->proxy, &suspend);
            }
            write_force(hz);
        });
        if (!again) return status::rate_not_taken;
        lock.lock();
    }
}

// Loop locked, mu held.
void PipeWireServer::Impl::write_force(double hz) {
    const std::string marker = nlohmann::json{{"pid", own_pid}, {"rate", hz}}.dump();
    const std::string value = rate_text(hz);
    // The marker first: a kill between the two leaves a marker without a rate, which
    // the next start simply removes.
    pw_metadata_set_property(settings_meta, PW_ID_CORE, kRateOwnerKey, "Spa:String:JSON", marker.c_str());
    pw_metadata_set_property(settings_meta, PW_ID_CORE, "clock.force-rate", "", value.c_str());
    forced = hz;
    rate_owner = marker;
    returning = hz == clock_rate;
    set_force_rate(hz);
    if (return_timer) {
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(kReturnWithin).count();
        timespec after{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
        pw_loop_update_timer(pw_thread_loop_get_loop(loop), return_timer, returning ? &after : nullptr, nullptr, false);
    }
}

// Loop locked, mu held.
void PipeWireServer::Impl::give_back_rate(bool now) {
    if (!settings_meta || forced <= 0) return;
    // Only while the graph still runs at what this client forced: a rate someone
    // else forced since is theirs.
    if (force_rate == forced) {
        // A rate other than the graph's own is taken back through the graph's own even
        // when the sinks seem to run at it already: the format they last told may be the
        // one from before the force, which they have not renegotiated yet.
        if (!now && (forced != clock_rate || !sinks_at(clock_rate))) {
            if (!returning) write_force(clock_rate);
            return;
        }
        pw_metadata_set_property(settings_meta, PW_ID_CORE, "clock.force-rate", "", "0");
        set_force_rate(0);
    }
    pw_metadata_set_property(settings_meta, PW_ID_CORE, kRateOwnerKey, nullptr, nullptr);
    rate_owner.clear();
    forced = 0;
    returning = false;
    if (return_timer) pw_loop_update_timer(pw_thread_loop_get_loop(loop), return_timer, nullptr, nullptr, false);
}

// Loop locked, mu held. Only a format a sink tells now counts: what the cache held from
// before the force may be a rate the sink has since left.
void PipeWireServer::Impl::settle_return(const Node& told) {
    if (returning && told.format.sample_rate == clock_rate && sinks_at(clock_rate)) give_back_rate(true);
}

// mu held.
bool PipeWireServer::Impl::sinks_at(double hz) const {
    for (const auto& [id, n] : nodes)
        if (n->device != no_object && n->running && n->has_format() && n->format.sample_rate != hz)
            return false;
    return true;
}

void PipeWireServer::Impl::on_return_timer(void* data, std::uint64_t) {
    auto* self = static_cast<Impl*>(data);
    std::lock_guard lock(self->mu);
    if (self->returning) self->give_back_rate(true);
}

// Loop locked, mu held. A marker left by a process that no longer has a connection
// to the server: its forced rate is taken back when the graph still runs at it.
void PipeWireServer::Impl::clear_killed_rate() {
    if (!settings_meta || rate_owner.empty()) return;
    const nlohmann::json marker = nlohmann::json::parse(rate_owner, nullptr, false);
    if (!marker.is_object() || !marker.contains("pid") || !marker["pid"].is_number_integer() ||
        !marker.contains("rate") || !marker["rate"].is_number())
        return;
    const auto pid = marker["pid"].get<std::int64_t>();
    if (pid == own_pid) return;
    for (auto& [id, c] : clients)
        if (c->pid == pid) return;  // its owner still plays
    if (force_rate == marker["rate"].get<double>()) {
        pw_metadata_set_property(settings_meta, PW_ID_CORE, "clock.force-rate", "", "0");
        set_force_rate(0);
    }
    pw_metadata_set_property(settings_meta, PW_ID_CORE, kRateOwnerKey, nullptr, nullptr);
    rate_owner.clear();
}

// mu held.
bool PipeWireServer::Impl::offers_rate(double hz) const {
    if (allowed_rates.empty()) return hz == clock_rate;
    return std::find(allowed_rates.begin(), allowed_rates.end(), hz) != allowed_rates.end() || hz == clock_rate;
}

// mu held. The cache takes the rate at once (the metadata echoes it later) and every
// device's listeners hear of a change.
void PipeWireServer::Impl::set_force_rate(double hz) {
    const double before = rate();
    force_rate = hz;
    if (rate() != before) notify_rate();
}

void PipeWireServer::Impl::notify_rate() {
    for (auto& [id, pw] : devices) notify(id, Selector::nominal_rate);
    for (auto& [id, a] : aggregates) notify(id, Selector::nominal_rate);
}

std::string PipeWireServer::Impl::rate_text(double hz) {
    char text[32];
    std::snprintf(text, sizeof text, "%.0f", hz);
    return text;
}

}  // namespace korvel::audio
