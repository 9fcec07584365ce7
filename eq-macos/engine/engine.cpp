/*
 * Builds a running audio path and takes it down again. `start` makes an `Engine` and lets `build`
 * add one piece after another: listeners on the output, process taps, an aggregate device joining
 * output and taps, the `Shared` state and the IO procedure. The steps record what they made in
 * members such as `listening`, `tap`, `aggregate`, `proc_id` and `started`, and the destructor
 * undoes what those members show, so a start that fails halfway uses the same teardown. The IO
 * procedure reaches `Shared` through `io_target`, and teardown fades out before it stops that
 * procedure.
 */
#include "eq-macos/engine/engine.h"


#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "eq-macos/engine/tap_watch.h"
#include "eq-macos/io/health.h"
#include "eq-macos/io/ramps.h"
#include "eq-macos/support/log.h"

namespace korvel::engine {

using audio::Address;
using audio::Scope;
using audio::Selector;
using audio::Value;
namespace status = audio::status;

namespace {

// The rates print in their shortest exact decimal form (48, 44.1).
std::string khz(double rate_hz) {
    char text[32];
    auto [end, ec] = std::to_chars(text, text + sizeof text, rate_hz / 1000.0);
    return ec == std::errc() ? std::string(text, end) : std::string("?");
}

// Teardown goes on after a failure, so the error is logged here rather than returned.
void cleanup(const Error& error) { log::plain("korvel cleanup: " + error.text()); }

// `overload` picks the callback in `procedure`; `required` decides whether a failed registration
// fails the start or is passed over.
struct DeviceListener {
    Selector selector;
    Scope scope;
    bool overload;
    bool required;
};
constexpr DeviceListener kOutputListeners[] = {
    {Selector::nominal_rate, Scope::global, false, true},
    {Selector::is_alive, Scope::global, false, false},
    // A program that takes the output for itself, or lets it go.
    {Selector::hog_mode, Scope::global, false, false},
};
constexpr DeviceListener kAggregateListeners[] = {
    {Selector::stream_configuration, Scope::input, false, true},
    {Selector::processor_overload, Scope::global, true, false},
    {Selector::is_alive, Scope::global, false, false},
};

// Registration and removal must name the same callback, so both ask here. Without an overload
// callback from the caller, `health::overloaded` is used.
audio::Listener procedure(const Listeners& l, const DeviceListener& d) {
    return d.overload ? (l.overloaded ? l.overloaded : &health::overloaded) : l.changed;
}

Result<std::pair<audio::ObjectId, std::string>> create_tap(audio::Server& server, const audio::TapDescription& d) {
    audio::ObjectId id = 0;
    audio::Status st = server.create_process_tap(d, id);
    if (st != status::ok) return Error{"create process tap", st};
    std::string uuid = d.uuid;
    // The aggregate's description later names the tap by this upper-case form. The lambda takes an
    // unsigned char because `toupper` is undefined for most negative values.
    std::transform(uuid.begin(), uuid.end(), uuid.begin(), [](unsigned char c) { return std::toupper(c); });
    return std::make_pair(id, uuid);
}

}  // namespace

audio::TapDescription describe(audio::TapDescription d, bool mute) {
    d.name = "korvel";
    d.is_private = true;
    // `muted_when_tapped` silences the processes' direct way to the output only while the tap is
    // being read, so their sound is not heard twice.
    d.mute = mute ? audio::TapMute::muted_when_tapped : audio::TapMute::unmuted;
    return d;
}

audio::TapDescription global_tap(audio::ObjectId own_process, const std::vector<audio::ObjectId>& excluded, bool mute,
                                 const std::optional<std::string>& uuid) {
    // The engine's own process is excluded, or its output would be captured again and feed back.
    std::vector<audio::ObjectId> list{own_process};
    list.insert(list.end(), excluded.begin(), excluded.end());
    audio::TapDescription d = describe(audio::TapDescription::stereo_global_excluding(std::move(list)), mute);
    if (uuid) d.uuid = *uuid;
    return d;
}

audio::TapDescription mixdown(const std::vector<audio::ObjectId>& processes, const std::optional<std::string>& uuid) {
    audio::TapDescription d = describe(audio::TapDescription::stereo_mixdown(processes), true);
    if (uuid) d.uuid = *uuid;
    return d;
}

std::pair<std::vector<SlotTap>, std::vector<Start>> create_slots(audio::Server& server, const std::vector<Start>& starts) {
    std::pair<std::vector<SlotTap>, std::vector<Start>> made;
    // The two lists stay parallel because a failed start enters neither: of A, B and C with B
    // failing, both hold A and C, and index 1 is C in each. Later steps pair them by that index.
    for (const Start& start : starts) {
        auto tap = create_tap(server, mixdown(start.processes));
        if (auto* e = std::get_if<Error>(&tap)) {
            log::plain("korvel apps: a slot: " + e->text());
            continue;
        }
        auto [id, uuid] = std::get<std::pair<audio::ObjectId, std::string>>(tap);
        made.first.push_back(SlotTap{uuid, start.processes, start.holder, id});
        made.second.push_back(start);
    }
    return made;
}

bool tap_auto_start() {
    const char* value = std::getenv("KORVEL_TAPAUTOSTART");
    // On unless the variable is exactly "0"; a value such as "false" leaves it on.
    return !(value && std::strcmp(value, "0") == 0);
}

audio::AggregateDescription describe_aggregate(const std::string& tap_uuid, const std::vector<SlotTap>& slots,
                                               const std::string& output_uid) {
    audio::AggregateDescription d;
    d.name = "korvel";
    d.uid = "korvel." + tap_uuid;
    d.main_subdevice = output_uid;
    d.is_private = true;
    d.is_stacked = false;
    d.tap_auto_start = tap_auto_start();
    d.subdevices = {output_uid};
    // The global tap comes first and `slots[k]` follows at position k + 1 in the list, so
    // `slots[1]` is the third tap.
    d.taps.push_back({tap_uuid, true});
    for (const SlotTap& s : slots) d.taps.push_back({s.uuid, true});
    return d;
}

// Processes of a slot without a holder are not added for that slot, so the global tap can go on
// capturing them. The result is sorted, with repeats kept.
std::vector<audio::ObjectId> exclusions(const std::vector<SlotTap>& slots, const std::vector<audio::ObjectId>& direct) {
    std::vector<audio::ObjectId> out;
    for (const SlotTap& s : slots)
        if (s.holder) out.insert(out.end(), s.processes.begin(), s.processes.end());
    out.insert(out.end(), direct.begin(), direct.end());
    std::sort(out.begin(), out.end());
    return out;
}

Result<std::vector<Input>> input_streams(audio::Server& server, audio::ObjectId device) {
    const Address config{Selector::stream_configuration, Scope::input};
    std::size_t bytes = 0;
    audio::Status st = server.get_size(device, config, bytes);
    if (st != status::ok) return Error{"read streams", st};
    Value v;
    st = server.get(device, config, v);
    if (st != status::ok) return Error{"read streams", st};
    std::vector<std::uint32_t> channels;
    if (auto* layout = std::get_if<audio::BufferLayout>(&v)) channels = layout->channels;
    // `bytes - 8` would wrap around for a shorter reply, hence the test. A reply of 40 bytes gives
    // (40 - 8) / 16 = 2 streams, or fewer if the layout has fewer entries.
    std::size_t count = bytes < 8 ? 0 : std::min(channels.size(), (bytes - 8) / 16);
    channels.resize(count);
    auto streams = object_list(server, device, Address{Selector::streams, Scope::input}, "list streams");
    if (auto* e = std::get_if<Error>(&streams)) return *e;
    const auto& ids = std::get<std::vector<audio::ObjectId>>(streams);
    // Channels and terminal types are joined by position, so lists of different lengths cannot be
    // paired and the read fails.
    if (ids.size() != count) return Error{"read input streams", status::param};
    std::vector<Input> out;
    for (std::size_t i = 0; i < count; ++i) {
        Value t;
        st = server.get(ids[i], Address{Selector::terminal_type}, t);
        if (st != status::ok) return Error{"read input streams", st};
        if (!std::holds_alternative<std::uint32_t>(t)) return Error{"read input streams", status::param};
        out.push_back({channels[i], std::get<std::uint32_t>(t)});
    }
    return out;
}

// Finds where the `t` tap streams begin among the aggregate's inputs `a`, given the device's own
// inputs `d`. With one microphone and two taps, [mic, tap, tap] gives 1 and [tap, tap, mic] gives
// 0. In both layouts the device's streams must appear in their own order; if both fit, the taps
// are taken to be last.
std::pair<bool, std::size_t> tap_stream(const std::vector<Input>& a, const std::vector<Input>& d, const Input& tap,
                                        std::size_t t) {
    const std::size_t n = a.size(), m = d.size();
    auto all_taps = [&](std::size_t from, std::size_t to) {
        return std::all_of(a.begin() + static_cast<std::ptrdiff_t>(from), a.begin() + static_cast<std::ptrdiff_t>(to),
                           [&](const Input& i) { return i == tap; });
    };
    if (n == m + t) {
        if (all_taps(m, n) && std::equal(d.begin(), d.end(), a.begin())) return {true, m};
        if (all_taps(0, t) && std::equal(d.begin(), d.end(), a.begin() + static_cast<std::ptrdiff_t>(t))) return {true, 0};
    } else if (n == t && all_taps(0, n)) {
        // Here the aggregate shows taps alone, without the device's inputs. A device input that
        // looks like a tap would make this reading ambiguous, so the answer is then not found.
        if (std::none_of(d.begin(), d.end(), [&](const Input& i) { return i == tap; })) return {true, 0};
    }
    return {false, 0};
}

std::vector<std::uint32_t> only_the_taps(std::size_t inputs, std::size_t first, std::size_t taps) {
    std::vector<std::uint32_t> usage(inputs, 0);
    // With 4 inputs, first 1 and 2 taps, the result is 0, 1, 1, 0. The test against `inputs` stops
    // a range that would run past the end.
    for (std::size_t i = first; i < inputs && i < first + taps; ++i) usage[i] = 1;
    return usage;
}

std::optional<Error> set_input_usage(audio::Server& server, audio::ObjectId aggregate,
                                     std::optional<audio::IoProcId> proc, const std::vector<std::uint32_t>& usage) {
    if (!proc) return Error{"choose the IOProc's input streams", status::param};
    audio::Status st = server.set(aggregate, Address{Selector::io_proc_stream_usage, Scope::input},
                                  Value{audio::StreamUsage{*proc, usage}});
    if (st != status::ok) return Error{"choose the IOProc's input streams", st};
    return std::nullopt;
}

TapFormat read_tap_format(audio::Server& server, audio::ObjectId tap, double rate_hz) {
    Value v;
    audio::Status st = server.get(tap, Address{Selector::tap_format}, v);
    if (st == status::ok && !std::holds_alternative<audio::StreamFormat>(v)) st = status::param;
    if (st != status::ok) {
        log::line("korvel audio: the tap's format: " + Error{"read the tap's format", st}.text() + ": conversion unknown");
        return TapFormat{};
    }
    double f = std::get<audio::StreamFormat>(v).sample_rate;
    // A difference under 0.5 Hz counts as equal: against 48000, a tap at 47999.8 is the same rate
    // and one at 44100 is converted.
    if (std::fabs(f - rate_hz) < 0.5) {
        log::line("korvel audio: the tap runs at the output's " + khz(rate_hz) + " kHz: not converting");
        return TapFormat{f, Conversion::Same};
    }
    log::line("korvel audio: the tap runs at " + khz(f) + " kHz, the output at " + khz(rate_hz) +
              " kHz: the audio server converts it");
    return TapFormat{f, Conversion::Converted};
}

std::unique_ptr<eq::Equalizer> planned(const std::optional<Chain>& chain, double rate_hz) {
    auto made = chain ? eq::Equalizer::create(chain->first, chain->second, 2, rate_hz)
                      : eq::Equalizer::create(eq::Preset{}, eq::Options{}, 2, rate_hz);
    // A stale equaliser is not used; the silent chain takes its place, so the start can go on with
    // an equaliser that plays silence.
    if (!made->stale()) return made;
    const Chain silent = silent_chain();
    return eq::Equalizer::create(silent.first, silent.second, 2, rate_hz);
}

std::variant<std::unique_ptr<Engine>, Error> Engine::start(audio::Server& server, StartRequest request) {
    std::unique_ptr<Engine> engine(new Engine(server, request.listeners));
    if (auto error = engine->build(request)) {
        engine.reset();  // the teardown undoes what was made
        return *error;
    }
    return engine;
}

// The order follows what the steps need: the aggregate is described from the output's uid and the
// taps' uuids, its streams can be read once it exists, and `Shared` must be complete before IO
// starts.
std::optional<Error> Engine::build(StartRequest& r) {
    audio::Server& s = server_;
    if (auto e = watch_output(r.output)) return e;
    if (auto e = read_output()) return e;
    std::vector<Start> placed;
    if (auto e = make_taps(r, placed)) return e;
    if (auto e = make_aggregate()) return e;

    auto rate_read = nominal_rate(s, aggregate);
    if (auto* e = std::get_if<Error>(&rate_read)) return *e;
    const double rate = std::get<double>(rate_read);
    tap_format = read_tap_format(s, tap, rate);

    auto aggregate_inputs = input_streams(s, aggregate);
    if (auto* e = std::get_if<Error>(&aggregate_inputs)) return *e;
    auto device_inputs = input_streams(s, output);
    if (auto* e = std::get_if<Error>(&device_inputs)) return *e;
    const auto& agg = std::get<std::vector<Input>>(aggregate_inputs);
    const std::size_t taps = 1 + slots.size();
    auto [found, index] = tap_stream(agg, std::get<std::vector<Input>>(device_inputs), kTapStream, taps);
    if (!found) return Error{"find the tap among the aggregate device's inputs", status::param};

    make_io_state(r, rate, index, agg.size(), placed);
    if (auto e = start_io(agg, index, taps)) return e;
    inputs = agg;
    return std::nullopt;
}

std::optional<Error> Engine::watch_output(audio::ObjectId device) {
    audio::Server& s = server_;
    output = device;
    for (const auto& l : kOutputListeners) {
        audio::Status st = s.add_listener(output, Address{l.selector, l.scope}, procedure(listeners_, l), listeners_.client);
        if (st != status::ok && l.required) {
            // Set on failure too, since listeners registered earlier in the loop must still be
            // removed; the destructor goes through the whole table.
            listening = true;
            return Error{"watch audio property", st};
        }
    }
    listening = true;
    return std::nullopt;
}

std::optional<Error> Engine::read_output() {
    audio::Server& s = server_;
    Value alive;
    audio::Status st = s.get(output, Address{Selector::is_alive}, alive);
    if (st != status::ok || !std::holds_alternative<std::uint32_t>(alive) || std::get<std::uint32_t>(alive) == 0)
        return Error{"start on the output device, which is not alive", status::bad_device};

    Value own, pid = s.own_pid();
    st = s.get(audio::system_object, Address{Selector::translate_pid_to_process}, own, &pid);
    if (st == status::ok && !std::holds_alternative<std::uint32_t>(own)) st = status::param;
    if (st != status::ok) return Error{"find own process object", st};
    own_process = std::get<std::uint32_t>(own);

    auto read_uid = string_property(s, output, Selector::device_uid, "read output device UID");
    if (auto* e = std::get_if<Error>(&read_uid)) return *e;
    uid = std::get<std::string>(read_uid);
    auto read_name = string_property(s, output, Selector::name, "read output device name");
    if (auto* e = std::get_if<Error>(&read_name)) return *e;
    name = std::get<std::string>(read_name);
    return std::nullopt;
}

std::optional<Error> Engine::make_taps(const StartRequest& r, std::vector<Start>& placed) {
    audio::Server& s = server_;
    // Slot taps: one that cannot be made is left out.
    std::tie(slots, placed) = create_slots(s, r.starts);
    short_of_slots = slots.size() < r.starts.size();
    exclusions = engine::exclusions(slots, r.direct);

    // Muted only with a chain: an engine without one is silent, and muting would take the apps'
    // own sound away with nothing in its place.
    auto global = create_tap(s, global_tap(own_process, exclusions, r.chain.has_value()));
    if (auto* e = std::get_if<Error>(&global)) return *e;
    std::tie(tap, tap_uuid) = std::get<std::pair<audio::ObjectId, std::string>>(global);

    // The tap watch tells the IO procedure when a slot may take an app's sound over.
    std::vector<audio::ObjectId> watch{tap};
    for (const SlotTap& slot : slots) watch.push_back(slot.tap);
    auto watching = watch_engine_taps(s, watch, [&s](audio::ObjectId t, Landing& l) {
        return remove_description_listener(s, t, l);
    });
    if (auto* e = std::get_if<Error>(&watching)) return *e;
    landing = std::get<WatchedTaps>(watching).landing;
    watched = std::get<WatchedTaps>(watching).taps;
    return std::nullopt;
}

std::optional<Error> Engine::make_aggregate() {
    audio::Server& s = server_;
    audio::Status st = s.create_aggregate_device(describe_aggregate(tap_uuid, slots, uid), aggregate);
    if (st != status::ok) {
        // Zero is the mark for no aggregate. Without the reset, the destructor would try to
        // destroy whatever the failed call left in the variable.
        aggregate = 0;
        return Error{"create aggregate device", st};
    }
    for (const auto& l : kAggregateListeners) {
        st = s.add_listener(aggregate, Address{l.selector, l.scope}, procedure(listeners_, l), listeners_.client);
        if (st != status::ok && l.required) return Error{"watch audio property", st};
    }
    return std::nullopt;
}

void Engine::make_io_state(const StartRequest& r, double rate, std::size_t index, std::size_t channels,
                           const std::vector<Start>& placed) {
    const bool silent = !r.chain.has_value();
    shared = std::make_unique<Shared>(server_, planned(r.chain, rate), silent, static_cast<unsigned>(index),
                                      static_cast<unsigned>(channels), r.software_gain);
    shared->envelope.pos = 0;
    shared->analysing.store(r.analysis);
    // The IO side gets a bare pointer into `landing`, so `landing` must outlive every cycle the IO
    // procedure can still run.
    shared->watch.store(&landing->tokens);
    shared->clip_bell = r.clip_bell;
    if (r.chain) {
        std::unique_ptr<eq::Stage> limiter;
        if (r.limiter && r.limiter_now) limiter = r.limiter->build(2, rate);
        shared->live.renderer->set_limiter(std::move(limiter));
    }
    if (r.guarded) shared->begin_guarded_output_handoff(r.guard_elapsed_ns, r.hold);
    // `placed` may hold more entries than the `kSlots` that `Shared` has room for, hence both
    // bounds. Slots without a holder keep their initial state.
    for (std::size_t k = 0; k < placed.size() && k < kSlots; ++k) {
        if (!placed[k].holder) continue;
        Slot& slot = shared->slots[k];
        slot.mode.store(placed[k].mode);
        slot.gain.store(placed[k].gain);
        // The running gain starts at the wanted level, so there is no ramp towards it at the
        // start. A gain of 1.4 is held to 1.0 here, while `slot.gain` keeps 1.4.
        slot.current = std::clamp(placed[k].gain, 0.0, 1.0);
        slot.slow = ramps::one_pole_step(ramps::kSlotSlowSeconds, rate);
        slot.fast = ramps::one_pole_step(ramps::kSlotFastSeconds, rate);
        slot.speed = 0;
    }
}

std::optional<Error> Engine::start_io(const std::vector<Input>& agg, std::size_t index, std::size_t taps) {
    audio::Server& s = server_;
    audio::IoProcId id = 0;
    // The procedure is registered with the address of `io_target`, not of `Shared`, so the pointer
    // must be in place before the first cycle can run.
    io_target.store(shared.get());
    audio::Status st = s.create_io_proc(aggregate, &io_proc, &io_target, id);
    if (st != status::ok) return Error{"create IOProc", st};
    // Recorded before the next step can fail, so that the destructor finds the procedure and
    // destroys it.
    proc_id = id;
    // Needs the procedure's id and comes before the start, so the first cycle already runs with
    // only the tap streams chosen.
    if (auto e = set_input_usage(s, aggregate, proc_id, only_the_taps(agg.size(), index, taps))) return e;
    st = s.start(aggregate, id);
    if (st != status::ok) return Error{"start audio", st};
    started = true;
    return std::nullopt;
}

Engine::~Engine() {
    audio::Server& s = server_;
    if (listening) {
        for (const auto& l : kOutputListeners)
            s.remove_listener(output, Address{l.selector, l.scope}, procedure(listeners_, l), listeners_.client);
        if (aggregate != 0)
            for (const auto& l : kAggregateListeners)
                s.remove_listener(aggregate, Address{l.selector, l.scope}, procedure(listeners_, l), listeners_.client);
    }
    if (landing)
        unwatch_taps(watched, *landing, [&s](audio::ObjectId t, Landing& l) { return remove_description_listener(s, t, l); });
    // The fade needs IO cycles to finish, so it comes before the stop; stopping first would cut
    // the sound off.
    fade_out(shared.get(), started, s);
    if (started) {
        if (audio::Status st = s.stop(aggregate, *proc_id); st != status::ok) cleanup(Error{"stop audio", st});
        started = false;
    }
    // Tested apart from `started`, because a procedure may have been created and never started.
    if (proc_id) {
        if (audio::Status st = s.destroy_io_proc(aggregate, *proc_id); st != status::ok)
            cleanup(Error{"destroy IOProc", st});
    }
    // The aggregate's description refers to the taps, so it goes before them.
    if (aggregate != 0) {
        if (audio::Status st = s.destroy_aggregate_device(aggregate); st != status::ok)
            cleanup(Error{"destroy aggregate device", st});
    }
    if (tap != 0) {
        if (audio::Status st = s.destroy_process_tap(tap); st != status::ok) cleanup(Error{"destroy process tap", st});
    }
    for (const SlotTap& slot : slots) {
        if (audio::Status st = s.destroy_process_tap(slot.tap); st != status::ok)
            cleanup(Error{"destroy process tap", st});
    }
    // `shared` goes last, after the IO procedure was stopped and destroyed.
}

std::vector<std::optional<std::string>> Engine::holders() const {
    std::vector<std::optional<std::string>> out;
    for (const SlotTap& s : slots) out.push_back(s.holder);
    return out;
}

// Asks for the fade through `open` and waits for `closed`, at most `ramps::kFadeOutWait`. Nothing
// is returned, so a caller cannot tell a finished fade from one that ran out of time.
void Engine::fade_out(Shared* shared, bool running, audio::Server& server, bool leaving) {
    if (!shared || !running || shared->silent) return;
    shared->open.store(false);
    if (shared->closed.load()) return;
    const health::Meter& meter = shared->meter;
    auto idle_ns = [&] {
        // Until a cycle has been recorded, the start time counts, so the later of the two is
        // taken. The comparison below keeps the unsigned difference from wrapping when `from` is
        // ahead of `now`.
        std::uint64_t from = std::max(meter.last_cycle.load(), meter.started_at);
        std::uint64_t now = server.host_time();
        return now > from ? static_cast<double>(now - from) * meter.ns_per_tick : 0.0;
    };
    // Three buffers, but at least 30 ms: buffers of 5000 us give 15 ms, raised to 30, and buffers
    // of 20000 us give 60 ms. After a longer gap the IO counts as stalled, and waiting for it to
    // close would be in vain.
    const double allowed = std::max(3.0 * meter.buffer_us.load() * 1000.0, 30e6);
    if (idle_ns() > allowed) return;
    audio::Clock& clock = server.clock();
    const audio::Instant until = clock.now() + ramps::kFadeOutWait;
    std::optional<std::uint32_t> closed_at;
    while (clock.now() < until) {
        clock.sleep_for(std::chrono::milliseconds(2));
        if (idle_ns() > allowed) return;
        const std::uint32_t cycles = shared->timed_cycles.load();
        // Once the close is seen, the cycle counter must move again before the wait ends: seen at
        // 500, it returns at 501. With `leaving`, the close alone is enough.
        if (closed_at && cycles != *closed_at) return;
        if (!closed_at && shared->closed.load()) {
            if (leaving) return;
            closed_at = cycles;
        }
    }
}

}  // namespace korvel::engine
