#pragma once
// The convolver's responses made ready for an output's rate on a worker thread of the
// plugin's own: the file's samples read, brought to the rate when the file's differs,
// and partitioned for the convolution at that rate, so that nothing that builds or
// measures its stages waits on any of it and a stage built from them only allocates its
// own state. One job at a time, and at most two waiting or kept (two rates, as while
// the output changes rate): a job for a newer impulse supersedes those for older ones,
// which stop within a block of samples or a partition and leave nothing behind. The
// worker also keeps one stage's delay lines made ahead (the bulk of what building a
// stage of a long response costs), for the next stage built from the newest responses,
// and makes another set once they are taken.
//
// Threads: every member but the worker's loop is called on the control thread that
// drives the plugin; the worker shares the jobs and the results under `lock_`.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "plugins/convolver/impulse_file.h"
#include "plugins/effects/delay_line.h"
#include "plugins/effects/partitions.h"

namespace korvel_convolver {

// One impulse's responses at one rate, partitioned for the convolution there (the
// effects' partition for the rate); resampled ones are scaled by the ratio of the rates,
// so that taken at a higher rate a response keeps its frequency response.
struct Responses {
    std::uint64_t generation = 0;  // of the impulse they came from
    double rate_hz = 0.0;
    std::vector<std::shared_ptr<const korvel_effects::Partitions>> channels;
    bool failed = false;  // they could not be made
    std::string why;      // when failed: a sentence for the status
};

// A rate as the status sentences say it, in whole hertz.
std::string hz_text(double rate_hz);

// The first `count` responses of `impulse` at `rate_hz`, partitioned, or none when `stop`
// turned true first or libsoxr refused the rates. Throws std::bad_alloc.
std::optional<std::vector<std::shared_ptr<const korvel_effects::Partitions>>> prepare(
    const Impulse& impulse, double rate_hz, std::size_t count, const std::atomic<bool>* stop = nullptr);

class Preparation {
public:
    Preparation() = default;
    // Stops the job at hand and waits for the worker to end.
    ~Preparation();
    Preparation(const Preparation&) = delete;
    Preparation& operator=(const Preparation&) = delete;

    // Asks for the first `count` responses of `file`, of `generation`, at `rate_hz` (a
    // stage of fewer channels than the file uses no more), for a stage of `channels`,
    // unless a job for them is at hand already; jobs for other generations are dropped.
    void ask(std::shared_ptr<ImpulseFile> file, std::uint64_t generation, double rate_hz, std::size_t count,
             std::uint32_t channels);
    // Drops every job at hand.
    void cancel();
    // The prepared responses of `generation` at `rate_hz`, at least `count` of them,
    // else null; `failed` when they could not be made (the file's samples did not read,
    // libsoxr refused the rates, or memory ran out).
    std::shared_ptr<const Responses> ready(std::uint64_t generation, double rate_hz, std::size_t count) const;
    // Whether a job for `rate_hz` is at hand.
    bool working(double rate_hz) const;
    // Where the responses of `generation` at `rate_hz` (at least `count`) are, read in one
    // look: a job that ends between two separate looks would be seen neither at hand nor
    // ready.
    enum class Progress { none, working, ready };
    Progress progress(std::uint64_t generation, double rate_hz, std::size_t count) const;
    // The delay lines made ahead for a stage of `channels` playing `responses`, taken;
    // none when none are ready for that (the stage then makes its own). The worker
    // makes a set for the next such stage, unless a set is kept or wanted for a newer
    // impulse's responses.
    std::vector<korvel_effects::DelayLine> take_lines(const std::shared_ptr<const Responses>& responses,
                                                      std::uint32_t channels);

private:
    struct Job {
        std::shared_ptr<ImpulseFile> file;
        std::uint64_t generation = 0;
        double rate_hz = 0.0;
        std::size_t count = 0;
        std::uint32_t channels = 0;
        std::shared_ptr<std::atomic<bool>> stop;
    };
    // One stage's delay lines made ahead: wanted for `responses` and `channels`, ready
    // once `made`.
    struct Spare {
        std::shared_ptr<const Responses> responses;
        std::uint32_t channels = 0;
        std::vector<korvel_effects::DelayLine> lines;
        bool made = false;
    };
    void run();
    // Makes the spare lines wanted, `guard` let go meanwhile.
    void make_spare(std::unique_lock<std::mutex>& guard);
    bool spare_wanted() const { return spare_.responses && !spare_.made; }

    static constexpr std::size_t kMostKept = 2;

    mutable std::mutex lock_;
    std::condition_variable wake_;
    std::vector<Job> jobs_;                                 // guarded by lock_; the first is worked on
    std::vector<std::shared_ptr<const Responses>> results_;  // guarded by lock_; the newest last
    Spare spare_;                              // guarded by lock_
    bool quit_ = false;                        // guarded by lock_
    std::thread worker_;                       // started at the first job
};

}  // namespace korvel_convolver
