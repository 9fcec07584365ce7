#include "plugins/convolver/preparation.h"

#include "plugins/convolver/resample.h"

#include <algorithm>

namespace korvel_convolver {

std::optional<std::vector<std::vector<double>>> prepare(const Impulse& impulse, double rate_hz, std::size_t count,
                                                        const std::atomic<bool>* stop) {
    std::vector<std::vector<double>> out;
    for (std::size_t c = 0; c < count && c < impulse.channels.size(); ++c) {
        const auto& response = impulse.channels[c];
        auto resampled = resample(response, impulse.rate_hz, rate_hz, stop);
        if (!resampled) return std::nullopt;
        const double scale = impulse.rate_hz / rate_hz;
        if (scale != 1.0)
            for (double& x : *resampled) x *= scale;
        out.push_back(std::move(*resampled));
    }
    return out;
}

Preparation::~Preparation() {
    {
        std::lock_guard guard(lock_);
        quit_ = true;
        for (Job& job : jobs_) job.stop->store(true);
    }
    wake_.notify_all();
    if (worker_.joinable()) worker_.join();
}

void Preparation::ask(std::shared_ptr<const Impulse> impulse, std::uint64_t generation, double rate_hz,
                      std::size_t count) {
    {
        std::lock_guard guard(lock_);
        for (const Job& job : jobs_)
            if (job.generation == generation && job.rate_hz == rate_hz && job.count >= count) return;
        std::erase_if(jobs_, [&](const Job& job) {
            const bool dropped = job.generation != generation || job.rate_hz == rate_hz;
            if (dropped) job.stop->store(true);
            return dropped;
        });
        if (jobs_.size() >= kMostKept) {
            jobs_.back().stop->store(true);
            jobs_.pop_back();
        }
        jobs_.push_back(Job{std::move(impulse), generation, rate_hz, count, std::make_shared<std::atomic<bool>>(false)});
        if (!worker_.joinable()) worker_ = std::thread([this] { run(); });
    }
    wake_.notify_all();
}

void Preparation::cancel() {
    std::lock_guard guard(lock_);
    for (Job& job : jobs_) job.stop->store(true);
    jobs_.clear();
}

std::shared_ptr<const Responses> Preparation::ready(std::uint64_t generation, double rate_hz,
                                                   std::size_t count) const {
    std::lock_guard guard(lock_);
    for (const auto& result : results_)
        if (result->generation == generation && result->rate_hz == rate_hz &&
            (result->failed || result->channels.size() >= count))
            return result;
    return nullptr;
}

bool Preparation::working(double rate_hz) const {
    std::lock_guard guard(lock_);
    return std::any_of(jobs_.begin(), jobs_.end(), [&](const Job& job) { return job.rate_hz == rate_hz; });
}

void Preparation::run() {
    std::unique_lock guard(lock_);
    for (;;) {
        wake_.wait(guard, [&] { return quit_ || !jobs_.empty(); });
        if (quit_) return;
        const Job job = jobs_.front();
        guard.unlock();
        std::optional<std::vector<std::vector<double>>> prepared;
        try {
            prepared = prepare(*job.impulse, job.rate_hz, job.count, job.stop.get());
        } catch (const std::bad_alloc&) {
            prepared.reset();
        }
        guard.lock();
        // Kept only while it is still a job asked for: a newer one may have superseded it.
        const auto at = std::find_if(jobs_.begin(), jobs_.end(), [&](const Job& j) { return j.stop == job.stop; });
        if (at == jobs_.end()) continue;
        jobs_.erase(at);
        // It ends with a result; a failed one keeps the same job from being asked for
        // again and again.
        auto responses = std::make_shared<Responses>();
        responses->generation = job.generation;
        responses->rate_hz = job.rate_hz;
        if (prepared) responses->channels = std::move(*prepared);
        else responses->failed = true;
        std::erase_if(results_, [&](const auto& r) { return r->rate_hz == job.rate_hz || r->generation != job.generation; });
        if (results_.size() >= kMostKept) results_.erase(results_.begin());
        results_.push_back(std::move(responses));
    }
}

}  // namespace korvel_convolver
