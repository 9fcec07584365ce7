#pragma once
// Loads set against the processor's floor (fma_bound.h) round by round. In each round
// the multiply-add units' rate and the clock are measured, then every load, then both
// again, all on this thread in one span of a few milliseconds; each load's ratio to the
// floor is taken within its round. The floor is the cascade's ten multiply-adds per
// stereo frame and band at the faster of the round's two measured rates of the units.
// Whatever slows the processor for a while (a lower clock, a neighbour on the same
// core, which on a virtual machine may be another guest sharing the core's units)
// slows a load and the floor of its round alike and drops out of the ratio, so the
// median of the rounds' ratios holds under load where a median of each load's times,
// set against a floor measured at another moment, does not. Each ratio is also kept
// against the floor from the clock and the whole units (fma_bound::measure's), which
// a neighbour on the same core does not lower. Times are this thread's CPU time, the
// best of a few short trials, so a trial that was descheduled does not count. The
// order of the loads alternates from round to round so that none always follows the
// measures of the floor. The rounds are best taken apart in time (a benchmark program
// can run one as a benchmark's repetition among the others'), so that a spell of load
// that neither cancels nor lasts meets only some of them.
#include <algorithm>
#include <cstddef>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "bench/eq-core/fma_bound.h"
#include "bench/support/quantile.h"

namespace korvel::eq {

class FloorRounds {
public:
    // `ports`: the FMA units the floor counts on (fma_bound::measure()).
    explicit FloorRounds(int ports) : ports_(ports) {}

    // A load of `frames` stereo frames through `bands` bands a call.
    void add(std::string name, int bands, std::size_t frames, std::function<void()> once) {
        loads_.push_back(Load{std::move(name), bands, frames, std::move(once), 1, {}});
    }

    // One round (the first also sets how many calls each load's trials make).
    void round() {
        if (ports_ <= 0) return;
        if (!calibrated_)
            for (Load& load : loads_) load.calls = calls_for(load.once);
        calibrated_ = true;
        const int r = rounds();
        double rate = fma_rate(), ghz = clock_ghz();
        std::vector<double> ns(loads_.size());
        for (std::size_t k = 0; k < loads_.size(); ++k) {
            const std::size_t i = r % 2 == 0 ? k : loads_.size() - 1 - k;
            ns[i] = best_ns_per_call(loads_[i].once, loads_[i].calls);
        }
        ghz = std::max(ghz, clock_ghz());
        rate = std::max(rate, fma_rate());
        const double floor = fma_bound::ns_per_frame_band_at(rate);
        const double clock_floor = fma_bound::ns_per_frame_band(ports_, ghz);
        for (Load& l : loads_) {
            const double per = ns[&l - loads_.data()] / (static_cast<double>(l.frames) * l.bands);
            l.rounds.push_back(Round{per, per / floor, per / clock_floor, floor});
        }
    }

    // The rounds taken so far.
    int rounds() const { return loads_.empty() ? 0 : static_cast<int>(loads_.front().rounds.size()); }

    // Per round: the load's ns per frame and band over the round's floor; or, with
    // `from_clock`, over the floor from the round's clock and the whole units.
    std::vector<double> over_floor(const std::string& name, int bands, bool from_clock = false) const {
        std::vector<double> out;
        if (const Load* l = find(name, bands))
            for (const Round& r : l->rounds) out.push_back(from_clock ? r.over_clock_floor : r.over_floor);
        return out;
    }

    // Per round: load `a`'s time over load `b`'s.
    std::vector<double> between(const std::string& a, const std::string& b, int bands) const {
        std::vector<double> out;
        const Load *x = find(a, bands), *y = find(b, bands);
        if (!x || !y) return out;
        for (std::size_t r = 0; r < x->rounds.size() && r < y->rounds.size(); ++r)
            out.push_back(x->rounds[r].ns / y->rounds[r].ns);
        return out;
    }

    // Per round: the floor in ns per stereo frame per band.
    std::vector<double> floors() const {
        std::vector<double> out;
        if (!loads_.empty())
            for (const Round& r : loads_.front().rounds) out.push_back(r.floor);
        return out;
    }

private:
    static constexpr int kTrials = 5;
    static constexpr double kTrialNs = 200e3;  // a trial's length, roughly

    struct Round {
        double ns = 0;                // per frame and band
        double over_floor = 0;        // the same over the round's floor
        double over_clock_floor = 0;  // over the floor from the clock and the whole units
        double floor = 0;             // ns per frame and band
    };
    struct Load {
        std::string name;
        int bands = 0;
        std::size_t frames = 0;
        std::function<void()> once;
        long calls = 1;  // calls a trial makes
        std::vector<Round> rounds;
    };

    const Load* find(const std::string& name, int bands) const {
        for (const Load& l : loads_)
            if (l.name == name && l.bands == bands) return &l;
        return nullptr;
    }

    // Enough calls for a trial of about kTrialNs, from a few calls timed after one to
    // warm the caches.
    static long calls_for(const std::function<void()>& once) {
        once();
        const double one = best_ns_per_call(once, 3);
        return std::clamp(static_cast<long>(kTrialNs / std::max(one, 1.0)), 1L, 100000L);
    }

    static double best_ns_per_call(const std::function<void()>& once, long calls) {
        double best = 0;
        for (int t = 0; t < kTrials; ++t) {
            const double start = fma_bound::thread_seconds();
            for (long c = 0; c < calls; ++c) once();
            const double ns = (fma_bound::thread_seconds() - start) * 1e9 / static_cast<double>(calls);
            if (t == 0 || ns < best) best = ns;
        }
        return best;
    }

    // The clock now, from short dependent add chains (about 0.7 ms each).
    static double clock_ghz() { return fma_bound::clock_ghz(20000, 3); }
    // The units' rate now, from short streams of multiply-adds (about 0.3 ms each).
    static double fma_rate() { return fma_bound::fma_per_ns(20000, 3); }

    int ports_;
    bool calibrated_ = false;
    std::vector<Load> loads_;
};

}  // namespace korvel::eq
