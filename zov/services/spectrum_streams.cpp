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
    }
    wake_.notify_all();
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
    wake_.notify_all();
}

std::size_t SpectrumStreams::open() {
    std::lock_guard<std::mutex> hold(mutex_);
    return open_;
}

void SpectrumStreams::run() {
    using Clock = std::chrono::steady_clock;
    std::vector<Fed> streams;
    // The last frame gave silence again, or there was none: the output rests.
    bool resting = false;
    std::uint64_t last_number = 0;
    for (;;) {
        {
            std::unique_lock<std::mutex> hold(mutex_);
            // Nothing to feed: no wake-ups until a stream comes.
            wake_.wait(hold, [&] { return stopping_ || !streams.empty() || !arriving_.empty(); });
            const auto next = Clock::now() + (resting ? kRestingCycle : kSpectrumCycle);
            // A stream that comes has its first frame at once.
            wake_.wait_until(hold, next, [&] { return stopping_ || !arriving_.empty(); });
            if (stopping_) break;
            for (Reader& reader : arriving_) streams.push_back(Fed{std::move(reader), 0, nullptr, Clock::now()});
            arriving_.clear();
        }
        const auto now = Clock::now();
        const std::optional<SpectrumService::Frame> frame = spectrum_.latest(now);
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
