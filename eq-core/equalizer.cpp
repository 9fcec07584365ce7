/*
 * Runs a chain of bands, preamp, plugin stages and output trim over interleaved samples, and lets
 * a newly built chain replace the running one through fades. `create` builds a whole chain, while
 * `prepare` builds one against the running chain's graph, with placeholders where running stages
 * will move in. `take_over` joins the two: a prepared chain swaps stages and mixes the old parts
 * out inside itself, and any other chain keeps the old one as `outgoing_` until it has faded.
 * `process_interleaved` works by blocks when nothing fades and the gain is constant, else frame by
 * frame. Both ways advance `position_` and `edit_frame_`, from which the fades are timed.
 */
#include "eq-core/equalizer.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <numbers>

#include "base/cycle_code.h"
#include "base/saturate.h"
#include "eq-core/cascade.h"
#include "eq-core/denormals.h"

namespace korvel::eq {
namespace {

// Weight of the incoming side at step k of an n-step raised-cosine fade.
double rise(std::uint64_t k, std::uint64_t n) noexcept {
    // Gives 0 at k = 0, 0.5 halfway and 1 at k = n, flat at both ends. The fades pass their step
    // plus one, so the first frame has already moved a little and the last lands on 1. n must not
    // be 0, which the minimum of 1 in `fade_frames` ensures for fade lengths.
    return 0.5 - 0.5 * std::cos(static_cast<double>(k) * std::numbers::pi / static_cast<double>(n));
}

std::uint64_t inc(std::uint64_t x) noexcept { return add_frames(x, 1); }

// Replaces non-finite samples by 0, setting their channel bits. True when any was.
bool sanitize(double* frame, std::size_t channels, std::uint32_t& flags) noexcept {
    bool any = false;
    for (std::size_t c = 0; c < channels; ++c) {
        if (!std::isfinite(frame[c])) {
            frame[c] = 0.0;
            // The bits gather over a whole frame: a channel replaced after the bands and again
            // after a stage sets the same bit, so it counts once.
            flags |= 1u << c;
            any = true;
        }
    }
    return any;
}

void copy_frame(const double* from, double* to, std::size_t channels) noexcept {
    for (std::size_t c = 0; c < channels; ++c) to[c] = from[c];
}

// h = 0 leaves the old frame and h = 1 the new one; old 0.2 and next 0.6 at h = 0.25 give 0.3.
void mix(double* next, const double* old, double h, std::size_t channels) noexcept {
    for (std::size_t c = 0; c < channels; ++c) next[c] = (next[c] - old[c]) * h + old[c];
}

// Sections of a channel run in series, so their decays add up; channels run side by side, so the
// longest counts. Decays of 100 and 50 frames make 154, and another channel with a single decay of
// 120 makes 122: the result is 154.
std::uint64_t sections_warm(const std::vector<std::vector<Section>>& sections) noexcept {
    std::uint64_t most = 0;
    for (const auto& channel : sections) {
        std::uint64_t sum = 0;
        for (const Section& s : channel) sum = add_frames(sum, add_frames(s.biquad.decay_frames(), 2));
        most = std::max(most, sum);
    }
    return most;
}

}  // namespace

// Five milliseconds: 240 frames at 48 kHz. At least 1, since fades divide by this length.
std::uint64_t fade_frames(double fs) noexcept {
    return std::max<std::uint64_t>(1, saturate<std::uint64_t>(std::round(0.005 * fs)));
}

// Asks each stage for its revision at the time of the call. Stages without a planned revision, or
// past the end of the shorter list, do not count against the plan.
bool Options::planned_now() const {
    const std::size_t n = std::min(stages.size(), planned.size());
    for (std::size_t i = 0; i < n; ++i)
        if (planned[i] && stages[i]->revision() != planned[i]) return false;
    return true;
}

std::optional<StageKey> Graph::key(std::size_t slot) const noexcept {
    if (slot >= count || slot >= kGraphSlots) return std::nullopt;
    // A faulted slot gives no key, which makes `prepare` build a new stage for it and not keep the
    // running one.
    if ((faulted >> slot) & 1u) return std::nullopt;
    return keys[slot];
}

// Allocates the placeholders ahead of the hand-over, so that `edit_take_over` can swap running
// stages into `old_stages` without growing it. Bit i of the mask means that slot i runs its old
// stage beside the new one while mixing.
Edit Edit::prepared(std::size_t count, std::uint32_t mask) {
    Edit edit;
    edit.old_stages.reserve(count);
    for (std::size_t i = 0; i < count; ++i) edit.old_stages.push_back(std::make_unique<Vacant>());
    edit.mask = mask;
    return edit;
}

// --- building -------------------------------------------------------------------

std::unique_ptr<Equalizer> Equalizer::bands_only(const Preset& preset, const Options& options, std::size_t channels,
                                                 double fs) {
    std::unique_ptr<Equalizer> eq(new Equalizer());
    eq->channels_ = std::clamp<std::size_t>(channels, 1, kMaxChannels);
    eq->fs_ = fs;
    // Factories are asked in order and the first to return a stage supplies the bands. If none
    // does, the bands are built as biquad sections below.
    for (const auto& factory : options.bands) {
        Built built = factory->build_revised(preset, options.matched, eq->channels_, fs);
        if (!built.stage) continue;
        eq->bands_latency_ = built.stage->latency();
        eq->bands_history_ = built.stage->history_frames();
        eq->bands_warm_ = bounded_history(eq->bands_history_, eq->bands_latency_, fs);
        // Kept only for a stage that names its revision; without it `same_bands` cannot tell two
        // plugin bands equal and answers no.
        if (built.revision) eq->bands_design_ = BandsDesign{*built.revision, preset, options.matched};
        eq->bands_.plugin = std::move(built.stage);
        break;
    }
    if (!eq->bands_.is_plugin()) {
        eq->bands_.sections.resize(eq->channels_);
        for (std::size_t c = 0; c < eq->channels_; ++c) {
            for (const auto& [index, band] : preset.bands_for(c)) {
                Biquad design = Biquad::design(*band, options.matched, fs);
                // An identity section would cost a run and change nothing. Since bands can drop
                // out here, each section carries its band's index, by which `inherit_bands` pairs
                // old and new sections, not by place.
                if (design == Biquad::identity()) continue;
                eq->bands_.sections[c].push_back(Section{index, design, 0.0, 0.0});
            }
        }
        eq->bands_warm_ = sections_warm(eq->bands_.sections);
        const auto& sec = eq->bands_.sections;
        // Lets one stereo kernel filter both channels. Index and coefficients must agree section
        // by section; the states stay separate, one set per channel.
        eq->shared_stereo_ = eq->channels_ == 2 && sec[0].size() == sec[1].size() &&
                             std::equal(sec[0].begin(), sec[0].end(), sec[1].begin(), [](const Section& a, const Section& b) {
                                 return a.index == b.index && a.biquad == b.biquad;
                             });
    }
    eq->kernels_ = &cascade::kernels();
    eq->passes_ = &sample_passes();
    eq->scratch_.assign(kScratchFrames * eq->channels_, 0.0);
    eq->preamp_ = std::pow(10.0, preset.global / 20.0);
    // The trim can lower the level but not raise it: -6 dB gives a factor of about 0.501, while +3
    // dB or NaN becomes 0 dB, a factor of 1.
    eq->trim_db_ = options.trim_db < 0.0 ? options.trim_db : 0.0;
    eq->trim_ = std::pow(10.0, eq->trim_db_ / 20.0);
    eq->fade_ = fade_frames(fs);
    eq->latency_ = eq->bands_latency_;
    return eq;
}

// Latency and history are read while the stage is still owned here, before it moves into the slot.
// The order of calls is the order of the chain, and each call adds the stage's latency to the
// chain's.
void Equalizer::push(const void* factory, std::unique_ptr<Stage> stage, std::optional<StageKey> key) {
    Slot slot;
    slot.history = stage->history_frames();
    slot.latency = stage->latency();
    slot.warm = bounded_history(slot.history, slot.latency, fs_);
    slot.factory = factory;
    slot.key = key;
    slot.stage = std::move(stage);
    latency_ = add_frames(latency_, slot.latency);
    stages_.push_back(std::move(slot));
    graph_serial_ = next_graph_serial();
}

// One counter serves all chains in the process, so no two calls share a number short of
// wrap-around. Relaxed order is enough because the number guards no other data.
std::uint64_t Equalizer::next_graph_serial() noexcept {
    static std::atomic<std::uint64_t> serials{1};
    return serials.fetch_add(1, std::memory_order_relaxed);
}

// Only the first fault of a slot changes anything, so a stage that fails on every frame does not
// take a new serial each time. The mark reaches `graph` and, through it, what `prepare` may keep.
void Equalizer::mark_faulted(Slot& slot) noexcept {
    if (slot.fault != 0) return;
    slot.fault = 1;
    graph_serial_ = next_graph_serial();
}

std::unique_ptr<Equalizer> Equalizer::create(const Preset& preset, const Options& options, std::size_t channels,
                                             double fs) {
    auto eq = bands_only(preset, options, channels, fs);
    for (std::size_t i = 0; i < options.stages.size(); ++i) {
        const auto& factory = options.stages[i];
        Built built = factory->build_revised(eq->channels_, fs);
        // A factory that yields no stage is skipped, so places in `stages_` can differ from places
        // in the options.
        if (!built.stage) continue;
        // The plugin changed between planning and building; the chain is still built, but marked
        // stale.
        if (i < options.planned.size() && options.planned[i] && built.revision != options.planned[i])
            eq->stale_ = true;
        // A stage without a revision stays without a key. `graph` then flags its slot, so a later
        // `prepare` cannot keep it.
        std::optional<StageKey> key;
        if (built.revision) key = StageKey{*built.revision, eq->channels_, fs};
        eq->push(factory.get(), std::move(built.stage), key);
    }
    eq->edit_ = Edit::prepared(eq->stages_.size(), 0);
    // Must follow the pushes, since `warm_frames` adds up the slots. `fade_end` uses the cap to
    // decide how long a reloaded chain runs unheard.
    eq->warm_cap_ = std::min(two_seconds(fs), eq->warm_frames());
    return eq;
}

// Builds a chain to be edited into the one `graph` describes, reusing its stages where their
// revisions still match. Whenever the two would not line up slot for slot, it falls back to a full
// `create`, which is handed over by a fade between whole chains.
std::unique_ptr<Equalizer> Equalizer::prepare(const Preset& preset, const Options& options, std::size_t channels,
                                              const std::optional<Graph>& graph, double fs) {
    const std::size_t n = options.stages.size();
    if (!graph || graph->channels != channels || graph->fs_hz != fs || n > kGraphSlots || n != options.planned.size())
        return create(preset, options, channels, fs);
    for (std::size_t i = 0; i < n; ++i) {
        auto current = options.stages[i]->revision();
        if (!current || current != options.planned[i]) return create(preset, options, channels, fs);
    }
    auto eq = bands_only(preset, options, channels, fs);
    // Old and new bands are mixed frame by frame with nothing to line them up, so their latencies
    // must be equal.
    if (eq->bands_latency_ != graph->bands_latency) return create(preset, options, channels, fs);

    const std::uint64_t cap = two_seconds(fs);
    for (std::size_t i = 0; i < n; ++i) {
        const auto& factory = options.stages[i];
        const auto current = factory->revision();
        if (!current) return create(preset, options, channels, fs);
        const auto kept = graph->key(i);
        if (kept && options.planned[i] == current && kept->revision == *current) {
            // The running stage itself moves in at take-over.
            Slot slot;
            slot.stage = std::make_unique<Vacant>();
            slot.factory = factory.get();
            slot.key = graph->keys[i];
            slot.warm = graph->warm[i];
            // The graph carries no history, so the warm-up length stands in until `edit_take_over`
            // copies the running slot's own value.
            slot.history = graph->warm[i];
            slot.latency = graph->latencies[i];
            eq->latency_ = add_frames(eq->latency_, slot.latency);
            eq->stages_.push_back(std::move(slot));
            eq->graph_serial_ = next_graph_serial();
            continue;
        }
        // Read directly because `key` hides faulted slots: a faulted stage may still be replaced
        // in place if the new one passes the checks below.
        const auto& raw_key = i < graph->count ? graph->keys[i] : std::optional<StageKey>{};
        Built built = factory->build_revised(eq->channels_, fs);
        if (!built.stage) {
            if (raw_key) return create(preset, options, channels, fs);
            continue;
        }
        const std::uint64_t history = built.stage->history_frames();
        const std::uint64_t latency = built.stage->latency();
        // A rebuilt stage is mixed against the old one in its slot, so it must have the same first
        // revision part, be the planned build, and have a known history that covers its latency.
        // The latencies must agree too: 256 frames against 512 would mix sound 256 frames apart,
        // so that case gets a full build.
        if (!raw_key || raw_key->revision.first != current->first || built.revision != options.planned[i] ||
            history == kUnknownHistory || history < latency || latency != graph->latencies[i])
            return create(preset, options, channels, fs);
        const std::size_t position = eq->stages_.size();
        eq->push(factory.get(), std::move(built.stage), StageKey{*built.revision, eq->channels_, fs});
        // The bit is the place in the built chain, not in the options, since `tick` tests it
        // against `stages_`.
        eq->rebuilt_ |= 1u << position;
        // The longest wait is enough, not the sum. Until mixing starts each masked slot passes on
        // its old stage's output, so rebuilt stages further down hear proper input from the first
        // frame and all warm up at once.
        eq->rebuilt_warm_ = std::max(eq->rebuilt_warm_, std::min(cap, history));
    }
    if (eq->stages_.size() != graph->count) return create(preset, options, channels, fs);
    // Plugin bands with a history beyond the limit do not inherit state, so their warm-up joins
    // the wait before mixing.
    if (eq->bands_.is_plugin() && eq->bands_history_ > kInheritLimit)
        eq->rebuilt_warm_ = std::max(eq->rebuilt_warm_, std::min(cap, eq->bands_warm_));
    eq->edit_ = Edit::prepared(eq->stages_.size(), eq->rebuilt_);
    // Marks the chain as an edit still to be taken over. `adoptable` compares this graph with the
    // running chain's, and `tick` does not mix while it is set.
    eq->prepared_against_ = graph;
    for (const Slot& slot : eq->stages_) eq->kept_warm_ = add_frames(eq->kept_warm_, slot.warm);
    return eq;
}

std::optional<Graph> Equalizer::graph() const noexcept {
    if (stages_.size() > kGraphSlots) return std::nullopt;
    Graph g;
    g.channels = channels_;
    g.fs_hz = fs_;
    g.bands_latency = bands_latency_;
    g.count = stages_.size();
    for (std::size_t i = 0; i < stages_.size(); ++i) {
        const Slot& s = stages_[i];
        g.keys[i] = s.key;
        g.warm[i] = s.warm;
        g.latencies[i] = s.latency;
        // A slot also counts as faulted when its warm-up is unbounded or it has no key, so that
        // `key` offers for keeping only stages that can be identified and waited for.
        if (s.fault != 0 || s.warm == kUnbounded || !s.key) g.faulted |= 1u << i;
    }
    return g;
}

// --- processing -----------------------------------------------------------------

void Equalizer::run_bands(Bands& bands, double preamp, double* frame) const noexcept {
    if (bands.plugin) {
        bands.plugin->tick(frame, channels_);
        for (std::size_t c = 0; c < channels_; ++c) frame[c] *= preamp;
        return;
    }
    // `shared_stereo_` speaks of this chain's own bands. An edit's old bands come through here
    // too, and their channels may differ in length or coefficients, while the stereo kernel takes
    // one count for both.
    if (&bands == &bands_ && shared_stereo_) {
        kernels_->stereo_frame(bands.sections[0].data(), bands.sections[1].data(), bands.sections[0].size(), frame);
    } else {
        for (std::size_t c = 0; c < channels_ && c < bands.sections.size(); ++c)
            frame[c] = kernels_->mono_frame(bands.sections[c].data(), bands.sections[c].size(), frame[c]);
    }
    for (std::size_t c = 0; c < channels_; ++c) frame[c] *= preamp;
}

// The gain falls from gain_from to gain_to over ramp_down frames, holds until rise_start, then
// climbs to the trim over one fade. Going from 1.0 to a trim of 0.5 over 240 frames, frame 119
// gives 0.75 and frame 239 gives 0.5, where it stays because the trim is not above gain_to.
double Equalizer::edit_gain(std::uint64_t t) const noexcept {
    const Edit& e = *edit_;
    if (t < e.ramp_down) return e.gain_from + (e.gain_to - e.gain_from) * rise(t + 1, e.ramp_down);
    if (trim_ <= e.gain_to) return trim_;
    if (t < e.rise_start) return e.gain_to;
    if (t - e.rise_start < fade_) return e.gain_to + (trim_ - e.gain_to) * rise(t - e.rise_start + 1, fade_);
    return trim_;
}

double Equalizer::current_gain() const noexcept { return edit_ ? edit_gain(edit_frame_) : trim_; }

// The next chain takes this wait over, so a quick run of edits cannot cut short a wait already
// begun: with the rise due at frame 5000 and 1200 frames gone, 3800 remain.
std::uint64_t Equalizer::remaining_rise_wait() const noexcept {
    if (!edit_ || edit_->rise_start <= edit_frame_) return 0;
    return edit_->rise_start - edit_frame_;
}

KORVEL_CYCLE_CODE bool Equalizer::edit_mixing() const noexcept { return edit_ && edit_frame_ < edit_->mix_end; }

std::uint32_t Equalizer::tick(double* frame) noexcept {
    std::uint32_t flags = 0;
    const std::size_t channels = channels_;
    const bool mixing = !prepared_against_ && edit_mixing();
    double h = 0.0;
    double old[kMaxChannels];
    if (mixing) {
        // Before mix_start h stays 0: the new side runs and warms up but is not heard.
        if (edit_frame_ >= edit_->mix_start) h = rise(edit_frame_ - edit_->mix_start + 1, fade_);
        copy_frame(frame, old, channels);
        run_bands(edit_->old_bands, edit_->old_preamp, old);
        // Samples replaced on the old side are counted, but do not set `nonfinite_`, which tells
        // of this chain's own bands.
        sanitize(old, channels, flags);
    }
    run_bands(bands_, preamp_, frame);
    // The new side is checked after the mix. A NaN or infinity in it survives any weight, even h =
    // 0, so it is still noticed.
    if (mixing) mix(frame, old, h, channels);
    if (sanitize(frame, channels, flags)) nonfinite_ = true;

    const std::uint32_t mask = mixing ? edit_->mask : 0;
    for (std::size_t i = 0; i < stages_.size(); ++i) {
        Slot& slot = stages_[i];
        // The bound of 32 keeps the shift within the mask's width; slots beyond it run their one
        // stage.
        if (i < 32 && ((mask >> i) & 1u) && i < edit_->old_stages.size()) {
            copy_frame(frame, old, channels);
            edit_->old_stages[i]->tick(old, channels);
            sanitize(old, channels, flags);
            slot.stage->tick(frame, channels);
            // Checked before mixing, so the fault is laid to the new stage and not to the old one
            // beside it.
            if (sanitize(frame, channels, flags)) mark_faulted(slot);
            mix(frame, old, h, channels);
        } else {
            slot.stage->tick(frame, channels);
            if (sanitize(frame, channels, flags)) mark_faulted(slot);
        }
    }
    const double gain = current_gain();
    for (std::size_t c = 0; c < channels; ++c) frame[c] *= gain;
    if (edit_) edit_frame_ = inc(edit_frame_);
    return flags;
}

std::uint32_t Equalizer::hand_over_frame(double* x) noexcept {
    const std::size_t channels = channels_;
    const std::uint64_t p = position_;
    std::uint32_t flags = 0;
    double old[kMaxChannels];
    if (!sequential_) {
        // With equal latencies both chains hear the same input. The old one alone is heard for
        // `delay_` frames while the new one warms up, then they crossfade. With a delay of 1000
        // and a fade of 240, frame 999 has k = 0, frame 1000 has 1, and frame 1239 has 240, the
        // new chain alone.
        if (outgoing_ && p < add_frames(delay_, fade_)) {
            copy_frame(x, old, channels);
            flags |= outgoing_->tick(old);
            flags |= tick(x);
            const std::uint64_t k = p + 1 > delay_ ? p + 1 - delay_ : 0;
            mix(x, old, rise(k, fade_), channels);
        } else {
            flags |= tick(x);
        }
    } else {
        const bool old_audible = outgoing_ && p < fade_;
        if (old_audible) {
            // The complement of `rise`, reaching 0 on the fade's last frame. It is applied to a
            // copy of the input, before the old chain runs, so x is left whole for the new one.
            const double out_weight = 0.5 + 0.5 * std::cos(static_cast<double>(p + 1) * std::numbers::pi / fade_);
            for (std::size_t c = 0; c < channels; ++c) old[c] = x[c] * out_weight;
            flags |= outgoing_->tick(old);
        }
        if (!reloaded_) {
            // The new chain's input is held silent so that its first sound comes out as the old
            // chain's fade ends. With a fade of 240 and a latency of 64, m is 176: input let in at
            // frame 176 emerges at 240. A latency of a full fade or more needs no hold.
            const std::uint64_t m = fade_ > latency_ ? fade_ - latency_ : 0;
            if (p < fade_ + m) {
                const double in_weight = p < m ? 0.0 : rise(p - m + 1, fade_);
                for (std::size_t c = 0; c < channels; ++c) x[c] *= in_weight;
            }
            flags |= tick(x);
        } else {
            // A reloaded chain hears the full input from the start, and its output is what is
            // muted, for M frames, and then faded in. Weighting before `tick` would starve it of
            // the sound it needs to warm up.
            const std::uint64_t M = fade_end() - fade_;
            flags |= tick(x);
            if (p < add_frames(fade_, M)) {
                const double out_weight = p < M ? 0.0 : rise(p - M + 1, fade_);
                for (std::size_t c = 0; c < channels; ++c) x[c] *= out_weight;
            }
        }
        // Added last, so the weights of the new chain's fade do not touch the old chain's tail.
        if (old_audible)
            for (std::size_t c = 0; c < channels; ++c) x[c] += old[c];
    }
    position_ = inc(p);
    return flags;
}

namespace {

// A channel whose input is digital silence and whose every state is below kRestLevel
// in magnitude (200 dB under full scale) is set at rest: its states are zeroed. After a
// second of silence kLateRestLevel (120 dB under) is enough. Without this a decaying
// tail can end in a loop of tiny values that rounding keeps alive for good, costing a
// full filter run per buffer; with it a channel comes to rest once its ringing has
// died away, within a second of silence for any band that rings less than a tenth of
// a second per 8.7 dB, far under any converter's last bit.
constexpr double kRestLevel = 1e-10;
constexpr double kLateRestLevel = 1e-6;

// Every bit of channel c's samples in an interleaved block, OR-ed together.
std::uint64_t channel_bits(const double* frames, std::size_t n, std::size_t channels, std::size_t c) noexcept {
    // Zero means that each sample is +0. A -0.0 sets the sign bit and counts as sound, which a
    // comparison with 0.0 would miss.
    std::uint64_t bits = 0;
    for (std::size_t k = 0; k < n; ++k) bits |= std::bit_cast<std::uint64_t>(frames[k * channels + c]);
    return bits;
}

// Every bit of channel c's samples, from the lanes `widened` gives (a block's samples by
// their place modulo 8), when the channel count divides 8.
std::uint64_t lane_bits(const std::uint64_t* lanes, std::size_t channels, std::size_t c) noexcept {
    // With two channels, channel 1 owns lanes 1, 3, 5 and 7.
    std::uint64_t bits = 0;
    for (std::size_t j = c; j < 8; j += channels) bits |= lanes[j];
    return bits;
}

bool below(const std::vector<Section>& channel, double level) noexcept {
    for (const Section& s : channel)
        if (!(std::fabs(s.s1) < level && std::fabs(s.s2) < level)) return false;  // NaN never rests
    return true;
}

}  // namespace

// Looks at bits, not values, since a state of -0.0 would not guarantee an output of +0 to the bit.
KORVEL_CYCLE_CODE bool Equalizer::bands_at_rest() const noexcept {
    for (const auto& channel : bands_.sections)
        for (const Section& s : channel)
            if (std::bit_cast<std::uint64_t>(s.s1) != 0 || std::bit_cast<std::uint64_t>(s.s2) != 0) return false;
    return true;
}

// Whether every channel of the bands has a bit set in `lanes` (a block's samples by
// their place modulo 8, as `widened` gives them); one that does not divide 8 is not
// told apart, and counts as not.
KORVEL_CYCLE_CODE bool Equalizer::heard_throughout(const std::uint64_t* lanes) const noexcept {
    const std::size_t channels = channels_;
    // With 3 channels, samples 0, 8 and 16 share lane 0 but belong to channels 0, 2 and 1, so a
    // lane says nothing of a single channel.
    if (8 % channels != 0) return false;
    for (std::size_t c = 0; c < channels && c < bands_.sections.size(); ++c)
        if (lane_bits(lanes, channels, c) == 0) return false;
    return true;
}

// The bands over n frames of 64-bit samples in place, channels marked idle left out.
KORVEL_CYCLE_CODE void Equalizer::filter_block(double* frames, std::size_t n, const bool* idle) noexcept {
    auto& sections = bands_.sections;
    // The stereo kernel moves both channels' states, so one idle channel sends the other through
    // the mono kernel, which steps over interleaved samples by the channel count.
    if (shared_stereo_ && !idle[0] && !idle[1]) {
        kernels_->stereo(sections[0].data(), sections[1].data(), sections[0].size(), frames, n);
        return;
    }
    for (std::size_t c = 0; c < channels_ && c < sections.size(); ++c)
        if (!idle[c] && !sections[c].empty())
            kernels_->mono(sections[c].data(), sections[c].size(), frames + c, channels_, n);
}

// A block without stages whose first piece, already widened into the scratch, sounds on
// every channel: none of them comes to rest in it, so it goes through a piece at a time,
// each widened, filtered and narrowed while its doubles are in the nearest cache. The
// kernels carry their state from piece to piece, so the bits are those of one run over
// the block; the scratch beyond a piece is not touched. Returns the samples replaced.
KORVEL_CYCLE_CODE std::uint64_t Equalizer::process_heard(const float* from, float* samples, std::size_t n) noexcept {
    const std::size_t channels = channels_;
    double* scratch = scratch_.data();
    // Reset here because this way bypasses the loop in `process_quiet` that counts silence.
    for (std::size_t c = 0; c < channels && c < bands_.sections.size(); ++c) silent_frames_[c] = 0;
    const bool idle[kMaxChannels] = {};
    std::uint64_t replaced = 0;
    for (std::size_t at = 0; at < n; at += kPieceFrames) {
        const std::size_t m = std::min(kPieceFrames, n - at);
        std::uint64_t lanes[8];
        // The caller has widened the first piece into the scratch already. Input and output may be
        // the same buffer, as each piece is read before it is written over.
        if (at > 0) passes_->widened(from + at * channels, m * channels, scratch, lanes);
        filter_block(scratch, m, idle);
        replaced += passes_->narrowed(scratch, m * channels, preamp_, trim_, samples + at * channels);
    }
    return replaced;
}

// The common case: no hand-over, no edit mixing, no plugin bands and a constant output
// gain. The bands run over blocks of frames (which gives the bits the frame path gives);
// the plugin stages, if any, then run frame by frame as in `tick`.
KORVEL_CYCLE_CODE void Equalizer::process_quiet(const float* in, float* out, std::size_t frames) noexcept {
    const std::size_t channels = channels_;
    const std::size_t block = scratch_.size() / channels;
    double* scratch = scratch_.data();
    std::uint64_t replaced = 0;
    bool bands_replaced = false;
    for (std::size_t at = 0; at < frames; at += block) {
        const std::size_t n = std::min(block, frames - at);
        const float* from = in + at * channels;
        float* samples = out + at * channels;
        auto& sections = bands_.sections;
        // Silence into sections at rest, times a finite positive preamp and trim, with
        // no stages, comes out as the +0 already in the buffer (see below): a look at
        // the samples' bits is all it needs.
        // Sections at rest are asked first: while sound plays they never are, and the
        // look at the samples is left out.
        if (stages_.empty() && preamp_ > 0.0 && trim_ > 0.0 && std::isfinite(preamp_) && std::isfinite(trim_) &&
            bands_at_rest()) {
            std::uint32_t bits = 0;
            for (std::size_t i = 0; i < n * channels; ++i) bits |= std::bit_cast<std::uint32_t>(from[i]);
            if (bits == 0) {
                // In place, the buffer holds these zeros already.
                if (from != samples) std::fill_n(samples, n * channels, 0.0f);
                continue;
            }
        }
        // The block's first piece is widened on its own: sound on every channel there
        // is all the block needs to know before its bands run.
        const std::size_t first = std::min(n, kPieceFrames);
        std::uint64_t lanes[8];
        passes_->widened(from, first * channels, scratch, lanes);
        // A block no longer than one piece gains nothing from being split, and with stages the
        // filtered frames must stay in the scratch for them.
        if (first < n && stages_.empty() && heard_throughout(lanes)) {
            const std::uint64_t here = process_heard(from, samples, n);
            replaced += here;
            bands_replaced = bands_replaced || here != 0;
            continue;
        }
        if (first < n) {
            std::uint64_t rest[8];
            passes_->widened(from + first * channels, (n - first) * channels, scratch + first * channels, rest);
            // The second part starts on a whole frame, so when the channel count divides 8, lane j
            // belongs to the same channel in both parts and the two can be joined.
            for (std::size_t j = 0; j < 8; ++j) lanes[j] |= rest[j];
        }
        std::uint64_t heard = 0;  // any bit of any sample
        for (std::uint64_t bits : lanes) heard |= bits;
        // A channel given digital silence with its ringing died away is set at rest; and
        // silence (+0) into sections at rest leaves them at rest and comes out as +0, to
        // the bit, so such a channel is left out of the kernel's run.
        bool idle[kMaxChannels] = {};
        for (std::size_t c = 0; c < channels && c < sections.size(); ++c) {
            std::uint64_t bits = 0;
            // No bit in the whole block means that every channel is silent, so the separate looks
            // are left out.
            if (heard == 0) {
            } else if (8 % channels == 0) {
                bits = lane_bits(lanes, channels, c);
            } else {
                bits = channel_bits(scratch, n, channels, c);
            }
            if (bits != 0) {
                silent_frames_[c] = 0;
                continue;
            }
            silent_frames_[c] = add_frames(silent_frames_[c], n);
            // The count includes this block, while the states are those from before it. With
            // blocks of 1024 frames at 48 kHz, the 47th silent block brings the count to 48128 and
            // switches to the looser level.
            if (!below(sections[c], static_cast<double>(silent_frames_[c]) > fs_ ? kLateRestLevel : kRestLevel)) continue;
            for (Section& s : sections[c]) s.s1 = s.s2 = 0.0;
            idle[c] = true;
        }
        // Asked after the loop, so that channels just set at rest count.
        const bool resting = heard == 0 && bands_at_rest();
        if (!resting) filter_block(scratch, n, idle);
        if (stages_.empty()) {
            // Silence that left the sections at rest, times a finite positive preamp
            // and trim, is +0 again: what is written is what came in.
            if (resting && preamp_ > 0.0 && trim_ > 0.0 && std::isfinite(preamp_) && std::isfinite(trim_)) {
                if (from != samples) std::copy_n(from, n * channels, samples);
                continue;
            }
            // Without stages, a replaced sample is one replaced channel of its frame.
            const std::uint64_t here = passes_->narrowed(scratch, n * channels, preamp_, trim_, samples);
            replaced += here;
            bands_replaced = bands_replaced || here != 0;
            continue;
        }
        // Stages run even when the bands rest, because a stage with latency may still hold sound
        // to give out.
        for (std::size_t k = 0; k < n; ++k) {
            double* frame = scratch + k * channels;
            std::uint32_t flags = 0;
            for (std::size_t c = 0; c < channels; ++c) frame[c] *= preamp_;
            if (sanitize(frame, channels, flags)) bands_replaced = true;
            for (Slot& slot : stages_) {
                slot.stage->tick(frame, channels);
                if (sanitize(frame, channels, flags)) mark_faulted(slot);
            }
            for (std::size_t c = 0; c < channels; ++c) samples[k * channels + c] = static_cast<float>(frame[c] * trim_);
            // Counts channels replaced in this frame, however many steps replaced them.
            if (flags != 0) replaced += static_cast<std::uint64_t>(std::popcount(flags));
        }
    }
    if (bands_replaced) nonfinite_ = true;
    nonfinite_count_ = add_frames(nonfinite_count_, replaced);
    position_ = add_frames(position_, frames);
    // The edit's clock runs on here too, or `settled` would never see the edit reach its end.
    if (edit_) edit_frame_ = add_frames(edit_frame_, frames);
}

// Handles whole frames and picks between the block and frame paths once per call, so a fade that
// ends inside a buffer stays on the frame path until the next one.
KORVEL_CYCLE_CODE void Equalizer::process_interleaved(const float* in, float* out, std::size_t samples) noexcept {
    DenormalGuard guard;
    const std::size_t channels = channels_;
    const std::size_t frames = samples / channels;
    // Samples after the last whole frame are passed on unfiltered: 7 samples in stereo make 3
    // frames and one copied sample.
    if (in != out) std::copy(in + frames * channels, in + samples, out + frames * channels);
    const bool handing_over = position_ < fade_end() && (outgoing_ || sequential_);
    // `process_quiet` multiplies by the plain trim, so the edit's way down must be over, and its
    // rise too if there is one.
    const bool steady_gain =
        !edit_ || (edit_frame_ >= edit_->ramp_down && (trim_ <= edit_->gain_to ||
                                                       edit_frame_ >= add_frames(edit_->rise_start, fade_)));
    if (!handing_over && !edit_mixing() && !bands_.is_plugin() && steady_gain) {
        process_quiet(in, out, frames);
        return;
    }
    double frame[kMaxChannels];
    for (std::size_t k = 0; k < frames; ++k) {
        const float* from = in + k * channels;
        float* samples_of_frame = out + k * channels;
        for (std::size_t c = 0; c < channels; ++c) {
            const double x = from[c];
            // Bad input enters the chain as 0 and is not counted on this path; the flags tell of
            // what the chains themselves produce.
            frame[c] = std::isfinite(x) ? x : 0.0;
        }
        const std::uint32_t flags = hand_over_frame(frame);
        for (std::size_t c = 0; c < channels; ++c) samples_of_frame[c] = static_cast<float>(frame[c]);
        nonfinite_count_ = add_frames(nonfinite_count_, static_cast<std::uint64_t>(std::popcount(flags)));
    }
}

KORVEL_CYCLE_CODE std::uint64_t Equalizer::take_nonfinite_count() noexcept {
    const std::uint64_t n = nonfinite_count_;
    nonfinite_count_ = 0;
    return n;
}

KORVEL_CYCLE_CODE Positions Equalizer::at() const noexcept {
    return Positions{position_, edit_frame_, outgoing_ ? outgoing_->edit_frame_ : 0};
}

// Works out the gain v frames after a snapshot without running audio. During a parallel hand-over
// it blends both chains' gains with the weight `hand_over_frame` uses: old 1.0 and own 0.5 halfway
// through the fade give 0.75.
double Equalizer::trim_at(const Positions& p, std::uint64_t v) const noexcept {
    const double own = edit_ ? edit_gain(add_frames(p.edit_frame, v)) : trim_;
    const std::uint64_t at = add_frames(p.position, v);
    if (!outgoing_ || at >= add_frames(delay_, fade_)) return own;
    const double g = outgoing_->edit_ ? outgoing_->edit_gain(add_frames(p.outgoing_edit_frame, v)) : outgoing_->trim_;
    const std::uint64_t k = at + 1 > delay_ ? at + 1 - delay_ : 0;
    return g + (own - g) * rise(k, fade_);
}

// Once true for a snapshot it holds for later frames of the same chain, as the counters only grow
// until the next take-over.
KORVEL_CYCLE_CODE bool Equalizer::trim_steady_from(const Positions& p) const noexcept {
    if (outgoing_ && p.position < add_frames(delay_, fade_)) return false;
    if (!edit_) return true;
    const Edit& e = *edit_;
    return p.edit_frame >= e.ramp_down && (trim_ <= e.gain_to || p.edit_frame >= add_frames(e.rise_start, fade_));
}

// --- hand-over ------------------------------------------------------------------

KORVEL_CYCLE_CODE std::uint64_t Equalizer::fade_end() const noexcept {
    if (sequential_ && reloaded_) {
        // The unheard run lasts at least one fade and covers both warm-up and latency, up to two
        // seconds unless the fade itself is longer.
        const std::uint64_t M = std::max(fade_, std::min(two_seconds(fs_), std::max(warm_cap_, latency_)));
        return add_frames(fade_, M);
    }
    // With a fade of 240 and a latency of 64 this is 416, the frame at which the new chain's input
    // has reached full weight.
    if (sequential_) return add_frames(fade_, fade_ > latency_ ? fade_ - latency_ : 0);
    return add_frames(delay_, fade_);
}

KORVEL_CYCLE_CODE bool Equalizer::fading() const noexcept {
    return position_ < fade_end() || (!prepared_against_ && edit_mixing());
}

// Stricter than not `fading`: the gain must have finished its rise as well.
KORVEL_CYCLE_CODE bool Equalizer::settled() const noexcept {
    if (position_ < fade_end()) return false;
    return prepared_against_ || !edit_ || (edit_frame_ >= edit_->mix_end && edit_frame_ >= edit_->rise_end);
}

// Bands that design to the identity were left out when building, so a preset of flat bands has no
// sections here.
KORVEL_CYCLE_CODE bool Equalizer::passes_through() const noexcept {
    if (bands_.is_plugin() || !stages_.empty()) return false;
    for (const auto& channel : bands_.sections)
        if (!channel.empty()) return false;
    return preamp_ == 1.0 && trim_ == 1.0 && !outgoing_ && position_ >= fade_end() && !edit_mixing();
}

std::uint64_t Equalizer::history_frames() const noexcept {
    std::uint64_t total = bands_warm_;
    for (const Slot& s : stages_) total = add_frames(total, s.warm);
    return total;
}

// A chain gives nothing of its input before its latency has passed, so that is the least wait,
// even if its parts report shorter histories.
std::uint64_t Equalizer::warm_frames() const noexcept { return std::max(latency_, history_frames()); }

std::uint64_t Equalizer::settle_frames() const noexcept {
    std::uint64_t total = 0;
    if (bands_.is_plugin()) {
        total = bands_warm_;
    } else {
        for (const auto& channel : bands_.sections) {
            std::uint64_t sum = 0;
            for (const Section& s : channel) sum = add_frames(sum, s.biquad.settle_frames());
            total = std::max(total, sum);
        }
    }
    for (const Slot& s : stages_) total = add_frames(total, s.warm);
    return total;
}

// Walks both section lists once, which needs them in ascending index order. New bands 0, 2, 3
// against old 0, 1, 3 take states for 0 and 3, and 2 starts from zero. A non-finite state is left
// behind so it cannot poison the new filter. Between sections and a plugin nothing is carried
// over.
void Equalizer::inherit_bands(Bands& next, Bands& old, bool old_nonfinite) noexcept {
    if (!next.is_plugin() && !old.is_plugin()) {
        const std::size_t channels = std::min(next.sections.size(), old.sections.size());
        for (std::size_t c = 0; c < channels; ++c) {
            const auto& from = old.sections[c];
            std::size_t j = 0;
            for (Section& s : next.sections[c]) {
                while (j < from.size() && from[j].index < s.index) ++j;
                if (j < from.size() && from[j].index == s.index && std::isfinite(from[j].s1) &&
                    std::isfinite(from[j].s2)) {
                    s.s1 = from[j].s1;
                    s.s2 = from[j].s2;
                }
            }
        }
        return;
    }
    if (next.is_plugin() && old.is_plugin() && !old_nonfinite) next.plugin->inherit_state(*old.plugin);
}

void Equalizer::full_take_over(Equalizer& old) noexcept {
    // `same_plugin` may answer yes, no or nothing. Only a plain no, from any pair across the two
    // chains, marks a reload; no answer does not.
    reloaded_ = false;
    for (const Slot& a : stages_)
        for (const Slot& b : old.stages_)
            if (a.stage->same_plugin(*b.stage) == std::optional<bool>(false)) reloaded_ = true;
    if (bands_.is_plugin() && old.bands_.is_plugin() &&
        bands_.plugin->same_plugin(*old.bands_.plugin) == std::optional<bool>(false))
        reloaded_ = true;
    // Chains of unequal latency cannot be crossfaded in parallel: at 64 against 256 frames, the
    // same sound would be heard twice, 192 frames apart. They are faded one after the other.
    sequential_ = latency_ == old.latency_ ? reloaded_ : true;
    delay_ = 0;
    if (sequential_) return;

    const bool bands_inherit =
        (!bands_.is_plugin() && !old.bands_.is_plugin()) ||
        (bands_.is_plugin() && old.bands_.is_plugin() && !old.nonfinite_ && bands_history_ <= kInheritLimit &&
         bands_.plugin->same_plugin(*old.bands_.plugin) == std::optional<bool>(true));

    // Match stages by factory in chain order, each search starting after the last match.
    constexpr std::size_t kNone = static_cast<std::size_t>(-1);
    // The search cursor is shared with `matched_at`. It keeps matches in chain order: for old
    // stages A, B and new stages B, A, B matches and A then finds nothing after it.
    std::size_t from = 0;
    std::uint64_t inherited_warm = 0;  // frames the inheriting stages take to warm up
    std::size_t first_fresh = bands_inherit ? kNone : 0;  // 0 is the bands, i + 1 stage i
    auto matched_at = [&](std::size_t i) -> std::size_t {
        for (std::size_t k = from; k < old.stages_.size(); ++k)
            if (old.stages_[k].factory == stages_[i].factory) return k;
        return kNone;
    };
    auto inherits = [&](std::size_t i, std::size_t k) {
        return k != kNone && old.stages_[k].fault == 0 && stages_[i].history != kUnknownHistory &&
               stages_[i].history <= kInheritLimit;
    };
    for (std::size_t i = 0; i < stages_.size(); ++i) {
        const std::size_t k = matched_at(i);
        if (k != kNone) from = k + 1;
        if (inherits(i, k))
            inherited_warm = add_frames(inherited_warm, stages_[i].warm);
        else if (first_fresh == kNone)
            first_fresh = i + 1;
    }

    // Frames from the first stage that starts fresh to the end of the chain (all of
    // them when the inheriting ones would take too long).
    std::uint64_t fresh_warm = 0;
    // Inheriting stages that together need too long inherit nothing, and the old chain stays heard
    // while the whole new one warms up.
    if (inherited_warm > kInheritLimit) {
        fresh_warm = bands_warm_;
        for (const Slot& s : stages_) fresh_warm = add_frames(fresh_warm, s.warm);
    } else if (first_fresh != kNone) {
        if (first_fresh == 0) fresh_warm = bands_warm_;
        // Later stages are counted even if they inherit. With stage 1 of three the first fresh
        // one, the warm-ups of stages 1 and 2 add up and that of stage 0 is left out.
        for (std::size_t i = first_fresh == 0 ? 0 : first_fresh - 1; i < stages_.size(); ++i)
            fresh_warm = add_frames(fresh_warm, stages_[i].warm);
    }
    delay_ = std::min(two_seconds(fs_), fresh_warm);

    if (!bands_.is_plugin() || (bands_inherit && inherited_warm <= kInheritLimit))
        inherit_bands(bands_, old.bands_, old.nonfinite_);
    if (inherited_warm <= kInheritLimit) {
        // The second pass must find the same matches as the first, so the cursor goes back to the
        // start.
        from = 0;
        for (std::size_t i = 0; i < stages_.size(); ++i) {
            const std::size_t k = matched_at(i);
            if (k != kNone) from = k + 1;
            if (inherits(i, k)) stages_[i].stage->inherit_state(*old.stages_[k].stage);
        }
    }
    if (inherited_warm >= 1 && inherited_warm <= kInheritLimit && edit_) {
        Edit& edit = *edit_;
        edit.gain_from = old.current_gain();
        edit.gain_to = std::isnan(trim_) ? edit.gain_from : std::min(edit.gain_from, trim_);
        // The crossfade with `outgoing_` does the changing over, so the edit neither ramps nor
        // mixes and serves to hold the gain down.
        edit.ramp_down = edit.mix_start = edit.mix_end = 0;
        // The louder gain waits until the inheriting stages have run through their warm-up after
        // the fade. With 1000 frames inherited, no delay and a fade of 240 that is frame 1240, or
        // 3800 if the old chain still had that long to wait.
        edit.rise_start =
            std::min(add_frames(add_frames(delay_, fade_), two_seconds(fs_)),
                     std::max(old.remaining_rise_wait(), add_frames(add_frames(inherited_warm, delay_), fade_)));
        edit.rise_end = trim_ > edit.gain_to ? add_frames(edit.rise_start, fade_) : 0;
        edit_frame_ = 0;
    }
}

void Equalizer::edit_take_over(Equalizer& old) noexcept {
    const std::uint64_t longest = two_seconds(fs_);  // the longest any wait may run
    bool bands_inherit;
    std::uint64_t bands_wait = 0;  // frames fresh bands take to warm up
    if (!bands_.is_plugin()) {
        bands_inherit = !old.bands_.is_plugin();
    } else {
        bands_inherit = old.bands_.is_plugin() && !old.nonfinite_ && bands_history_ <= kInheritLimit &&
                        bands_.plugin->same_plugin(*old.bands_.plugin) == std::optional<bool>(true);
    }
    if (!bands_inherit) bands_wait = std::min(longest, bands_warm_);
    // From here on `tick` mixes, as the old side is about to hold real parts.
    prepared_against_.reset();

    Edit& edit = *edit_;
    const std::size_t slots = std::min(stages_.size(), old.stages_.size());
    for (std::size_t i = 0; i < slots; ++i) {
        if (i < 32 && ((rebuilt_ >> i) & 1u)) {
            // The old stage goes on running beside its rebuilt successor until the mix ends. The
            // placeholder ends up in the old chain.
            if (i < edit.old_stages.size()) std::swap(edit.old_stages[i], old.stages_[i].stage);
        } else {
            Slot& mine = stages_[i];
            Slot& theirs = old.stages_[i];
            std::swap(mine.stage, theirs.stage);
            // A kept stage brings its fault mark along, so a failure before the hand-over is not
            // forgotten.
            mine.fault = theirs.fault;
            mine.history = theirs.history;
        }
    }
    // Must come before the swap below, after which the old chain no longer holds its bands.
    if (bands_inherit) inherit_bands(bands_, old.bands_, old.nonfinite_);
    std::swap(edit.old_bands, old.bands_);
    edit.old_preamp = old.preamp_;

    const double gain_before = old.current_gain();
    const double gain_after = std::isnan(trim_) ? gain_before : std::min(gain_before, trim_);
    edit.gain_from = gain_before;
    edit.gain_to = gain_after;
    edit.ramp_down = gain_before > gain_after ? fade_ : 0;
    // Mixing waits for the slowest of three: the gain's way down, the rebuilt stages and fresh
    // bands. With 240, 4800 and 0 frames it starts at 4800 and, with a fade of 240, ends at 5040.
    edit.mix_start = std::max({edit.ramp_down, rebuilt_warm_, bands_wait});
    edit.mix_end = add_frames(edit.mix_start, fade_);
    // The kept stages' warm-up is counted from the start of the mix, when the new sound first
    // reaches them; 2000 frames after a mix at 4800 puts the rise at 6800, unless the old chain's
    // wait is longer.
    edit.rise_start = std::min(add_frames(longest, edit.mix_start),
                               std::max(old.remaining_rise_wait(), add_frames(kept_warm_, edit.mix_start)));
    edit.rise_end = trim_ > gain_after ? add_frames(edit.rise_start, fade_) : edit.mix_end;
    edit_frame_ = 0;
}

// Returns the chain that is no longer needed, for the caller to dispose of. After an edit that is
// the old chain, holding placeholders. After a full hand-over it is the chain the old one was
// itself still fading from, if any, so no more than two run at once.
std::unique_ptr<Equalizer> Equalizer::take_over(Equalizer& next, std::unique_ptr<Equalizer> old) noexcept {
    if (!old) return nullptr;
    // Either way the stages' faults may come over from the old chain.
    next.graph_serial_ = next_graph_serial();
    if (next.prepared_against_ && next.edit_) {
        next.edit_take_over(*old);
        return old;
    }
    next.prepared_against_.reset();
    next.full_take_over(*old);
    // Taken out before `old` moves, since the pointer is null afterwards.
    std::unique_ptr<Equalizer> displaced = std::move(old->outgoing_);
    next.outgoing_ = std::move(old);
    next.position_ = 0;
    return displaced;
}

bool Equalizer::adoptable(const Equalizer& next, const Equalizer& running) noexcept {
    if (!next.prepared_against_) return true;
    // An edit moves stages out of the running chain, so a fade in progress there must end first.
    if (running.fading()) return false;
    if (running.edit_ && running.edit_frame_ < running.edit_->mix_end) return false;
    if (running.stages_.size() > kGraphSlots) return false;
    // The graph includes fault marks, so a stage that failed after `prepare` makes the prepared
    // chain unfit.
    return running.graph() == next.prepared_against_;
}

// Compares designs and not states, so bands that have played equal bands just built.
bool Equalizer::same_bands(const Equalizer& a, const Equalizer& b) noexcept {
    if (a.bands_.is_plugin() != b.bands_.is_plugin()) return false;
    if (a.bands_.is_plugin()) {
        if (!a.bands_design_ || !b.bands_design_) return false;
        const BandsDesign& x = *a.bands_design_;
        const BandsDesign& y = *b.bands_design_;
        return x.revision == y.revision && x.preset.global == y.preset.global && x.preset.bands == y.preset.bands &&
               x.matched == y.matched;
    }
    const auto& s = a.bands_.sections;
    const auto& t = b.bands_.sections;
    if (s.size() != t.size()) return false;
    for (std::size_t c = 0; c < s.size(); ++c) {
        if (s[c].size() != t[c].size()) return false;
        for (std::size_t i = 0; i < s[c].size(); ++i)
            if (s[c][i].index != t[c][i].index || !(s[c][i].biquad == t[c][i].biquad)) return false;
    }
    return true;
}

bool Equalizer::same_as(const Equalizer& next, const Equalizer& running) noexcept {
    // Without rebuilt stages, a prepared chain can differ from the running one in bands and gains
    // alone.
    if (!next.prepared_against_ || next.rebuilt_ != 0) return false;
    // Running bands that have produced a non-finite sample never count as the same, which leaves
    // room to replace them with fresh ones of equal design.
    return same_bands(next, running) && adoptable(next, running) && !running.nonfinite_ &&
           next.preamp_ == running.preamp_ && next.trim_ == running.trim_;
}

}  // namespace korvel::eq
