/*
 * Carries frames from the network thread to the views on the main thread. `SpectrumLines` decodes
 * each event and puts the frame in the mailbox, posting a job only when no delivery is under way;
 * on the main thread that job goes through `schedule`, which keeps takes apart, to `deliver`,
 * which publishes. Changes to the holds or to `shown_` go through `update`, which starts or stops
 * the reader. The current mailbox also serves as the reader's identity: a job that carries another
 * box is ignored, and `alive_` guards the jobs that outlive the feed.
 */
#include "app/store/domains/analyser_feed.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>

#include <nlohmann/json.hpp>

#include "app/support/defaults.h"

namespace korvel::app {

namespace {

// An absent or null key gives none. A value of another type throws, which `decode` turns into
// refusing the whole frame.
std::optional<double> number(const nlohmann::json& object, const char* key) {
    auto at = object.find(key);
    if (at == object.end() || at->is_null()) return std::nullopt;
    if (!at->is_number()) throw std::invalid_argument(key);
    return at->get<double>();
}

// The reader's end of a stream, called on the streams' network thread: lines become events,
// events frames, frames go into the mailbox. Only the posted jobs touch the feed, and only
// on the main thread. The reader's thread may still be handing over a line when the feed
// stops it or goes, and the main thread's executor may go right after: `detach` waits for
// such a hand-over to end, and no later line or end reaches the executor.
class SpectrumLines final : public LineFeed {
public:
    SpectrumLines(std::shared_ptr<SpectrumMailbox> box, Executor& main, Executor::Job deliverSoon, Executor::Job ended)
        : box_(std::move(box)), main_(&main), deliverSoon_(std::move(deliverSoon)), ended_(std::move(ended)) {}

