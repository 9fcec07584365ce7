#include "plugins/convolver/preparation.h"

#include "plugins/convolver/resample.h"

namespace korvel_convolver {

std::optional<std::vector<std::vector<double>>> prepare(const Impulse& impulse, double rate_hz,
                                                        const std::atomic<bool>* stop) {
    std::vector<std::vector<double>> out;
    for (const auto& response : impulse.channels) {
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
        if (job_) job_->stop->store(true);
    }
    wake_.notify_all();
    if (worker_.joinable()) worker_.join();
}

void Preparation::ask(std::shared_ptr<const Impulse> impulse, std::uint64_t generation, double rate_hz) {
    {
        std::lock_guard guard(lock_);
        if (job_ && job_->generation == generation && job_->rate_hz == rate_hz) return;
        if (job_) job_->stop->store(true);
        job_ = Job{std::move(impulse), generation, rate_hz, std::make_shared<std::atomic<bool>>(false)};
        finished_ = false;
        if (!worker_.joinable()) worker_ = std::thread([this] { run(); });
    }
    wake_.notify_all();
}

void Preparation::cancel() {
    std::lock_guard guard(lock_);
    if (job_) job_->stop->store(true);
    job_.reset();
}

std::shared_ptr<const Responses> Preparation::ready(std::uint64_t generation, double rate_hz) const {
    std::lock_guard guard(lock_);
    if (result_ && result_->generation == generation && result_->rate_hz == rate_hz) return result_;
    return nullptr;
}

std::optional<double> Preparation::working() const {
    std::lock_guard guard(lock_);
    if (!job_) return std::nullopt;
    return job_->rate_hz;
}

bool Preparation::take_finished() {
    std::lock_guard guard(lock_);
    return std::exchange(finished_, false);
}

void Preparation::run() {
    std::unique_lock guard(lock_);
    for (;;) {
        wake_.wait(guard, [&] { return quit_ || (job_ && !job_->stop->load()); });
        if (quit_) return;
        const Job job = *job_;
        guard.unlock();
        std::optional<std::vector<std::vector<double>>> prepared;
        try {
            prepared = prepare(*job.impulse, job.rate_hz, job.stop.get());
        } catch (const std::bad_alloc&) {
            prepared.reset();
        }
        guard.lock();
        // Kept only while it is still the job asked for: a newer one superseded it.
        if (!job_ || job_->stop != job.stop) continue;
        if (!prepared && job.stop->load()) continue;
        // Unless stopped, it ends with a result; one without channels says the responses
        // could not be made, so the same job is not asked for again and again.
        auto responses = std::make_shared<Responses>();
        responses->generation = job.generation;
        responses->rate_hz = job.rate_hz;
        if (prepared) responses->channels = std::move(*prepared);
        result_ = std::move(responses);
        job_.reset();
        finished_ = true;
    }
}

}  // namespace korvel_convolver
