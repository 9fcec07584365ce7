#include "zov/services/spectrum_streams.h"

#include <utility>
#include <vector>

#include "zov/http/hub.h"
#include "zov/support/pacing.h"
#include "zov/support/threads.h"

namespace zov {

struct SpectrumStreams::Fed {
    Reader reader;
    std::uint64_t last_number = 0;
    std::shared_ptr<const std::string> last_frame;  // the last frame the stream took
    std::chrono::steady_clock::time_point last_sent;
};

SpectrumStreams::~SpectrumStreams() {
    std::thread thread;
    {
        std::lock_guard<std::mutex> hold(mutex_);
        stopping_ = true;
        thread = std::move(thread_);
        wake_locked();
    }
    if (thread.joinable()) thread.join();
}

void SpectrumStreams::add(Reader reader) {
    std::lock_guard<std::mutex> hold(mutex_);
    if (!thread_.joinable()) {
        thread_ = std::thread([this] {
            threads::name_this_thread("spectrum");
            threads::run_critical("spectrum", [this] { run(); });
        });
    }
    arriving_.push_back(std::move(reader));
    ++open_;
    wake_locked();
}

std::size_t SpectrumStreams::open() {
    std::lock_guard<std::mutex> hold(mutex_);
    return open_;
}

void SpectrumStreams::sound_may_start() {
    std::lock_guard<std::mutex> hold(mutex_);
    sound_news_ = true;
    // A writer that looks four times a second, or feeds sound, finds it at its next look.
    if (resting_unlooked_) rest_.wake();
}

void SpectrumStreams::wake_locked() {
    if (resting_unlooked_) rest_.wake();
    wake_.notify_all();
}

bool SpectrumStreams::may_rest_unlooked(const std::vector<Fed>& streams, const std::optional<SpectrumService::Frame>& frame,
                                        std::chrono::steady_clock::time_point now) {
    if (!may_sound_ || !rest_.ready() || sound_news_ || stopping_ || !arriving_.empty()) return false;
    // Without an engine there is no frame, and none comes.
    if (frame && !frame->still) return false;
    // A stream still owed the frame, the rest of an offer or a keep-alive that found no
    // room is looked after on time.
    for (const Fed& fed : streams) {
        if (fed.reader.stream->behind() || (frame && fed.last_number != frame->number)) return false;
        if (now - fed.last_sent >= pacing().keep_alive) return false;
    }
    return !may_sound_();
}

void SpectrumStreams::rest_unlooked(std::unique_lock<std::mutex>& hold, std::vector<Fed>& streams) {
    std::optional<std::chrono::steady_clock::time_point> keep_alive;
    rest_fds_.clear();
    for (Fed& fed : streams) {
        rest_fds_.push_back(fed.reader.stream->hangup_fd());
        const auto due = fed.last_sent + pacing().keep_alive;
        if (!keep_alive || due < *keep_alive) keep_alive = due;
    }
    resting_unlooked_ = true;
    hold.unlock();
    rest_.sleep(rest_fds_, keep_alive);
    hold.lock();
    resting_unlooked_ = false;
}

void SpectrumStreams::run() {
    using Clock = std::chrono::steady_clock;
    std::vector<Fed> streams;
    // The last frame gave silence again, or there was none: the output rests.
    bool resting = false;
    std::optional<SpectrumService::Frame> frame;  // the last one looked at
    std::uint64_t last_number = 0;
    // Sound may have started: until then the output is looked at every cycle.
    Clock::time_point watch_until;
    for (;;) {
        {
            std::unique_lock<std::mutex> hold(mutex_);
            // Nothing to feed: no wake-ups until a stream comes.
            wake_.wait(hold, [&] { return stopping_ || !streams.empty() || !arriving_.empty(); });
            const auto looked = Clock::now();
            const bool watching = looked < watch_until;
            if (resting && !watching && may_rest_unlooked(streams, frame, looked)) {
                rest_unlooked(hold, streams);
            } else {
                const auto next = looked + (resting && !watching ? kRestingCycle : kSpectrumCycle);
                // A stream that comes has its first frame at once, and sound that may
                // have started on a resting output is looked for at once.
                wake_.wait_until(hold, next, [&] { return stopping_ || !arriving_.empty() || (resting && sound_news_); });
            }
            if (sound_news_) watch_until = Clock::now() + kSoundStarting;
            sound_news_ = false;
            if (stopping_) break;
            for (Reader& reader : arriving_) streams.push_back(Fed{std::move(reader), 0, nullptr, Clock::now()});
            arriving_.clear();
        }
        const auto now = Clock::now();
        frame = spectrum_.latest(now);
        resting = !frame || (!frame->sounding && frame->number == last_number);
        if (frame) last_number = frame->number;
        const std::size_t before = streams.size();
        // The ended streams close here, outside the lock.
        std::erase_if(streams, [&](Fed& fed) { return !feed(fed, frame, now); });
        if (streams.size() == before) continue;
        std::lock_guard<std::mutex> hold(mutex_);
        open_ = streams.size() + arriving_.size();
    }
    streams.clear();
    std::lock_guard<std::mutex> hold(mutex_);
    arriving_.clear();
    open_ = 0;
}

bool SpectrumStreams::feed(Fed& fed, const std::optional<SpectrumService::Frame>& frame,
                           std::chrono::steady_clock::time_point now) {
    request::Stream& stream = *fed.reader.stream;
    if (fed.reader.wanted && !fed.reader.wanted()) return false;
    // While the output is silent a frame like the last one sent tells the watcher
    // nothing: an idle output costs its watchers no writes. While it sounds, every new
    // frame goes: a steady tone's frames are alike, and a watcher times how long a level
    // holds by them. A frame the stream had no room for is offered again next cycle
    // while no newer one has come.
    if (frame && frame->number != fed.last_number) {
        if (fed.last_frame && *frame->text == *fed.last_frame && !frame->sounding) {
            fed.last_number = frame->number;
        } else {
            switch (stream.offer(*frame->text)) {
            case request::Offer::gone:
                return false;
            case request::Offer::taken:
                fed.last_number = frame->number;
                fed.last_frame = frame->text;
                fed.last_sent = now;
                return true;
            case request::Offer::dropped:
                return true;
            }
        }
    }
    // What an earlier offer left waiting moves on; a client that left is found.
    if (stream.offer({}) == request::Offer::gone || stream.gone()) return false;
    if (now - fed.last_sent >= pacing().keep_alive) {
        switch (stream.offer(kKeepAlive)) {
        case request::Offer::gone:
            return false;
        case request::Offer::taken:
            fed.last_sent = now;
            break;
        case request::Offer::dropped:
            break;
        }
    }
    return true;
}

}  // namespace zov