    void line(std::string_view text) override {
        auto event = parser_.line(text);
        if (!event) return;
        // Every event counts, whatever its name; one that is no frame is skipped.
        auto frame = SpectrumFrame::decode(event->data);
        // `put` answers true only for the first frame since the last take, so a fast stream does
        // not pile up jobs on the main thread.
        if (frame && box_->put(std::move(*frame))) post(deliverSoon_);
    }
    void end() override { finish(); }
    void fail(std::exception_ptr) override { finish(); }
    // Main thread, when the feed stops the reader or goes.
    void detach() {
        std::lock_guard guard(lock_);
        main_ = nullptr;
    }

private:
    void finish() {
        // `end` and `fail` both come here; the exchange lets only the first post, so one stream
        // leads to at most one reconnect.
        if (!finished_.exchange(true)) post(ended_);
    }
    void post(const Executor::Job& job) {
        std::lock_guard guard(lock_);
        if (main_) main_->post(job);
    }
    EventParser parser_;  // only the network thread
    std::shared_ptr<SpectrumMailbox> box_;
    std::mutex lock_;
    Executor* main_;  // guarded by lock_; none once detached
    Executor::Job deliverSoon_;
    Executor::Job ended_;
    std::atomic<bool> finished_{false};
};

}  // namespace

std::optional<SpectrumFrame> SpectrumFrame::decode(const std::string& data) {
    // With exceptions off, text that is not JSON gives a discarded value, which is no object and
    // so ends as none.
    const auto json = nlohmann::json::parse(data, nullptr, false);
    if (!json.is_object()) return std::nullopt;
    auto db = json.find("db");
    if (db == json.end() || !db->is_array() || db->size() > maxBands) return std::nullopt;
    SpectrumFrame frame;
    frame.db.reserve(db->size());
    for (const auto& band : *db) {
        if (!band.is_number()) return std::nullopt;
        frame.db.push_back(band.get<double>());
    }
    auto level = json.find("level");
    // A frame without a level, or with a null one, is still good; a malformed level refuses the
    // frame, bands included.
    if (level != json.end() && !level->is_null()) {
        if (!level->is_object()) return std::nullopt;
        auto limiting = level->find("limiting");
        if (limiting == level->end() || !limiting->is_boolean()) return std::nullopt;
        try {
            frame.level = OutputLevel{number(*level, "peakDb"), number(*level, "holdDb"), limiting->get<bool>(),
                                      number(*level, "reductionDb")};
        } catch (const std::invalid_argument&) {
            return std::nullopt;
        }
    }
    return frame;
}

bool SpectrumMailbox::put(SpectrumFrame frame) {
    std::lock_guard guard(lock_);
    // A frame still here was never taken, so it counts as dropped. Three puts before one take: the
    // first returns true, the others false, and the take gets the third frame, sequence 3, with 2
    // dropped.
    if (frame_) ++dropped_;
    frame.sequence = ++puts_;
    frame_ = std::move(frame);
    if (scheduled_) return false;
    scheduled_ = true;
    return true;
}

std::optional<std::pair<SpectrumFrame, std::int64_t>> SpectrumMailbox::take(Clock::time_point now) {
    std::lock_guard guard(lock_);
    // Cleared even when no frame waits; otherwise `put` would go on returning false and nothing
    // would be delivered again.
    scheduled_ = false;
    if (!frame_) return std::nullopt;
    std::pair<SpectrumFrame, std::int64_t> out{std::move(*frame_), dropped_};
    frame_.reset();
    dropped_ = 0;
    takenAt_ = now;
    return out;
}

SpectrumMailbox::Clock::duration SpectrumMailbox::wait(Clock::time_point now) const {
    std::lock_guard guard(lock_);
    // Nothing taken yet means no wait. After a take at 100 ms, a call at 105 ms gives 11.667 ms
    // and one at 120 ms gives zero.
    if (!takenAt_) return Clock::duration::zero();
    const auto due = *takenAt_ + spacing;
    return due > now ? due - now : Clock::duration::zero();
}

std::uint64_t SpectrumMailbox::puts() const {
    std::lock_guard guard(lock_);
    return puts_;
}

// The first drawing after `last` was reset has nothing to compare with and only sets it. Drawings
// at 10.0 and 10.2 s give a 200 ms gap, which is told; one at 10.4 s is a gap too but stays
// silent, since the last message is under a second old. `last` moves on each call, so a gap is
// measured from the latest drawing, told or not.
std::optional<std::string> SpectrumGaps::shown(double at, std::int64_t dropped, const MainWork::Counts& work) {
    std::optional<std::string> message;
    if (last) {
        const double gap = at - last->at;
        if (gap > 0.15 && at - loggedAt >= 1.0) {
            loggedAt = at;
            message = "korvel: spectrum gap " + std::to_string(static_cast<long long>(std::round(gap * 1000))) +
                      " ms, " + std::to_string(dropped) + " frames dropped; meanwhile " +
                      std::to_string(work.edits - last->work.edits) + " band edits, " +
                      std::to_string(work.states - last->work.states) + " state decodes, " +
                      std::to_string(work.presets - last->work.presets) + " presets decodes, " +
                      std::to_string(work.saves - last->work.saves) + " preset saves answered";
        }
    }
    last = Last{at, work};
    return message;
}

SpectrumFeed::SpectrumFeed(ZovClient client, Executor& main, std::shared_ptr<Defaults> defaults, Levels levels)
    : client_(std::move(client)), main_(main), defaults_(std::move(defaults)), levels_(std::move(levels)) {
    if (defaults_) shown_.set(defaults_->boolean("showSpectrum").value_or(true));
}

SpectrumFeed::~SpectrumFeed() {
    *alive_ = false;
    if (reconnect_) main_.cancelTimer(*reconnect_);
    if (stop_) stop_();
}

void SpectrumFeed::setShown(bool on) {
    shown_.set(on);
    if (defaults_) defaults_->set("showSpectrum", on);
    update();
}

std::shared_ptr<void> SpectrumFeed::watchPanel() {
    const Hold hold{Watcher::panel, ++tokens_};
    holds_.insert(hold);
    update();
    // The pointer itself is null; only its deleter matters, and it runs when the last copy goes.
    // The token keeps two panels apart in `holds_`, and `alive` allows a release after the feed is
    // gone.
    return std::shared_ptr<void>(nullptr, [this, alive = alive_, hold](void*) {
        if (!*alive) return;
        holds_.erase(hold);
        update();
    });
}

void SpectrumFeed::holdEditor(bool on) {
    // Without a token there is one editor entry at most: repeated calls with true add nothing, and
    // a single false removes it.
    const Hold hold{Watcher::editor, std::nullopt};
    if (on)
        holds_.insert(hold);
    else
        holds_.erase(hold);
    update();
}

bool SpectrumFeed::wanted() const {
    for (const Hold& h : holds_)
        if (h.watcher == Watcher::panel) return true;
    return shown_.peek() && !holds_.empty();
}

void SpectrumFeed::update() {
    // Done apart from starting and stopping, because a panel can keep the stream running while the
    // spectrum is hidden.
    if (!shown_.peek() || holds_.empty()) clear();
    // A pending reconnect counts as running, so a change during the pause does not open a stream
    // early, and losing the last watcher cancels the timer.
    const bool running = stop_ || reconnect_;
    if (wanted() && !running) {
        start();
    } else if (!wanted() && running) {
        stopReader();
        if (mailbox_) {
            if (levels_.stopped) levels_.stopped(framed_);
            framed_ = false;
            clear();
        }
        // Deliveries already posted for this box now fail the comparison in `schedule` and
        // `deliver`.
        mailbox_.reset();
    }
}

void SpectrumFeed::clear() {
    gaps_.last.reset();
    drawn_.clear();
    dropped_ = 0;
    if (!bins_.peek().empty()) bins_.set({});
}

void SpectrumFeed::stopReader() {
    if (reconnect_) main_.cancelTimer(*reconnect_);
    reconnect_.reset();
    if (stop_) {
        // Moved out first, so `stop_` is already empty while the stop runs.
        auto stop = std::move(stop_);
        stop_ = nullptr;
        stop();
    }
}

void SpectrumFeed::start() {
    auto box = std::make_shared<SpectrumMailbox>();
    mailbox_ = box;
    auto target = client_.url("/spectrum");
    // `stop_` stays empty here, so the feed does not count as running and the next `update` tries
    // again if still wanted.
    if (!target) return;
    auto deliverSoon = [alive = alive_, this, box] {
        if (*alive) schedule(box);
    };
    auto ended = [alive = alive_, this, box] {
        if (*alive) this->ended(box);
    };
    auto lines = std::make_shared<SpectrumLines>(box, main_, std::move(deliverSoon), std::move(ended));
    const EventLines source = client_.eventLines ? client_.eventLines : httpEventLines(StreamLimits{});
    // Stopping first cuts the reader off from the main thread, whatever its thread still does.
    stop_ = [lines, stop = source(*target, lines)] {
        lines->detach();
        if (stop) stop();
    };
}

void SpectrumFeed::ended(const std::shared_ptr<SpectrumMailbox>& box) {
    if (box != mailbox_) return;  // a reader that was replaced
    // The stream is over by itself, so its stop is dropped without being called.
    stop_ = nullptr;
    if (levels_.stopped) levels_.stopped(framed_);
    framed_ = false;
    clear();
    // A fresh box disowns deliveries still pending for the ended stream; a frame waiting in the
    // old one is not shown.
    mailbox_ = std::make_shared<SpectrumMailbox>();
    reconnect_ = main_.schedule(main_.now() + reconnectAfter, [this, alive = alive_] {
        if (!*alive) return;
        reconnect_.reset();
        if (wanted() && !stop_) start();
    });
}

void SpectrumFeed::schedule(const std::shared_ptr<SpectrumMailbox>& box) {
    if (box != mailbox_) return;
    const auto wait = box->wait(main_.now());
    if (wait <= Executor::Duration::zero()) {
        deliver(box);
        return;
    }
    // The mailbox stays marked as scheduled during this wait, so newer frames replace the waiting
    // one without a second delivery, and the timer takes the newest.
    main_.schedule(main_.now() + wait, [this, alive = alive_, box] {
        if (*alive) deliver(box);
    });
}

void SpectrumFeed::deliver(const std::shared_ptr<SpectrumMailbox>& box) {
    if (box != mailbox_) return;
    auto taken = box->take(main_.now());
    if (!taken) return;
    framed_ = true;
    dropped_ += taken->second;
    // The level goes out for each frame taken, even while the spectrum is hidden; the bands are
    // published only when shown and changed.
    if (levels_.live) levels_.live(taken->first.level);
    if (shown_.peek() && !holds_.empty() && taken->first.db != bins_.peek()) bins_.set(taken->first.db);
    // Moved last, because the lines above still read the frame.
    lastDelivered_ = std::move(taken->first);
}

void SpectrumFeed::drew(const std::vector<double>& drawn, double at) {
    // A redraw of the same bins is no new drawing, so gaps are measured between changes of the
    // picture.
    if (views_ <= 0 || drawn == drawn_) return;
    drawn_ = drawn;
    if (auto message = gaps_.shown(at, dropped_, MainWork::counts); message && log) log(*message);
    dropped_ = 0;
}

void SpectrumFeed::viewShown(bool on) {
    views_ = std::max(0, views_ + (on ? 1 : -1));
    if (views_ > 0) return;
    // With no view left, the last drawing is forgotten, so the time until a view returns is not
    // taken for a stall.
    gaps_.last.reset();
    drawn_.clear();
    dropped_ = 0;
}

}  // namespace korvel::app
