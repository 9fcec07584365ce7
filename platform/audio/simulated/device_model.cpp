// The simulated server's device model: what each object answers when its properties
// are read and what a write changes. All with `mu` held.

#include <algorithm>

#include "platform/audio/simulated/world.h"

namespace korvel::audio {

// Finds the kind of object by looking its id up in one table after another. `probe` asks only
// whether the property exists: `settable` passes it with no qualifier, so properties that need
// one, or that refuse reading, must answer ok to a probe.
Status SimulatedServer::Impl::read(ObjectId object, const Address& a, Value& out, const Value* q, bool probe) {
    if (object == system_object) return read_system(a, out, q, probe);
    if (Dev* d = dev(object)) return read_device(*d, a, out, q, probe);
    if (auto it = streams.find(object); it != streams.end()) return read_stream(it->second, a, out);
    if (auto it = procs.find(object); it != procs.end()) return read_process(it->second, a, out);
    // An id that belonged to an unplugged device, or to a device from before a restart, answers
    // `bad_device`; an id found nowhere answers `bad_object`.
    if (gone_devices.count(object)) return status::bad_device;
    if (auto it = taps.find(object); it != taps.end()) return read_tap(object, it->second, a, out);
    return status::bad_object;
}

Status SimulatedServer::Impl::read_system(const Address& a, Value& out, const Value* q, bool probe) {
    switch (a.selector) {
    case Selector::default_output: out = std::uint32_t{default_id()}; return status::ok;
    case Selector::device_list: {
        std::vector<ObjectId> ids;
        for (auto& [id, d] : devs)
            if (!d->removed) ids.push_back(id);
        out = ids;
        return status::ok;
    }
    case Selector::process_object_list: {
        std::vector<ObjectId> ids;
        for (auto& [id, p] : procs) ids.push_back(id);
        out = ids;
        return status::ok;
    }
    case Selector::unlinked_processes: {
        std::vector<ObjectId> ids;
        for (auto& [id, p] : procs)
            if (p.spec.unlinked) ids.push_back(id);
        out = ids;
        return status::ok;
    }
    case Selector::service_restarted: out = std::uint32_t{0}; return status::ok;
    // Both translations share one helper, which is handed a lookup for each; a pid or UID that
    // matches nothing gives `no_object` from its lookup.
    case Selector::translate_pid_to_process:
    case Selector::translate_uid_to_device:
        return read_translation(a.selector, q, probe,
                                {[&](std::int32_t pid) {
                                     const Proc* p = proc_by_pid(pid);
                                     return p ? p->id : no_object;
                                 },
                                 [&](const std::string& uid) {
                                     const Dev* d = dev_by_uid(uid);
                                     return d ? d->id : no_object;
                                 }},
                                out);
    case Selector::name: out = std::string("audio server"); return status::ok;
    default: return status::unknown_property;
    }
}

Status SimulatedServer::Impl::read_device(Dev& device, const Address& a, Value& out, const Value* q, bool probe) {
    const auto sel = a.selector;
    Dev* const d = &device;
    // Has two ways to say no: a null pointer when the address is outside the output scope or past
    // element 2, and a pointer to an empty optional when the element exists but has no control.
    // Callers test both before they dereference. Element 0 is the main control, 1 the left channel
    // and 2 the right.
    auto control = [&]() -> const std::optional<VolumeControl>* {
        if (a.scope != Scope::output || a.element > 2) return nullptr;
        return &d->spec.volume[a.element];
    };
    switch (sel) {
    case Selector::name: out = d->spec.name; return status::ok;
    case Selector::device_uid: out = d->spec.uid; return status::ok;
    case Selector::transport_type: out = static_cast<std::uint32_t>(d->spec.transport); return status::ok;
    case Selector::nominal_rate: out = d->rate; return status::ok;
    case Selector::available_rates:
        // A device with no listed rates offers just its current one, as a range of zero width: at
        // 48000 the answer is 48000 to 48000.
        out = d->spec.rates.empty() ? std::vector<Range>{{d->rate, d->rate}} : d->spec.rates;
        return status::ok;
    case Selector::is_alive: out = std::uint32_t{d->alive ? 1u : 0u}; return status::ok;
    case Selector::streams:
    case Selector::stream_configuration: {
        std::vector<ObjectId> ids;
        // Each test excludes only the opposite scope, so a scope that is neither input nor output
        // gets both directions, inputs first.
        if (a.scope != Scope::output) ids.insert(ids.end(), d->in_streams.begin(), d->in_streams.end());
        if (a.scope != Scope::input) ids.insert(ids.end(), d->out_streams.begin(), d->out_streams.end());
        if (sel == Selector::streams) {
            out = ids;
        } else {
            BufferLayout layout;
            for (ObjectId s : ids) layout.channels.push_back(streams[s].channels);
            out = layout;
        }
        return status::ok;
    }
    case Selector::hog_mode: out = d->spec.hog_pid; return status::ok;
    // Can be written but not read: the probe succeeds so that `settable` gets past its check and
    // `write` can reach the property, while a real read is refused.
    case Selector::io_proc_stream_usage:
        if (a.scope != Scope::input) return status::unknown_property;
        if (probe) return status::ok;
        return status::illegal_operation;
    case Selector::processor_overload: out = std::uint32_t{0}; return status::ok;
    case Selector::volume_db:
    case Selector::volume_scalar:
    case Selector::volume_range_db: {
        auto c = control();
        if (!c || !*c) return status::unknown_property;
        const VolumeControl& v = **c;
        if (sel == Selector::volume_db) out = static_cast<float>(v.db);
        else if (sel == Selector::volume_scalar) out = static_cast<float>(range_scalar(v, v.db));
        else out = Range{v.min_db, v.max_db};
        return status::ok;
    }
    case Selector::db_to_scalar: {
        auto c = control();
        if (!c || !*c) return status::unknown_property;
        // The probe is answered before the qualifier is looked at, since a probing caller may have
        // none. A real read needs a float, the dB value to convert on this control's range; the
        // control's own level plays no part.
        if (probe) return status::ok;
        if (!q || !std::holds_alternative<float>(*q)) return status::param;
        out = static_cast<float>(range_scalar(**c, std::get<float>(*q)));
        return status::ok;
    }
    case Selector::mute: {
        if (a.scope != Scope::output || a.element > 2 || !d->spec.mute[a.element]) return status::unknown_property;
        out = std::uint32_t{d->spec.mute[a.element]->on ? 1u : 0u};
        return status::ok;
    }
    case Selector::virtual_main_volume: {
        if (!d->spec.virtual_main_volume || a.scope != Scope::output || a.element != main_element)
            return status::unknown_property;
        const auto& v = d->spec.volume;
        // The answer comes from a single control, not a mean: the left channel's if there is one,
        // else the right's, else the main one. With left at -10 dB and right at -20 dB only the
        // left is reported. A device with no control at all reads as full volume, 1.0.
        const VolumeControl* c = v[1] ? &*v[1] : v[2] ? &*v[2] : v[0] ? &*v[0] : nullptr;
        out = static_cast<float>(c ? range_scalar(*c, c->db) : 1.0);
        return status::ok;
    }
    default: return status::unknown_property;
    }
}

Status SimulatedServer::Impl::read_stream(const Stream& stream, const Address& a, Value& out) {
    if (a.selector == Selector::terminal_type) {
        out = stream.terminal;
        return status::ok;
    }
    if (a.selector == Selector::physical_format && stream.scope == Scope::output) {
        const Dev* d = dev(stream.device);
        // Zero `output_bits` stands for a device that does not tell its physical format, so the
        // property is missing rather than zero. The rate reported is the device's current one and
        // follows a rate change.
        if (!d || d->spec.output_bits == 0) return status::unknown_property;
        out = StreamFormat{d->rate, stream.channels, d->spec.output_bits, false};
        return status::ok;
    }
    return status::unknown_property;
}

Status SimulatedServer::Impl::read_process(const Proc& p, const Address& a, Value& out) {
    switch (a.selector) {
    case Selector::process_pid: out = p.spec.pid; return status::ok;
    case Selector::process_bundle_id: out = p.spec.bundle_id; return status::ok;
    case Selector::process_is_running:
        out = std::uint32_t{p.spec.playing || p.spec.running_input ? 1u : 0u};
        return status::ok;
    case Selector::process_running_input: out = std::uint32_t{p.spec.running_input ? 1u : 0u}; return status::ok;
    case Selector::process_running_output: out = std::uint32_t{p.spec.playing ? 1u : 0u}; return status::ok;
    case Selector::process_devices: {
        std::vector<ObjectId> ids;
        // Aggregates are left out, so a process is listed on the physical devices it plays on and
        // never on an aggregate clocked by one of them.
        for (auto& [id, d] : devs)
            if (!d->removed && !d->aggregate && plays_on(p, *d)) ids.push_back(id);
        out = ids;
        return status::ok;
    }
    default: return status::unknown_property;
    }
}

// A tap records at the rate of the aggregate it feeds, else of the default output (or
// at the rate a test set for every tap).
Status SimulatedServer::Impl::read_tap(ObjectId id, const Tap& tap, const Address& a, Value& out) {
    // Zero means that no aggregate holding this tap has been found. The loop does not stop at a
    // match, so with several the one with the highest id decides. Without one the default output's
    // rate is used, or 48000 when there is no default device. A positive `tap_rate` then overrides
    // whatever was found: an aggregate at 44100 with `tap_rate` 96000 reads 96000.
    double rate = 0;
    for (auto& [did, d] : devs)
        if (!d->removed && d->aggregate && std::count(d->taps.begin(), d->taps.end(), id)) rate = d->rate;
    if (rate == 0) {
        Dev* def = dev_by_uid(default_uid);
        rate = def ? def->rate : 48000;
    }
    if (tap_rate > 0) rate = tap_rate;
    return read_tap_property(a.selector, tap.desc, tap.uid, rate, out);
}

Status SimulatedServer::Impl::settable(ObjectId object, const Address& a, bool& s) {
    Value ignored;
    // This probing read comes first for two reasons: a missing property returns its own error, and
    // the volume and mute cases below dereference `spec.volume[a.element]` and
    // `spec.mute[a.element]` relying on the read having checked the element's range and that the
    // control is there.
    Status st = read(object, a, ignored, nullptr, true);
    if (st != status::ok) return st;
    s = false;
    Dev* d = dev(object);
    switch (a.selector) {
    case Selector::nominal_rate: s = d && !d->aggregate && d->spec.rate_settable; break;
    case Selector::volume_db:
    case Selector::volume_scalar: s = d && d->spec.volume[a.element]->settable; break;
    case Selector::mute: s = d && d->spec.mute[a.element]->settable; break;
    case Selector::virtual_main_volume: s = d && d->spec.virtual_main_settable; break;
    case Selector::tap_description: s = true; break;
    case Selector::io_proc_stream_usage: s = true; break;
    case Selector::default_output: s = object == system_object; break;
    default: break;
    }
    return status::ok;
}

Status SimulatedServer::Impl::write(ObjectId object, const Address& a, const Value& v) {
    bool can = false;
    // The cases below dereference `d` and the controls without testing them; they rely on
    // `settable` having succeeded and said yes. A property made settable there needs the same
    // guarantee before it is handled here.
    if (Status st = settable(object, a, can); st != status::ok) return st;
    if (!can) return status::illegal_operation;
    if (auto it = taps.find(object); it != taps.end()) {
        // An empty reference is refused because the IO cycle dereferences every tap's description.
        if (!std::holds_alternative<TapDescriptionRef>(v) || !std::get<TapDescriptionRef>(v)) return status::param;
        it->second.desc = std::get<TapDescriptionRef>(v);
        notify(object, {Selector::tap_description});
        return status::ok;
    }
    if (a.selector == Selector::default_output) {
        if (!std::holds_alternative<std::uint32_t>(v)) return status::param;
        const Dev* to = dev(std::get<std::uint32_t>(v));
        if (!to || to->aggregate) return status::bad_device;
        make_default(*to);
        return status::ok;
    }
    Dev* d = dev(object);
    switch (a.selector) {
    case Selector::nominal_rate: {
        if (!std::holds_alternative<double>(v)) return status::param;
        double rate = std::get<double>(v);
        // A scripted refusal is tested before the rate itself, so it is returned even for a rate
        // the device does not offer.
        if (d->refusal != status::ok) return d->refusal;
        auto ranges = d->spec.rates.empty() ? std::vector<Range>{{d->rate, d->rate}} : d->spec.rates;
        bool offered = std::any_of(ranges.begin(), ranges.end(),
                                   [&](const Range& r) { return rate >= r.min && rate <= std::max(r.min, r.max); });
        if (!offered) return status::unsupported_format;
        // Without a relock time the rate changes before the write returns. With one, the write
        // answers ok while reads still give the old rate, and `apply_timers` makes the change once
        // `pending_at` has passed. A second write before then replaces the pending rate and
        // restarts the delay. Setting `timers_changed` lets `deliver_loop` leave its wait and
        // compute a deadline that includes this one.
        if (d->relock.count() == 0) {
            if (rate != d->rate) apply_rate(*d, rate, clock->now());
        } else {
            d->pending_rate = rate;
            d->pending_at = clock->now() + d->relock;
            timers_changed = true;
        }
        return status::ok;
    }
    case Selector::volume_db:
    case Selector::volume_scalar: {
        if (!std::holds_alternative<float>(v)) return status::param;
        VolumeControl& c = *d->spec.volume[a.element];
        double x = std::get<float>(v);
        // A scalar is spread linearly over the dB range: on a control from -60 to 0 dB, 0.5
        // becomes -60 + 0.5 * 60 = -30 dB. A dB value is taken as it is, and the clamp below
        // brings one outside the range to the nearest end, so an excessive level is not an error.
        double db = a.selector == Selector::volume_db ? x : c.min_db + std::clamp(x, 0.0, 1.0) * (c.max_db - c.min_db);
        c.db = std::clamp(db, c.min_db, c.max_db);
        notify_volume(d->id, a.element);
        return status::ok;
    }
    case Selector::mute: {
        if (!std::holds_alternative<std::uint32_t>(v)) return status::param;
        d->spec.mute[a.element]->on = std::get<std::uint32_t>(v) != 0;
        notify(d->id, a);
        return status::ok;
    }
    case Selector::virtual_main_volume: {
        if (!std::holds_alternative<float>(v)) return status::param;
        double s = std::clamp(static_cast<double>(std::get<float>(v)), 0.0, 1.0);
        // Every control present is set to the same fraction of its own range, so an earlier
        // difference between left and right is not kept. At 0.5 a control from -60 to 0 goes to
        // -30 dB and one from -40 to 0 to -20 dB. Each one changed sends its own notification.
        for (std::uint32_t e = 0; e < 3; ++e)
            if (auto& c = d->spec.volume[e]) {
                c->db = c->min_db + s * (c->max_db - c->min_db);
                notify_volume(d->id, e);
            }
        return status::ok;
    }
    case Selector::io_proc_stream_usage: {
        if (!std::holds_alternative<StreamUsage>(v)) return status::param;
        const auto& usage = std::get<StreamUsage>(v);
        // There must be exactly one flag per input stream, in stream order, because `prepare`
        // reads the flags by stream index; a procedure whose flags were never set gets every
        // stream.
        if (usage.enabled.size() != d->in_streams.size()) return status::param;
        for (auto& r : d->procs)
            if (r.id == usage.proc) {
                r.usage = usage.enabled;
                return status::ok;
            }
        // Only this device's procedures are searched, so an id that belongs to another device ends
        // here too.
        return status::bad_object;
    }
    default: return status::illegal_operation;
    }
}


}  // namespace korvel::audio
