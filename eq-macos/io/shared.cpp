#include "eq-macos/io/shared.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <span>
#include <utility>

#include "base/cycle_code.h"
#include "base/saturate.h"
#include "eq-core/denormals.h"
#include "eq-macos/io/passes.h"
#include "eq-macos/io/ramps.h"

namespace korvel::engine {

std::atomic<std::uint64_t> CHAINS{0};
std::atomic<std::thread::id> IO_THREAD{};
const std::array<std::atomic<std::uint32_t>, kSlots> UNWATCHED{};

std::uint64_t next_chain_id() noexcept { return CHAINS.fetch_add(1) + 1; }

bool on_io_thread() noexcept { return IO_THREAD.load() == std::this_thread::get_id(); }

namespace {

constexpr float kInfinity = std::numeric_limits<float>::infinity();

std::uint32_t bits(float x) noexcept { return std::bit_cast<std::uint32_t>(x); }
float from_bits(std::uint32_t b) noexcept { return std::bit_cast<float>(b); }

// The analysis ring's state word: the fresh samples fit below this many bits (the
// ring holds 2^14); the count above them lasts over 20 years at 384 kHz.
constexpr unsigned kFreshBits = 16;
constexpr std::uint64_t kFreshMask = (std::uint64_t{1} << kFreshBits) - 1;
static_assert(kAnalysisSamples <= kFreshMask);

float magnitude(float x) noexcept { return std::isfinite(x) ? std::fabs(x) : kInfinity; }

// Non-negative floats order like their bit patterns.
void raise_peak(std::atomic<std::uint32_t>& peak, float value) noexcept {
    std::uint32_t v = bits(value), seen = peak.load(std::memory_order_relaxed);
    while (seen < v && !peak.compare_exchange_weak(seen, v, std::memory_order_relaxed)) {
    }
}

void lower_gain(std::atomic<std::uint32_t>& gain, float value) noexcept {
    std::uint32_t v = bits(value), seen = gain.load(std::memory_order_relaxed);
    while (v < seen && !gain.compare_exchange_weak(seen, v, std::memory_order_relaxed)) {
    }
}

std::uint32_t clamp_micros(double us) noexcept {
    if (!(us > 0)) return 0;
    return us >= 4294967295.0 ? 4294967295u : static_cast<std::uint32_t>(us);
}

std::uint64_t read_clock(const void* context) noexcept {
    auto* server = static_cast<audio::Server*>(const_cast<void*>(context));
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(server->clock().now().time_since_epoch()).count();
    return ns < 0 ? 0 : static_cast<std::uint64_t>(ns);
}

// What a cycle renders, as far as its cost goes: the live pair with its limiter, and a
// candidate warming or crossfading beside it.
struct Rendered {
    const eq::Equalizer* equalizer;
    const eq::Output* renderer;
    const eq::Stage* limiter;
    bool limiter_on;
    const eq::Equalizer* candidate;
    bool operator==(const Rendered&) const = default;
};

Rendered rendered(const output_handoff::Pair& live, std::optional<output_handoff::Gate>& gate) noexcept {
    return Rendered{live.equalizer.get(), live.renderer.get(), live.renderer->limiter(), live.renderer->limiter_on(),
                    gate && !gate->idle() ? gate->candidate_pair().equalizer.get() : nullptr};
}

bool limiter_idle(const eq::Output& out) noexcept { return !out.limiter() || (!out.limiter_on() && out.limiter_pos() == 0); }

// Engaged with its crossfade done, or not engaged at all.
bool limiter_settled(const eq::Output& out) noexcept {
    return limiter_idle(out) || (out.limiter_on() && out.limiter_pos() == out.limiter_fade());
}

const audio::Buffer* usable(const audio::BufferList& list, unsigned index, unsigned count) noexcept {
    if (list.count != count || index >= count || !list.buffers) return nullptr;
    const audio::Buffer& b = list.buffers[index];
    if (!b.data || b.channels == 0) return nullptr;
    return &b;
}

}  // namespace

Shared::Shared(audio::Server& server, std::unique_ptr<eq::Equalizer> equalizer, bool silent_, unsigned input_index_,
               unsigned input_count_, double gain)
    : rate(equalizer->fs()),
      silent(silent_),
      input_index(input_index_),
      input_count(input_count_),
      stimulus(equalizer->fs(), stimulus::NanoClock{&read_clock, &server}),
      software_gain(gain),
      envelope(envelope::Envelope::open_at(equalizer->fs())),
      limiter_gain(bits(1.0f)),
      server_(server),
      scratch_(2 * kChunkFrames),
      rendered_(2 * kChunkFrames),
      direct_(2 * kChunkFrames),
      warm_input_(2 * kChunkFrames),
      analysis_(kAnalysisSamples) {
    live.renderer = std::make_unique<eq::Output>(gain, rate);
    live.equalizer = std::move(equalizer);
    handoff.graph = live.equalizer->graph();
    meter.number = health::METERS.fetch_add(1) + 1;
    meter.started_at = server.host_time();
    double ticks = server.host_ticks_per_second();
    meter.ns_per_tick = ticks > 0 ? 1e9 / ticks : 1.0;
    const auto decay = static_cast<float>(ramps::one_pole_decay(ramps::kGlitchFallSeconds, rate));
    meter.input_detector.decay = decay;
    meter.output_detector.decay = decay;
}

std::uint64_t Shared::now_ns() const noexcept { return read_clock(&server_); }

void Shared::begin_guarded_output_handoff(std::uint64_t elapsed_ns, bool hold) {
    live.equalizer = eq::Equalizer::create(eq::Preset{}, eq::Options{}, 2, rate);
    handoff.graph = live.equalizer->graph();
    live.renderer = std::make_unique<eq::Output>(software_gain.load(), rate);
    std::uint64_t token = next_chain_id();
    std::uint64_t now = now_ns();
    std::uint64_t started = now > elapsed_ns ? now - elapsed_ns : 0;
    std::uint64_t frames = korvel::saturate<std::uint64_t>(static_cast<double>(elapsed_ns) / 1e9 * rate);
    gate.reset();
    gate.emplace(token, started, rate, frames, !hold);
    stimulus.end_lease();
    envelope.pos = 0;
}

std::optional<std::uint64_t> Shared::pending_handoff() const noexcept {
    std::uint64_t hush = hush_token.load();
    if (hush != 0) return hush;
    if (gate && !gate->done()) return gate->token;
    return std::nullopt;
}

bool Shared::chain_plays(std::uint64_t id) const noexcept {
    if (hush_token.load() != 0) return false;
    if (gate && !gate->done()) return false;
    return id != 0 && id == asked_id.load() && id == playing_id.load() && id == steady_id.load();
}

Shared::Reading Shared::take_level() noexcept {
    return Reading{clipped.exchange(false), from_bits(peak_out.exchange(0))};
}

float Shared::take_limiter_gain() noexcept { return from_bits(limiter_gain.exchange(bits(1.0f))); }

// The ring is written only while the analysis is wanted, and a pause leaves the
// sound from before it there. Rather than the IO thread clearing 64 KB when writing
// resumes, the pause marks none of the ring fresh and readers take zeros for what is
// not: the IO thread pays nothing, and a reader that comes between the analysis
// being wanted again and the IO thread's next cycle sees no old sound either.
void Shared::latest_output(float* out, std::size_t n) const noexcept {
    n = std::min(n, kAnalysisSamples);
    const std::uint64_t state = analysis_state_.load(std::memory_order_acquire);
    const std::uint64_t count = state >> kFreshBits;
    const std::size_t fresh = std::min<std::size_t>(n, static_cast<std::size_t>(state & kFreshMask));
    std::fill_n(out, n - fresh, 0.0f);
    for (std::size_t k = n - fresh; k < n; ++k)
        out[k] = analysis_[(count + kAnalysisSamples - n + k) % kAnalysisSamples];
}

KORVEL_CYCLE_CODE bool Shared::analysis_due() noexcept {
    const bool wanted = analysing.load(std::memory_order_relaxed);
    if (writing_analysis_ && !wanted)
        analysis_state_.store(analysis_state_.load(std::memory_order_relaxed) & ~kFreshMask,
                              std::memory_order_release);
    writing_analysis_ = wanted;
    return wanted;
}

void Shared::write_analysis(const float* buffer, std::size_t frames) noexcept {
    const std::uint64_t state = analysis_state_.load(std::memory_order_relaxed);
    const std::uint64_t count =
        passes::write_mono(buffer, frames, analysis_.data(), kAnalysisSamples, state >> kFreshBits);
    const std::uint64_t fresh = std::min<std::uint64_t>((state & kFreshMask) + frames, kAnalysisSamples);
    analysis_state_.store(count << kFreshBits | fresh, std::memory_order_release);
}

void Shared::render_silent(const audio::BufferList& input, audio::BufferList& output, bool analysed) noexcept {
    if (const audio::Buffer* in = usable(input, input_index, input_count)) {
        std::size_t frames = in->bytes / 4 / in->channels;
        for (std::size_t s = 0; s < frames; s += kChunkFrames) {
            std::size_t m = std::min(kChunkFrames, frames - s);
            for (std::size_t f = 0; f < m; ++f) {
                const float* x = in->data + (s + f) * in->channels;
                scratch_[2 * f] = x[0];
                scratch_[2 * f + 1] = in->channels > 1 ? x[1] : 0.0f;
            }
            raise_peak(peak_out, passes::largest_magnitude(scratch_.data(), 2 * m));
            if (analysed) write_analysis(scratch_.data(), m);
        }
    }
    for (std::uint32_t b = 0; b < output.count; ++b) {
        audio::Buffer& out = output.buffers[b];
        if (out.data) std::fill(out.data, out.data + out.bytes / 4, 0.0f);
    }
}

void Shared::mix_slots(const audio::BufferList& input, bool input_ok, std::size_t s, std::size_t m,
                       bool& direct_used) noexcept {
    // Every slot is judged against the main input before any is mixed into it.
    SlotInput in[kSlots] = {};
    SlotPlay play[kSlots] = {};
    const auto* table = watch.load(std::memory_order_acquire);
    for (std::size_t k = 0; k < kSlots; ++k) {
        if (slots[k].mode.load(std::memory_order_relaxed) == 0) continue;
        if (input_ok && input_index + 1 + k < input.count) {
            const audio::Buffer& b = input.buffers[input_index + 1 + k];
            if (b.data && b.channels > 0) in[k] = SlotInput{b.data, b.channels, b.bytes / 4 / b.channels};
        }
        play[k] = judge_slot(slots[k], (*table)[k], in[k], s, m);
    }
    for (std::size_t k = 0; k < kSlots; ++k)
        if (play[k] != SlotPlay::none) mix_slot(slots[k], play[k] == SlotPlay::carried, in[k], s, m, direct_used);
}

// Whether a slot's samples of chunk [s, s + m) are mixed: an armed slot (a tap just made
// or handed to another app) waits until its app is heard there and not also in the main
// input, or has been silent long enough. A slot retapped from one app to another carries
// the app that leaves until the one that comes is confirmed there: it plays on at the
// level it had meanwhile, so that the app leaving is heard until it is in the global tap.
Shared::SlotPlay Shared::judge_slot(Slot& slot, const std::atomic<std::uint32_t>& watched, const SlotInput& in,
                                    std::size_t s, std::size_t m) noexcept {
    std::uint32_t t = slot.token.load(std::memory_order_acquire);
    if (t == 0) {
        slot.seen_token = 0;
        return SlotPlay::mixed;
    }
    if (t != slot.seen_token) {
        slot.seen_token = t;
        slot.confirmed = std::numeric_limits<double>::infinity();
        slot.elapsed = 0;
    }
    slot.elapsed += static_cast<double>(m) / rate;
    const bool must_confirm = (t & 0x8000'0000u) != 0;
    const SlotPlay waiting = must_confirm ? SlotPlay::carried : SlotPlay::none;
    if (must_confirm) {
        if (std::isinf(slot.confirmed) && watched.load(std::memory_order_relaxed) == t) slot.confirmed = slot.elapsed;
        if (slot.elapsed < 1.0 && slot.elapsed - slot.confirmed < 0.4) return waiting;
    }
    double energy = 0, correlation = 0;
    if (in.data) {
        for (std::size_t f = 0; f < m && s + f < in.frames; ++f) {
            const float* x = in.data + (s + f) * in.channels;
            double l = x[0], r = in.channels > 1 ? x[1] : 0.0;
            energy += l * l + r * r;
            correlation += scratch_[2 * f] * l + scratch_[2 * f + 1] * r;
        }
    }
    if (!in.data || energy <= 1e-8 * 2.0 * static_cast<double>(m)) {
        if (slot.elapsed < 0.4) return waiting;
    } else if (slot.elapsed < 1.0 && correlation >= energy / 2) {
        return waiting;
    }
    if (!slot.token.compare_exchange_strong(t, 0)) return waiting;
    slot.seen_token = 0;
    if (!must_confirm) slot.current = 1.0;
    slot.slow = ramps::one_pole_step(ramps::kSlotSlowSeconds, rate);
    slot.fast = ramps::one_pole_step(ramps::kSlotFastSeconds, rate);
    slot.speed = 0;
    return SlotPlay::mixed;
}

// A slot's samples of chunk [s, s + m) added at its gain into scratch, or into the direct
// buffer for a slot that skips the equaliser; a carried slot keeps the gain it had.
void Shared::mix_slot(Slot& slot, bool carried, const SlotInput& in, std::size_t s, std::size_t m,
                      bool& direct_used) noexcept {
    float* target = scratch_.data();
    if (slot.mode.load(std::memory_order_relaxed) == 2) {
        if (!direct_used) std::fill(direct_.begin(), direct_.begin() + 2 * m, 0.0f);
        direct_used = true;
        target = direct_.data();
    }
    const double gain = carried ? slot.current : slot.gain.load(std::memory_order_relaxed);
    if (slot.current == 0 && gain == 0) return;
    if (slot.current == gain) {
        // A steady gain for the whole chunk: the same sums without the ramp's step.
        slot.speed = 0;
        if (!in.data || s >= in.frames) return;
        const std::size_t count = std::min(m, in.frames - s);
        const float* from = in.data + s * in.channels;
        const double g = slot.current;
        if (in.channels == 2) {
            passes::add_scaled(from, 2 * count, g, target);
        } else {
            for (std::size_t f = 0; f < count; ++f) {
                const float* x = from + f * in.channels;
                target[2 * f] += static_cast<float>(x[0] * g);
                if (in.channels > 1) target[2 * f + 1] += static_cast<float>(x[1] * g);
            }
        }
        return;
    }
    for (std::size_t f = 0; f < m; ++f) {
        if (slot.current != gain) {
            slot.current += (gain - slot.current) * (slot.speed ? slot.fast : slot.slow);
            if (std::fabs(gain - slot.current) < 1e-6) slot.current = gain;
        }
        if (slot.current == gain) slot.speed = 0;
        if (!in.data || s + f >= in.frames) continue;
        const float* x = in.data + (s + f) * in.channels;
        target[2 * f] += static_cast<float>(x[0] * slot.current);
        if (in.channels > 1) target[2 * f + 1] += static_cast<float>(x[1] * slot.current);
    }
}

KORVEL_CYCLE_CODE void Shared::apply_handoff() noexcept {
    std::unique_lock lock(handoff_mutex, std::try_to_lock);
    if (!lock.owns_lock()) return;
    const Rendered before = rendered(live, gate);
    Handoff& h = handoff;
    // The output hand-off's candidate pair; the fast ramp of a quick gain change.
    if (gate) gate->take(h.next != nullptr, h.retired_pair, h.candidate, live, playing_id, stimulus);
    if (h.quick) {
        h.quick = false;
        live.renderer->set_speed(1);
    }
    // The fresh pair a test signal asked for replaces the live one outright.
    if (stimulus.wants_fresh.load() && !h.retired_pair && h.fresh) {
        Handoff::Fresh fresh = std::move(*h.fresh);
        h.fresh.reset();
        output_handoff::Pair old;
        old.equalizer = std::exchange(live.equalizer, std::move(fresh.pair.equalizer));
        old.renderer = std::exchange(live.renderer, std::move(fresh.pair.renderer));
        live.renderer->take_ramp(*old.renderer);
        limiter_gain.store(bits(1.0f));
        h.retired_pair.emplace(std::move(old));
        playing_id.store(fresh.id);
        stimulus.fresh_arrived.store(true);
        stimulus.wants_fresh.store(false);
    }
    // A new limiter goes in at once; removing one waits until the equaliser settled.
    const bool settled = !h.next && live.equalizer->settled();
    if (!h.retired_limiter && h.has_limiter_change && (h.limiter_change || settled)) {
        const bool brings = h.limiter_change != nullptr;
        h.has_limiter_change = false;
        if (brings) limiter_gain.store(bits(1.0f));
        h.retired_limiter = live.renderer->set_limiter(std::move(h.limiter_change));
    }
    // The next equaliser takes over in place once nothing else is moving.
    if ((!gate || gate->idle()) && !live.equalizer->fading() && limiter_settled(*live.renderer) &&
        !(h.has_limiter_change && h.limiter_change) && !h.retired && h.next) {
        if (!eq::Equalizer::adoptable(*h.next, *live.equalizer)) {
            waiting_id.store(h.next_id);
        } else {
            std::unique_ptr<eq::Equalizer> next = std::move(h.next);
            if (!eq::Equalizer::same_as(*next, *live.equalizer)) {
                std::unique_ptr<eq::Equalizer> old = std::exchange(live.equalizer, std::move(next));
                h.retired = eq::Equalizer::take_over(*live.equalizer, std::move(old));
                // Only a chain that sounds otherwise ends a measurement: the same one
                // handed again (a re-plan of an unchanged store) leaves it be.
                stimulus.chain_changed();
            } else {
                h.retired = std::move(next);
            }
            playing_id.store(h.next_id);
        }
    }
    // The picture control threads prepare against, made again only when the live chain
    // (or its picture) changed.
    if (const std::uint64_t serial = live.equalizer->graph_serial(); serial != graphed_) {
        h.graph = live.equalizer->graph();
        graphed_ = serial;
    }
    if (rendered(live, gate) != before) cost_afresh_ = true;
}

KORVEL_CYCLE_CODE void Shared::render(const audio::BufferList& input, audio::BufferList& output,
                    const audio::TimeStamp& output_time) noexcept {
    std::size_t n = 0;
    for (std::uint32_t b = 0; b < output.count; ++b) {
        const audio::Buffer& out = output.buffers[b];
        if (out.data && out.channels > 0) n = std::max<std::size_t>(n, out.bytes / 4 / out.channels);
    }
    const std::uint64_t start = server_.host_time();
    time_cycle(n, start, output_time);
    const bool analysed = analysis_due();
    if (silent)
        render_silent(input, output, analysed);
    else
        render_chain(input, output, n, analysed);
    const std::uint64_t end = server_.host_time();
    const double took_ns = end > start ? static_cast<double>(end - start) * meter.ns_per_tick : 0.0;
    // What a frame costs the chain: a cycle the thread was kept from reads longer at once,
    // so the lowest of the recent cycles stands, let rise a twentieth a cycle to follow a
    // chain that costs more. The first cycle of what the hand-off changed (another
    // equaliser or pair, a limiter put in or taken out, a candidate come or gone) is read
    // as it is: risen a twentieth a cycle from a lighter chain, the cost would take dozens
    // of cycles to reach one several times as costly, and a rest among them would have the
    // wake clear that chain at a fraction of what it costs. Read high (the thread kept from
    // that cycle), it only leaves a wake's chain uncleared until the next cycle reads it.
    if (n > 0) {
        const double per_frame = took_ns / static_cast<double>(n);
        const bool afresh = std::exchange(cost_afresh_, false) || !(ns_per_frame_ > 0);
        ns_per_frame_ = afresh ? per_frame : std::min(per_frame, 1.05 * ns_per_frame_);
    }
    const std::uint32_t duration = clamp_micros(took_ns / 1000.0);
    health::raise_to(meter.largest_duration, duration);
    meter.durations[health::bucket(duration)].fetch_add(1, std::memory_order_relaxed);
}

// The cycle's timing: its gap since the one before, whether it came late, and whether
// the output's sample time went on from the last cycle's. A cycle that does not follow
// on from the one before (the output woken from suspension, cycles the graph skipped,
// a new quantum) starts the cycle state afresh: nothing read of the cycles before it
// is compared with it.
KORVEL_CYCLE_CODE
void Shared::time_cycle(std::size_t n, std::uint64_t start, const audio::TimeStamp& output_time) noexcept {
    const std::uint32_t buffer_us = clamp_micros(static_cast<double>(n) / rate * 1e6);
    meter.buffer_us.store(buffer_us, std::memory_order_relaxed);
    const std::uint64_t previous = meter.last_cycle.exchange(start, std::memory_order_relaxed);
    const bool host_valid = (output_time.flags & audio::TimeStamp::host_time_valid) != 0;
    const std::uint64_t output_host = host_valid ? output_time.host_time : 0;
    // A rest is the output's own: when its clock went on by a buffer or so while this
    // procedure was called late (a busy machine holding the IO thread up), nothing of its
    // sound was missed, and clearing the chain then would put silence into what it holds
    // (a long response plays that silence back seconds later).
    double rest_ns = previous != 0 && previous < start ? static_cast<double>(start - previous) * meter.ns_per_tick : 0.0;
    if (host_valid && cycle_.output_host != 0 && output_host > cycle_.output_host)
        rest_ns = std::min(rest_ns, static_cast<double>(output_host - cycle_.output_host) * meter.ns_per_tick);
    rested_ = rest_ns > std::max(3.0 * static_cast<double>(buffer_us) * 1000.0, 100e6);
    if (previous != 0 && previous < start && meter.quiet_run.load(std::memory_order_relaxed) == 0) {
        const double gap_us = static_cast<double>(start - previous) * meter.ns_per_tick / 1000.0;
        std::uint32_t gap = clamp_micros(gap_us);
        health::raise_to(meter.largest_gap, gap);
        meter.gaps[health::bucket(gap)].fetch_add(1, std::memory_order_relaxed);
        // Late is what this procedure added to the gap: a gap the output's own cycles had
        // too (the output suspended and woken, a cycle the graph itself skipped) is the
        // output's, not a late cycle.
        double added_us = gap_us;
        if (cycle_.output_host != 0 && output_host > cycle_.output_host)
            added_us -= static_cast<double>(output_host - cycle_.output_host) * meter.ns_per_tick / 1000.0 - buffer_us;
        if (buffer_us != 0 && added_us > 1.5 * buffer_us) meter.late.fetch_add(1, std::memory_order_relaxed);
    }
    const bool sample_valid = (output_time.flags & audio::TimeStamp::sample_time_valid) != 0;
    const bool jumped = sample_valid && cycle_.expected_time && std::fabs(output_time.sample_time - *cycle_.expected_time) >= 1.0;
    if (jumped) {
        last_jump.store(output_time.sample_time - *cycle_.expected_time, std::memory_order_relaxed);
        jumps.fetch_add(1, std::memory_order_relaxed);
        meter.close_window();
        if (meter.quiet_run.load(std::memory_order_relaxed) == 0)
            meter.audible_jumps.fetch_add(1, std::memory_order_relaxed);
    }
    if (jumped || (cycle_.frames != 0 && cycle_.frames != n)) restart_cycles();
    cycle_.output_host = output_host;
    cycle_.frames = n;
    if (sample_valid) {
        cycle_.expected_time = output_time.sample_time + static_cast<double>(n);
        timed_cycles.fetch_add(1, std::memory_order_release);
    }
    meter.stamp(host_valid, output_time.host_time, sample_valid, output_time.sample_time,
                (output_time.flags & audio::TimeStamp::rate_scalar_valid) != 0, output_time.rate_scalar, n, rate);
}

void Shared::restart_cycles() noexcept { cycle_ = CycleState{}; }

void Shared::clear_rested_chain(std::size_t n) noexcept {
    // The frames each pair is run on: at least its delay, then its bands' settling, at
    // most a cycle past its delay.
    const auto wanted = [n](const output_handoff::Pair& pair) noexcept {
        const std::uint64_t least = eq::add_frames(eq::add_frames(pair.equalizer->latency(), pair.renderer->latency()), 1);
        return std::min(eq::add_frames(least, pair.equalizer->settle_frames()),
                        eq::add_frames(least, static_cast<std::uint64_t>(n)));
    };
    const bool candidate = gate && !gate->idle();
    const std::uint64_t live_frames = wanted(live);
    const std::uint64_t candidate_frames = candidate ? wanted(gate->candidate_pair()) : 0;
    // Each frame of it costs what a frame of the cycles before the rest did (both pairs'
    // render, when a candidate warmed): it is run only when it and the cycle's own render
    // fit in half the cycle, so that a chain too costly for it never makes the wake's
    // first cycle late, and plays it as before.
    const double period_ns = static_cast<double>(n) * 1e9 / rate;
    const double cost_ns = static_cast<double>(eq::add_frames(live_frames, candidate_frames) + n) * ns_per_frame_;
    if (cost_ns > 0.5 * period_ns) return;
    const double target = software_gain.load(std::memory_order_relaxed);
    const auto clear = [&](output_handoff::Pair& pair, std::uint64_t frames) noexcept {
        for (std::uint64_t done = 0; done < frames; done += kChunkFrames) {
            const std::size_t m = static_cast<std::size_t>(std::min<std::uint64_t>(kChunkFrames, frames - done));
            std::fill_n(warm_input_.begin(), 2 * m, 0.0f);
            pair.renderer->render(*pair.equalizer, warm_input_.data(), 2 * m, {}, target);
        }
        pair.renderer->clear_readings();
    };
    clear(live, live_frames);
    if (candidate) clear(gate->candidate_pair(), candidate_frames);
}

KORVEL_CYCLE_CODE void Shared::render_chain(const audio::BufferList& input, audio::BufferList& output, std::size_t n,
                          bool analysed) noexcept {
    const bool limiter_was_idle = limiter_idle(*live.renderer);
    // Before the hand-off: what holds the sound of before the rest is the chain that
    // played it, at the cost its cycles measured; a chain handed in during the rest
    // takes over from it cleared.
    if (std::exchange(rested_, false)) clear_rested_chain(n);
    apply_handoff();
    // Flush denormals only while something filters.
    std::optional<eq::DenormalGuard> denormals;
    if (!(live.equalizer->passes_through() && limiter_idle(*live.renderer) && (!gate || gate->idle())))
        denormals.emplace();

    Cycle c;
    c.main = usable(input, input_index, input_count);
    c.input_ok = input.count == input_count && input_index < input_count;
    c.main_frames = c.main ? c.main->bytes / 4 / c.main->channels : 0;
    c.analysed = analysed;
    for (std::uint32_t b = 0; b < output.count; ++b)
        if (output.buffers[b].data) c.channels += output.buffers[b].channels;
    stimulus.channels.store(c.channels, std::memory_order_relaxed);
    if (c.channels <= 1 && stimulus.side.load(std::memory_order_relaxed) != 0 &&
        stimulus.kind.load(std::memory_order_relaxed) != 0)
        stimulus.end_lease();
    c.active = stimulus.active();

    float written_max = 0;
    for (std::size_t s = 0; s < n; s += kChunkFrames) {
        const std::size_t m = std::min(kChunkFrames, n - s);
        const float* rendered = render_chunk(input, c, s, m);
        written_max = std::max(written_max, write_chunk(rendered, output, c.channels, s, m));
    }
    finish_cycle(written_max, limiter_was_idle);
}

// The main input's frames of chunk [s, s + m) into scratch as stereo, silence past them;
// how many it held.
KORVEL_CYCLE_CODE std::size_t Shared::take_main(const Cycle& c, std::size_t s, std::size_t m) noexcept {
    float* x = scratch_.data();
    const audio::Buffer* main = c.main;
    const std::size_t heard = main && c.main_frames > s ? std::min(m, c.main_frames - s) : 0;
    if (heard > 0 && main->channels == 2) {
        std::copy_n(main->data + 2 * s, 2 * heard, x);
    } else {
        for (std::size_t f = 0; f < heard; ++f) {
            const float* in = main->data + (s + f) * main->channels;
            x[2 * f] = in[0];
            x[2 * f + 1] = main->channels > 1 ? in[1] : 0.0f;
        }
    }
    std::fill(x + 2 * heard, x + 2 * m, 0.0f);
    return heard;
}

// Whether chunk [s, s + m) is rendered straight from the main input into scratch: a
// whole stereo chunk that nothing is added to or taken from before the equaliser (no
// app tap on, no test signal, the gate settled or none), so that the copy into scratch
// would change nothing.
KORVEL_CYCLE_CODE bool Shared::renders_from_main(const Cycle& c, std::size_t s, std::size_t m) const noexcept {
    if (!c.main || c.main->channels != 2 || c.main_frames < s + m || c.active || (gate && !gate->settled()))
        return false;
    for (const Slot& slot : slots)
        if (slot.mode.load(std::memory_order_relaxed) != 0) return false;
    return true;
}

// The cycle of one app played through its tap at a steady gain, the only tap on: the tap
// and its buffer, or none. Armed (judged against the main input) or moving, it takes the
// general way.
KORVEL_CYCLE_CODE Shared::SteadyTap Shared::steady_tap(const audio::BufferList& input, const Cycle& c, std::size_t s,
                                     std::size_t m) noexcept {
    if (!c.input_ok || !c.main || c.main->channels != 2 || c.main_frames < s + m) return {};
    Slot* tapped = nullptr;
    std::size_t k = 0;
    for (std::size_t i = 0; i < kSlots; ++i) {
        if (slots[i].mode.load(std::memory_order_relaxed) == 0) continue;
        if (tapped) return {};
        tapped = &slots[i];
        k = i;
    }
    if (!tapped || tapped->mode.load(std::memory_order_relaxed) != 1 ||
        tapped->token.load(std::memory_order_acquire) != 0 || input_index + 1 + k >= input.count)
        return {};
    const double gain = tapped->gain.load(std::memory_order_relaxed);
    const audio::Buffer& b = input.buffers[input_index + 1 + k];
    if (tapped->current != gain || gain == 0 || !b.data || b.channels != 2 || b.bytes / 8 < s + m) return {};
    tapped->seen_token = 0;
    tapped->speed = 0;
    return SteadyTap{b.data + 2 * s, gain};
}

// The steady tap's samples and the main input summed into scratch in one pass, as
// `take_main` and `mix_slots` would leave it.
KORVEL_CYCLE_CODE
void Shared::mix_main_and_tap(const Cycle& c, const SteadyTap& tap, std::size_t s, std::size_t m) noexcept {
    // A main input the server knows to be silent (the app's sound is all in its tap) is
    // not read: its zeros are added as they are known.
    if (c.main->silent)
        passes::sum_scaled_onto_zero(tap.samples, 2 * m, tap.gain, scratch_.data());
    else
        passes::sum_scaled(c.main->data + 2 * s, tap.samples, 2 * m, tap.gain, scratch_.data());
}

// Whether chunk [s, s + m) may be rendered straight from the steady tap's samples: a
// tap at unity gain over a main input known silent, with nothing added or taken before
// the equaliser (no test signal, the gate settled or none). It is, where no sample is
// one the sum into scratch would change (+0.0 added to -0.0 gives +0.0, to a NaN a quiet
// one, and to a subnormal while denormals are flushed +0.0).
KORVEL_CYCLE_CODE bool Shared::tap_may_render(const Cycle& c, const SteadyTap& tap) const noexcept {
    return tap.samples && tap.gain == 1.0 && c.main->silent && !c.active && (!gate || gate->settled());
}

// The chunk is rendered out of place, so that its input stays as it came for the glitch
// scan: from the main input or the one tap's samples into scratch, or from scratch, where
// the input was made, into `rendered_`.
KORVEL_CYCLE_CODE const float* Shared::render_chunk(const audio::BufferList& input, const Cycle& c, std::size_t s,
                                  std::size_t m) noexcept {
    float* x = scratch_.data();
    const bool from_main = renders_from_main(c, s, m);
    const SteadyTap tap = from_main ? SteadyTap{} : steady_tap(input, c, s, m);
    // Samples the chunk may be rendered straight from are looked at once: whether the sum
    // would change any, and, read straight, how quiet they are.
    const std::optional<passes::TapSurvey> looked =
        !from_main && tap_may_render(c, tap) ? std::optional(passes::survey_tap(tap.samples, 2 * m)) : std::nullopt;
    const bool from_tap = looked && looked->unchanged;
    const float* in = from_main ? c.main->data + 2 * s : from_tap ? tap.samples : x;
    float* y = from_main || from_tap ? x : rendered_.data();
    bool direct_used = false;
    if (tap.samples && !from_tap) {
        mix_main_and_tap(c, tap, s, m);
    } else if (!from_main && !from_tap) {
        take_main(c, s, m);
        mix_slots(input, c.input_ok && c.main != nullptr, s, m, direct_used);
    }
    const std::span<const float> direct =
        direct_used ? std::span<const float>(direct_.data(), 2 * m) : std::span<const float>();
    const double target = software_gain.load(std::memory_order_relaxed);

    // The test signal goes in before the warm copy is taken, so that a pair warming
    // beside the live one hears it too and the crossfade carries it over.
    const bool fed = c.active && stimulus.feed(x, direct_used ? direct_.data() : nullptr, m);
    // A settled gate gives the chunk back as it is: neither the warm copy nor its mix is
    // needed.
    const bool gate_passes = gate && gate->settled();
    if (gate && !gate_passes) {
        std::copy(x, x + 2 * m, warm_input_.begin());
        if (!gate->idle()) {
            output_handoff::Pair& candidate = gate->candidate_pair();
            candidate.renderer->take_ramp(*live.renderer);
            candidate.renderer->render(*candidate.equalizer, warm_input_.data(), 2 * m, direct, target);
        }
    }
    const Scanned scanned = surveyed_input(in, m, from_tap ? looked->survey : passes::survey(in, 2 * m));

    if (c.analysed)
        live.renderer->render_with(*live.equalizer, in, y, 2 * m, direct, target,
                                   [this, m](std::span<const float> equalised) noexcept {
                                       write_analysis(equalised.data(), m);
                                   });
    else
        live.renderer->render_with(*live.equalizer, in, y, 2 * m, direct, target, [](std::span<const float>) noexcept {});
    if (gate_passes)
        gate->pass(m);
    else if (gate)
        gate->apply(y, warm_input_.data(), m, now_ns());
    const bool opening = open.load(std::memory_order_relaxed) && hush_token.load(std::memory_order_relaxed) == 0;
    const bool snap = target == 0.0 && live.renderer->gain() == 0.0;
    envelope.apply(y, 2 * m, opening, snap);
    if (fed) stimulus.guard(y, m);
    scan_output(scanned, y, m);
    return y;
}

// The chunk's input `x` before it is rendered: how quiet it is, and the input as the
// glitch scan is to read it with the output (silence, which the scan passes over
// quickly, is scanned at once).
KORVEL_CYCLE_CODE
Shared::Scanned Shared::surveyed_input(const float* x, std::size_t m, const passes::Survey& surveyed) noexcept {
    if (surveyed.zero || surveyed.largest <= 3.2e-5f)
        meter.quiet_run.fetch_add(m, std::memory_order_relaxed);
    else
        meter.quiet_run.store(0, std::memory_order_relaxed);
    if (surveyed.zero) {
        if (meter.input_detector.scan(x, m)) meter.input_glitches.fetch_add(1, std::memory_order_relaxed);
        return Scanned{nullptr, true};
    }
    return Scanned{x, false};
}

KORVEL_CYCLE_CODE void Shared::scan_output(const Scanned& input, const float* x, std::size_t m) noexcept {
    const auto [input_glitched, output_glitched] =
        input.silent ? std::pair{false, meter.output_detector.scan(x, m)}
                     : health::scan_both(meter.input_detector, input.frames, meter.output_detector, x, m);
    if (input_glitched) meter.input_glitches.fetch_add(1, std::memory_order_relaxed);
    if (output_glitched) meter.output_glitches.fetch_add(1, std::memory_order_relaxed);
}

// The rendered chunk [s, s + m), `x`, into the output buffers; the largest sample
// written.
KORVEL_CYCLE_CODE
float Shared::write_chunk(const float* x, audio::BufferList& output, std::uint64_t total_channels, std::size_t s,
                          std::size_t m) noexcept {
    // One stereo buffer, the common device: the chunk as it stands.
    if (output.count == 1 && total_channels == 2 && output.buffers[0].channels == 2) {
        audio::Buffer& out = output.buffers[0];
        const std::size_t frames = out.bytes / 4 / 2;
        const std::size_t count = frames > s ? std::min(frames - s, m) : 0;
        return passes::copy_largest(x, 2 * count, out.data + 2 * s);
    }
    // Two mono buffers of one length, a device that keeps its channels apart: the chunk
    // split into them.
    if (output.count == 2 && total_channels == 2 && output.buffers[0].channels == 1 &&
        output.buffers[1].channels == 1 && output.buffers[0].bytes == output.buffers[1].bytes) {
        const std::size_t frames = output.buffers[0].bytes / 4;
        const std::size_t count = frames > s ? std::min(frames - s, m) : 0;
        return passes::split_largest(x, count, output.buffers[0].data + s, output.buffers[1].data + s);
    }
    float written_max = 0;
    std::uint32_t g = 0;
    for (std::uint32_t b = 0; b < output.count; ++b) {
        audio::Buffer& out = output.buffers[b];
        if (!out.data || out.channels == 0) continue;
        const std::size_t frames = out.bytes / 4 / out.channels;
        const std::size_t count = frames > s ? std::min(frames - s, m) : 0;
        for (std::uint32_t c = 0; c < out.channels; ++c, ++g) {
            for (std::size_t f = 0; f < count; ++f) {
                float y;
                if (total_channels == 1)
                    y = 0.5f * (x[2 * f] + x[2 * f + 1]);
                else
                    y = g == 0 ? x[2 * f] : g == 1 ? x[2 * f + 1] : 0.0f;
                out.data[(s + f) * out.channels + c] = y;
                written_max = std::max(written_max, magnitude(y));
            }
        }
    }
    return written_max;
}

// End of a cycle: the renderer's readings taken.
KORVEL_CYCLE_CODE void Shared::finish_cycle(float written_max, bool limiter_was_idle) noexcept {
    eq::Output& renderer = *live.renderer;
    const std::uint64_t problems = renderer.problems();
    if (problems > faults.load(std::memory_order_relaxed) && clip_bell) {
        // Stored before the bell is looked at: an armed watch sees the rise or the ring.
        faults.store(problems);
        clip_bell->ring();
    } else {
        faults.store(problems, std::memory_order_relaxed);
    }
    const std::uint64_t delay = eq::add_frames(live.equalizer->latency(), renderer.latency());
    latency.store(static_cast<std::uint32_t>(std::min<std::uint64_t>(delay, UINT32_MAX)), std::memory_order_relaxed);
    const bool was_clipped = renderer.clipped();
    raise_peak(peak_out, written_max);
    if (was_clipped) clipped.store(true, std::memory_order_relaxed);
    const float cut = renderer.limiter_min();
    if (limiter_was_idle || !limiter_idle(renderer)) {
        if (cut < 1.0f) lower_gain(limiter_gain, cut);
    } else {
        limiter_gain.store(bits(1.0f), std::memory_order_relaxed);  // it went idle during the cycle
    }
    renderer.clear_readings();
    closed.store(envelope.pos == 0, std::memory_order_release);
    if (hush_token.load() == 0 && (!gate || gate->done()) && live.equalizer->settled())
        steady_id.store(playing_id.load());
}

KORVEL_CYCLE_CODE audio::Status io_proc(audio::ObjectId, const audio::TimeStamp&, const audio::BufferList& input,
                      const audio::TimeStamp&, audio::BufferList& output, const audio::TimeStamp& output_time,
                      void* client) {
    const std::thread::id self = std::this_thread::get_id();
    const std::thread::id before = IO_THREAD.exchange(self);
    if (Shared* shared = static_cast<const std::atomic<Shared*>*>(client)->load(std::memory_order_acquire))
        shared->render(input, output, output_time);
    std::thread::id expected = self;
    IO_THREAD.compare_exchange_strong(expected, before == self ? self : std::thread::id{});
    return audio::status::ok;
}

}  // namespace korvel::engine
