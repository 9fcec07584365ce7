#include "app/ui/kit/motion/frame_source.h"

#include <unordered_map>
#include <vector>

#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>

namespace korvel::app::ui {

namespace {

// The sources installed, by the widget they were installed on. Asked for many times a
// frame (every glide, drag and hit test reads its window's clock), so a lookup by the
// widget's address for each widget up the parent chain, and none at all while nothing is
// installed, as in the program.
std::unordered_map<const QWidget*, FrameSource*>& installed() {
    static std::unordered_map<const QWidget*, FrameSource*> sources;
    return sources;
}

// Frames at most every 16 ms, only while someone waits for them. Each is due 16 ms after
// the one before, so a wait that begins after a rest gets its frame at once: a drag's
// step, a pointer's report each display frame, is drawn as it comes, and a report a little
// late is not drawn in the frame of the next one.
class TimerFrameSource final : public FrameSource {
public:
    TimerFrameSource() {
        clock_.start();
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.setSingleShot(true);
        timer_.callOnTimeout([this] {
            last_ = clock_.nsecsElapsed();
            deliver();
            if (busy()) due();
        });
    }
    double now() const override { return clock_.nsecsElapsed() / 1e9; }

protected:
    void wake() override { due(); }
    void sleep() override { timer_.stop(); }

private:
    static constexpr qint64 kPeriodNs = 16'000'000;
    void due() {
        const qint64 left = last_ + kPeriodNs - clock_.nsecsElapsed();
        timer_.start(left <= 0 ? 0 : static_cast<int>((left + 999'999) / 1'000'000));
    }

    QElapsedTimer clock_;
    QTimer timer_;
    qint64 last_ = -kPeriodNs;  // when the last frame was delivered
};

}  // namespace

FrameSource::Subscription& FrameSource::Subscription::operator=(Subscription&& other) noexcept {
    if (this != &other) {
        cancel();
        source_ = other.source_;
        id_ = other.id_;
        other.source_ = nullptr;
    }
    return *this;
}

void FrameSource::Subscription::cancel() {
    if (source_) source_->remove(id_);
    source_ = nullptr;
}

bool FrameSource::Subscription::active() const {
    return source_ && source_->frames_.count(id_) > 0;
}

FrameSource::Subscription FrameSource::subscribe(Frame frame) {
    std::uint64_t id = next_++;
    bool first = frames_.empty();
    frames_.emplace(id, std::move(frame));
    if (first) wake();
    return Subscription(this, id);
}

void FrameSource::remove(std::uint64_t id) {
    if (frames_.erase(id) > 0 && frames_.empty()) sleep();
}

void FrameSource::deliver() {
    // A frame may subscribe or cancel others: walk a snapshot of the ids.
    std::vector<std::uint64_t> ids;
    ids.reserve(frames_.size());
    for (const auto& [id, frame] : frames_) ids.push_back(id);
    double at = now();
    for (std::uint64_t id : ids) {
        auto found = frames_.find(id);
        if (found == frames_.end()) continue;
        Frame frame = found->second;  // the call may remove its own entry
        if (!frame(at)) remove(id);
    }
}

FrameSource& FrameSource::timer() {
    static auto* source = new TimerFrameSource;  // lives as long as the program
    return *source;
}

FrameSource& FrameSource::of(const QWidget* widget) {
    const auto& sources = installed();
    if (!sources.empty())
        for (const QWidget* at = widget; at; at = at->parentWidget())
            if (const auto found = sources.find(at); found != sources.end()) return *found->second;
    return timer();
}

void FrameSource::install(QWidget* widget, FrameSource* source) {
    auto& sources = installed();
    if (!source) {
        sources.erase(widget);
        return;
    }
    // A widget that goes takes its installation with it.
    if (sources.insert_or_assign(widget, source).second)
        QObject::connect(widget, &QObject::destroyed, [widget] { installed().erase(widget); });
}

void ManualFrameSource::advance(double seconds) {
    now_ += seconds;
    deliver();
}

std::optional<int> ManualFrameSource::settle(int limit) {
    for (int frames = 0; frames < limit; ++frames) {
        if (!busy()) return frames;
        advance(1.0 / 60);
    }
    return busy() ? std::nullopt : std::optional<int>(limit);
}

}  // namespace korvel::app::ui
