// Retuning a running engine to the rate its aggregate device has followed: the taps,
// the aggregate and the IO procedure's registration stay; only the record the IO
// procedure renders with is made again at the new rate.

#include <algorithm>
#include <array>
#include <stdexcept>

#include "eq-macos/engine/engine.h"
#include "eq-macos/io/envelope.h"
#include "eq-macos/io/output_handoff.h"
#include "eq-macos/io/ramps.h"

namespace korvel::engine {

namespace {

// The per-app slots keep their apps, arming and gains; each starts at its target
// gain (silent when off) and ramps at the new rate.
void carry_slots(const Shared& from, Shared& to) {
    for (std::size_t k = 0; k < kSlots; ++k) {
        const Slot& old = from.slots[k];
        Slot& slot = to.slots[k];
        const std::uint8_t mode = old.mode.load();
        const double gain = old.gain.load();
        slot.mode.store(mode);
        slot.gain.store(gain);
        slot.token.store(old.token.load());
        slot.seen_token = old.seen_token;
        slot.elapsed = old.elapsed;
        slot.confirmed = old.confirmed;
        slot.current = mode == 0 ? 0.0 : std::clamp(gain, 0.0, 1.0);
        slot.slow = ramps::one_pole_step(ramps::kSlotSlowSeconds, to.rate);
        slot.fast = ramps::one_pole_step(ramps::kSlotFastSeconds, to.rate);
        slot.speed = 0;
    }
}

// The played pair takes the silence the engine faded to, or slept in, before it plays: a
// second of it at most, as much as its stages need to settle, its limiter's delay line to
// fill and the limiter to fade in. Made afresh, the limiter plays its first frames unlimited
// and then fades across to its own output a delay line later: a dip and a step under the
// first sound. Its volume ramp ends at the level it plays at.
void settle_on_silence(output_handoff::Pair& live, double rate, double gain) {
    constexpr std::size_t kFrames = 512;
    const std::uint64_t frames = std::min(output_handoff::warm_frames(live, rate), envelope::frames_for(rate, 1.0));
    std::array<float, 2 * kFrames> silence{};
    for (std::uint64_t done = 0; done < frames; done += kFrames) {
        silence.fill(0.0f);
        live.renderer->render(*live.equalizer, silence.data(), silence.size(), {}, gain);
    }
    live.renderer->clear_readings();
}

}  // namespace

Result<std::unique_ptr<Shared>> Engine::retuned(const Retuning& r) {
    audio::Server& s = server_;
    if (!shared || !proc_id) throw std::logic_error("set during start");
    auto rate_read = nominal_rate(s, aggregate);
    if (auto* e = std::get_if<Error>(&rate_read)) return *e;
    const double rate = std::get<double>(rate_read);
    const bool silent = shared->silent;
    auto next = std::make_unique<Shared>(s, planned(r.chain, rate), silent, shared->input_index,
                                         shared->input_count, r.software_gain);
    if (!silent) {
        std::unique_ptr<eq::Stage> limiter;
        if (r.limiter) limiter = r.limiter->build(2, rate);
        next->live.renderer->set_limiter(std::move(limiter));
    }
    if (r.guarded) next->begin_guarded_output_handoff(r.guard_elapsed_ns, r.hold);
    else if (!silent) settle_on_silence(next->live, rate, r.software_gain);
    return next;
}

std::optional<Error> Engine::retune(std::unique_ptr<Shared> next, bool asleep) {
    audio::Server& s = server_;
    if (!shared || !proc_id || !next) throw std::logic_error("set during start");
    tap_format = read_tap_format(s, tap, next->rate);
    if (started) {
        if (audio::Status st = s.stop(aggregate, *proc_id); st != audio::status::ok) return Error{"stop audio", st};
        started = false;
    }
    // Asleep, nothing is left to open from; a guarded record is held silent by its gate.
    const bool open = asleep && !next->gate;
    next->envelope = open ? envelope::Envelope::open_at(next->rate) : envelope::Envelope::retuned_at(next->rate);
    next->watch.store(shared->watch.load());
    next->analysing.store(shared->analysing.load());
    next->clip_bell = shared->clip_bell;
    carry_slots(*shared, *next);

    // The IO procedure is stopped: it cannot see the record half replaced.
    io_target.store(next.get(), std::memory_order_release);
    const std::unique_ptr<Shared> old = std::exchange(shared, std::move(next));
    if (audio::Status st = s.start(aggregate, *proc_id); st != audio::status::ok) return Error{"start audio", st};
    started = true;
    return std::nullopt;
}

}  // namespace korvel::engine
