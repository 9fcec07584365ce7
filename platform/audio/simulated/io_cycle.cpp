// The simulated server's IO cycle: what each playing process renders, what the
// speaker hears of it, the IO procedures of the device and of the aggregates it clocks,
// and the timers and threads (or the manual clock) that drive the cycles and deliver
// the notifications.

#include <algorithm>
#include <cmath>
#include <numbers>

#include "platform/audio/simulated/world.h"

namespace korvel::audio {

// One IO cycle of a physical device: the processes playing on it render, the speaker
// hears what no tap silences, and the IO procedures of the device and of the aggregates
// it clocks are called with their buffers, their output mixed in.
void SimulatedServer::Impl::cycle(Dev& d) {
    std::lock_guard cycle_lock(cycle_mu);
    std::vector<Job> jobs;
    std::vector<float> mix;
    std::uint32_t n = 0, channels = 0;
    TimeStamp stamp;
    {
        std::lock_guard lock(mu);
        if (d.removed) return;
        n = d.spec.buffer_frames;
        const Instant at = d.next_cycle();
        stamp.host_time = static_cast<std::uint64_t>(static_cast<double>(at.time_since_epoch().count()) * host_ticks_per_ns);
        stamp.sample_time = static_cast<double>(d.frames_done) + d.sample_offset;
        stamp.rate_scalar = 1.0;
        stamp.flags = TimeStamp::sample_time_valid | TimeStamp::host_time_valid | TimeStamp::rate_scalar_valid;
        if (!d.alive || d.stalled) {
            d.frames_done += n;
            return;
        }
        channels = d.spec.output_channels;
        mix.assign(static_cast<std::size_t>(n) * channels, 0.0f);
        const std::vector<Proc*> playing = render_playing(d, n);
        mix_untapped(playing, mix, n, channels);
        for (auto& r : d.procs)
            if (r.running) jobs.push_back(prepare(d, r, playing, n, channels));
        for (auto& [id, a] : devs) {
            if (a->removed || !a->aggregate || a->main_uid != d.spec.uid) continue;
            for (auto& r : a->procs)
                if (r.running) jobs.push_back(prepare(*a, r, playing, n, channels));
        }
    }

    // Call the procedures outside `mu`: they may call the server's lock-free parts.
    // `cycle_mu` keeps every record alive until they return.
    for (Job& job : jobs) {
        BufferList in{static_cast<std::uint32_t>(job.rec->in_bufs.size()), job.rec->in_bufs.data()};
        BufferList out{static_cast<std::uint32_t>(job.rec->out_bufs.size()), job.rec->out_bufs.data()};
        job.rec->fn(job.owner->id, stamp, in, stamp, out, stamp, job.rec->client);
        for (std::size_t k = 0; k < mix.size(); ++k) mix[k] += job.rec->out_store[k];
    }

    std::lock_guard lock(mu);
    d.frames_done += n;
    keep_heard(d, mix, n, channels);
}

// mu held. What each process playing on `d` renders this cycle, stereo in its buffer.
std::vector<SimulatedServer::Impl::Proc*> SimulatedServer::Impl::render_playing(const Dev& d, std::uint32_t n) {
    std::vector<Proc*> playing;
    for (auto& [id, p] : procs) {
        if (!plays_on(p, d)) continue;
        render(p, n, d.rate);
        playing.push_back(&p);
    }
    return playing;
}

void SimulatedServer::Impl::render(Proc& p, std::uint32_t n, double rate) {
    p.buf.assign(static_cast<std::size_t>(n) * 2, 0.0f);
    const Source& s = p.spec.source;
    const double amp = std::pow(10.0, s.level_dbfs / 20.0);
    for (std::uint32_t i = 0; i < n; ++i) {
        float l = 0, r = 0;
        switch (s.kind) {
        case Source::Kind::silence: break;
        case Source::Kind::sine:
            l = r = static_cast<float>(amp * std::sin(p.phase));
            p.phase += 2 * std::numbers::pi * s.freq_hz / rate;
            if (p.phase > 2 * std::numbers::pi) p.phase -= 2 * std::numbers::pi;
            break;
        case Source::Kind::noise:
            p.rng = p.rng * 1664525u + 1013904223u;
            l = static_cast<float>(amp * (static_cast<double>(p.rng >> 8) / 8388608.0 - 1.0));
            p.rng = p.rng * 1664525u + 1013904223u;
            r = static_cast<float>(amp * (static_cast<double>(p.rng >> 8) / 8388608.0 - 1.0));
            break;
        case Source::Kind::file: {
            const auto& v = *s.samples;
            const std::size_t frames = v.size() / 2;
            const auto i0 = static_cast<std::size_t>(p.file_pos);
            const double frac = p.file_pos - static_cast<double>(i0);
            const std::size_t i1 = (i0 + 1) % frames;
            l = static_cast<float>(v[2 * i0] * (1 - frac) + v[2 * i1] * frac);
            r = static_cast<float>(v[2 * i0 + 1] * (1 - frac) + v[2 * i1 + 1] * frac);
            p.file_pos += s.file_rate_hz / rate;
            while (p.file_pos >= static_cast<double>(frames)) p.file_pos -= static_cast<double>(frames);
            break;
        }
        }
        p.buf[2 * i] = l;
        p.buf[2 * i + 1] = r;
    }
}

// mu held. Processes a tap silences do not reach the speaker; the others are mixed in.
void SimulatedServer::Impl::mix_untapped(const std::vector<Proc*>& playing, std::vector<float>& mix, std::uint32_t n,
                                         std::uint32_t channels) {
    for (Proc* p : playing) {
        bool muted = false;
        for (auto& [tid, t] : taps) {
            if (!captures(*t.desc, p->id)) continue;
            if (t.desc->mute == TapMute::muted || (t.desc->mute == TapMute::muted_when_tapped && tap_active(tid)))
                muted = true;
        }
        if (muted) continue;
        for (std::uint32_t i = 0; i < n; ++i)
            for (std::uint32_t c = 0; c < channels; ++c) mix[i * channels + c] += p->buf[2 * i + (c % 2)];
    }
}

// mu held. An IO procedure's buffers for this cycle: each of its owner's input streams
// it uses (a tap's filled with what the tap captures) and one output of `channels`.
SimulatedServer::Impl::Job SimulatedServer::Impl::prepare(Dev& owner, ProcRec& r, const std::vector<Proc*>& playing,
                                                          std::uint32_t n, std::uint32_t channels) {
    std::vector<std::vector<float>> tap_mixes;
    const std::size_t tap_count = owner.aggregate ? owner.taps.size() : 0;
    const std::size_t first_tap = owner.taps_first ? 0 : owner.in_streams.size() - tap_count;
    tap_mixes.reserve(owner.taps.size());
    for (ObjectId t : owner.taps) {
        auto& m = tap_mixes.emplace_back(static_cast<std::size_t>(n) * 2, 0.0f);
        auto it = taps.find(t);
        if (it == taps.end()) continue;
        for (Proc* p : playing)
            if (captures(*it->second.desc, p->id))
                for (std::size_t k = 0; k < m.size(); ++k) m[k] += p->buf[k];
    }
    std::size_t in_samples = 0;
    for (ObjectId s : owner.in_streams) in_samples += static_cast<std::size_t>(n) * streams[s].channels;
    r.in_store.assign(in_samples, 0.0f);
    r.in_bufs.assign(owner.in_streams.size(), Buffer{});
    std::size_t offset = 0;
    for (std::size_t i = 0; i < owner.in_streams.size(); ++i) {
        const std::uint32_t ch = streams[owner.in_streams[i]].channels;
        const bool on = r.usage.empty() || (i < r.usage.size() && r.usage[i] != 0);
        if (on) {
            float* data = r.in_store.data() + offset;
            if (i >= first_tap && i < first_tap + tap_count) {
                const auto& m = tap_mixes[i - first_tap];
                std::copy(m.begin(), m.end(), data);
            }
            r.in_bufs[i] = Buffer{ch, static_cast<std::uint32_t>(n * ch * sizeof(float)), data};
        } else {
            r.in_bufs[i] = Buffer{ch, 0, nullptr};
        }
        offset += static_cast<std::size_t>(n) * ch;
    }
    r.out_store.assign(static_cast<std::size_t>(n) * channels, 0.0f);
    r.out_bufs.assign(1, Buffer{channels, static_cast<std::uint32_t>(n * channels * sizeof(float)), r.out_store.data()});
    return Job{&owner, &r};
}

// mu held. The speaker keeps what the device played (stereo: a device with other
// channel counts keeps its first two) and writes it to its recording; what a listener
// hears goes to that file, each side through the main control and its own channel's, a
// mute on either silencing it.
void SimulatedServer::Impl::keep_heard(Dev& d, const std::vector<float>& mix, std::uint32_t n, std::uint32_t channels) {
    if (!keep_played && !d.record && !d.heard) return;
    std::vector<float> frames(static_cast<std::size_t>(n) * 2);
    for (std::uint32_t i = 0; i < n; ++i) {
        frames[2 * i] = mix[static_cast<std::size_t>(i) * channels];
        frames[2 * i + 1] = channels > 1 ? mix[static_cast<std::size_t>(i) * channels + 1] : frames[2 * i];
    }
    if (keep_played) {
        d.played.insert(d.played.end(), frames.begin(), frames.end());
        const std::size_t keep = static_cast<std::size_t>(d.rate) * speaker_keep_seconds * 2;
        if (d.played.size() > keep) d.played.erase(d.played.begin(), d.played.end() - static_cast<std::ptrdiff_t>(keep));
    }
    if (d.record) sf_writef_float(d.record->file, frames.data(), n);
    if (!d.heard) return;
    auto gain = [&](std::uint32_t element) {
        double db = 0;
        bool muted = false;
        for (std::uint32_t e : {0u, element}) {
            if (d.spec.volume[e]) db += d.spec.volume[e]->db;
            if (d.spec.mute[e] && d.spec.mute[e]->on) muted = true;
        }
        return muted ? 0.0f : static_cast<float>(std::pow(10.0, db / 20.0));
    };
    const float left = gain(1), right = gain(2);
    for (std::uint32_t i = 0; i < n; ++i) {
        frames[2 * i] *= left;
        frames[2 * i + 1] *= right;
    }
    sf_writef_float(d.heard->file, frames.data(), n);
}

void SimulatedServer::Impl::apply_timers(Instant now) {
    for (auto& [id, d] : devs) {
        if (d->removed || !d->pending_rate || d->pending_at > now) continue;
        double rate = *d->pending_rate;
        d->pending_rate.reset();
        if (rate != d->rate) apply_rate(*d, rate, d->pending_at);
    }
}

Instant SimulatedServer::Impl::next_timer() {
    Instant next = Instant::max();
    for (auto& [id, d] : devs)
        if (!d->removed && d->pending_rate) next = std::min(next, d->pending_at);
    return next;
}

void SimulatedServer::Impl::deliver_loop(Clock::Enlisted enlisted) {
    enlisted.arrive();
    for (;;) {
        Instant deadline;
        {
            std::lock_guard lock(mu);
            if (!manual) apply_timers(clock->now());
            deadline = manual ? Instant::max() : next_timer();
        }
        timers_changed = false;
        clock->wait_until(deadline, [this] { return pending.load() > 0 || stopping.load() || timers_changed.load(); });
        if (stopping) return;
        for (;;) {
            Note note;
            {
                std::lock_guard lock(mu);
                if (!manual) apply_timers(clock->now());
                if (notes.empty()) break;
                note = notes.front();
                notes.pop_front();
                pending.fetch_sub(1);
                bool live = std::any_of(regs.begin(), regs.end(), [&](const Reg& r) { return r.id == note.id; });
                if (!live && !late_delivery) continue;
            }
            note.fn(note.object, 1, &note.address, note.client);
        }
    }
}

void SimulatedServer::Impl::start_io_thread(Dev& d) {
    if (manual) return;
    auto stop = d.io_stop;
    Dev* dp = &d;
    d.io_thread = std::thread([this, dp, stop] {
        for (;;) {
            Instant next;
            {
                std::lock_guard lock(mu);
                next = dp->next_cycle();
            }
            clock->wait_until(next, [stop] { return stop->load(); });
            if (stop->load()) return;
            cycle(*dp);
        }
    });
}

void SimulatedServer::Impl::stop_io_thread(Dev& d) {
    d.io_stop->store(true);
    clock->wake();
    if (d.io_thread.joinable()) d.io_thread.join();
}

void SimulatedServer::advance(Nanos duration) {
    ManualClock& clock = manual_clock();
    clock.settle();
    const Instant target = clock.now() + duration;
    for (;;) {
        Instant now = clock.now();
        Instant next = target;
        std::vector<Impl::Dev*> due;
        {
            std::lock_guard lock(impl_->mu);
            impl_->apply_timers(now);
            for (auto& [id, d] : impl_->devs) {
                if (d->removed || d->aggregate) continue;
                Instant at = d->next_cycle();
                if (at <= now) due.push_back(d.get());
                else next = std::min(next, at);
            }
            next = std::min(next, impl_->next_timer());
        }
        clock.wake();
        for (Impl::Dev* d : due) impl_->cycle(*d);
        clock.settle();
        if (!due.empty()) continue;  // a device may owe more than one cycle
        next = std::min(next, clock.next_deadline());
        if (now >= target) break;
        clock.set(std::min(next, target));
        clock.settle();
    }
}

}  // namespace korvel::audio
