#include "plugins/convolver/preparation.h"

#include "plugins/convolver/resample.h"

#include <algorithm>
#include <new>
#include <string>
#include <variant>

#include "plugins/effects/convolution.h"
#include "plugins/effects/fir_stage.h"

namespace korvel_convolver {

std::string hz_text(double rate_hz) { return std::to_string(static_cast<long long>(rate_hz)); }

std::optional<std::vector<std::shared_ptr<const korvel_effects::Partitions>>> prepare(
    const Impulse& impulse, double rate_hz, std::size_t count, const std::atomic<bool>* stop) {
    const std::size_t block = korvel_effects::partition_for(rate_hz);
    std::vector<std::shared_ptr<const korvel_effects::Partitions>> out;
    for (std::size_t c = 0; c < count && c < impulse.channels.size(); ++c) {
        const auto& response = impulse.channels[c];
        std::shared_ptr<const korvel_effects::Partitions> partitioned;
        if (impulse.rate_hz == rate_hz) {
            partitioned = korvel_effects::Partitions::make(response, block, stop);
        } else {
            // One channel resampled at a time: only its partitions are kept.
            auto resampled = resample(response, impulse.rate_hz, rate_hz, stop);
            if (!resampled) return std::nullopt;
            const double scale = impulse.rate_hz / rate_hz;
            for (double& x : *resampled) x *= scale;
            partitioned = korvel_effects::Partitions::make(*resampled, block, stop);
        }
        if (!partitioned) return std::nullopt;
        out.push_back(std::move(partitioned));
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

void Preparation::ask(std::shared_ptr<ImpulseFile> file, std::uint64_t generation, double rate_hz,
                      std::size_t count, std::uint32_t channels) {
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
        jobs_.push_back(Job{std::move(file), generation, rate_hz, count, channels, std::make_shared<std::atomic<bool>>(false)});
        if (!worker_.joinable()) worker_ = std::thread([this] { run(); });
    }
    wake_.notify_all();
}

void Preparation::cancel() {
    Spare dropped;  // freed after the lock
    std::lock_guard guard(lock_);
    for (Job& job : jobs_) job.stop->store(true);
    jobs_.clear();
    std::swap(dropped, spare_);
}

std::vector<korvel_effects::DelayLine> Preparation::take_lines(const std::shared_ptr<const Responses>& responses,
                                                              std::uint32_t channels) {
    std::vector<korvel_effects::DelayLine> taken, unfit;
    {
        std::lock_guard guard(lock_);
        // A stand-in of an older impulse leaves the lines of a newer one for its stage.
        if (spare_.responses && spare_.responses != responses && spare_.responses->generation > responses->generation)
            return taken;
        std::swap(spare_.made && spare_.responses == responses && spare_.channels == channels ? taken : unfit,
                  spare_.lines);
        spare_.responses = responses;
        spare_.channels = channels;
        spare_.made = false;
        if (!worker_.joinable()) worker_ = std::thread([this] { run(); });
    }
    wake_.notify_all();
    return taken;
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

Preparation::Progress Preparation::progress(std::uint64_t generation, double rate_hz, std::size_t count) const {
    std::lock_guard guard(lock_);
    // The worker takes a job off the list and puts its result in under one hold of the
    // lock, so one look finds one or the other.
    for (const auto& result : results_)
        if (result->generation == generation && result->rate_hz == rate_hz &&
            (result->failed || result->channels.size() >= count))
            return Progress::ready;
    if (std::any_of(jobs_.begin(), jobs_.end(), [&](const Job& job) { return job.rate_hz == rate_hz; }))
        return Progress::working;
    return Progress::none;
}

void Preparation::run() {
    std::unique_lock guard(lock_);
    for (;;) {
        wake_.wait(guard, [&] { return quit_ || !jobs_.empty() || spare_wanted(); });
        if (quit_) return;
        if (jobs_.empty()) {
            make_spare(guard);
            continue;
        }
        const Job job = jobs_.front();
        guard.unlock();
        auto responses = std::make_shared<Responses>();
        std::vector<korvel_effects::DelayLine> lines;
        responses->generation = job.generation;
        responses->rate_hz = job.rate_hz;
        try {
            auto samples = job.file->samples(job.stop.get());
            if (const auto* why = std::get_if<std::string>(&samples)) {
                responses->failed = true;
                responses->why = "the impulse file " + *why;
            } else if (const auto& impulse = std::get<std::shared_ptr<const Impulse>>(samples)) {
                auto prepared = prepare(*impulse, job.rate_hz, job.count, job.stop.get());
                if (prepared) {
                    responses->channels = std::move(*prepared);
                } else {
                    responses->failed = true;
                    responses->why = "the impulse response could not be brought to " + hz_text(job.rate_hz) + " Hz";
                }
            }
        } catch (const std::bad_alloc&) {
            responses->channels.clear();
            responses->failed = true;
            responses->why = "the impulse response could not be prepared for " + hz_text(job.rate_hz) + " Hz: memory ran out";
        }
        try {
            // The first stage built from them finds its lines made too.
            if (!responses->failed && !job.stop->load())
                lines = korvel_effects::FirStage::lines_for(responses->channels, job.channels);
        } catch (const std::bad_alloc&) {
            lines.clear();  // that stage makes its own
        }
        guard.lock();
        if (quit_) return;
        // Kept only while it is still a job asked for: a newer one may have superseded it.
        const auto at = std::find_if(jobs_.begin(), jobs_.end(), [&](const Job& j) { return j.stop == job.stop; });
        // (A stopped job was dropped from the jobs before its flag was set.)
        if (at == jobs_.end()) continue;
        jobs_.erase(at);
        // It ends with a result; a failed one keeps the same job from being asked for
        // again and again.
        std::erase_if(results_, [&](const auto& r) { return r->rate_hz == job.rate_hz || r->generation != job.generation; });
        if (results_.size() >= kMostKept) results_.erase(results_.begin());
        results_.push_back(responses);
        Spare replaced;  // freed after the lock
        std::swap(replaced, spare_);
        if (!lines.empty()) spare_ = Spare{std::move(responses), job.channels, std::move(lines), true};
        guard.unlock();
        replaced = Spare();
        guard.lock();
    }
}

void Preparation::make_spare(std::unique_lock<std::mutex>& guard) {
    const std::shared_ptr<const Responses> responses = spare_.responses;
    const std::uint32_t channels = spare_.channels;
    guard.unlock();
    std::vector<korvel_effects::DelayLine> lines;
    try {
        lines = korvel_effects::FirStage::lines_for(responses->channels, channels);
    } catch (const std::bad_alloc&) {
        lines.clear();
    }
    guard.lock();
    // Kept while still wanted as it was; else the next turn makes what is wanted now.
    if (spare_.responses == responses && spare_.channels == channels && !spare_.made) {
        spare_.lines = std::move(lines);
        spare_.made = true;
    } else {
        guard.unlock();
        lines.clear();
        guard.lock();
    }
}

}  // namespace korvel_convolver
