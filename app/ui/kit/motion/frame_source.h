#pragma once
// Where glides, fades and drags get their frames. Every moving thing of the kit asks the
// frame source of its window for frames while it moves and stops asking once it rests.
// The program's windows use a timer, a frame at most every 16 ms and the first after a
// rest at once, that runs only while someone asks; a test
// installs a `ManualFrameSource` on its window and advances its clock by hand, so motion
// settles without waiting. Main thread only.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>

class QWidget;

namespace korvel::app::ui {

class FrameSource {
public:
    // Called on each frame with the source's clock, in seconds; answers whether it wants
    // the next frame too.
    using Frame = std::function<bool(double now)>;

    // Ends its frames when it goes.
    class Subscription {
    public:
        Subscription() = default;
        Subscription(Subscription&& other) noexcept { *this = std::move(other); }
        Subscription& operator=(Subscription&& other) noexcept;
        ~Subscription() { cancel(); }
        void cancel();
        bool active() const;

    private:
        // Made by `subscribe` alone: a subscription ends the frames of its own id.
        friend class FrameSource;
        Subscription(FrameSource* source, std::uint64_t id) : source_(source), id_(id) {}

        FrameSource* source_ = nullptr;
        std::uint64_t id_ = 0;
    };

    virtual ~FrameSource() = default;
    // The clock, in seconds.
    virtual double now() const = 0;
    // Frames for `frame` from the next one on, until it answers false or the subscription goes.
    [[nodiscard]] Subscription subscribe(Frame frame);
    // Whether anyone is waiting for a frame.
    bool busy() const { return !frames_.empty(); }

    // The frame source of the window `widget` is in: the one installed on it or on a widget
    // above it, else the program's timer.
    static FrameSource& of(const QWidget* widget);
    // Gives `widget` and everything inside it a frame source (none: inherit again). The
    // source must outlive the widgets that use it.
    static void install(QWidget* widget, FrameSource* source);
    // The program's shared timer source.
    static FrameSource& timer();

protected:
    // Delivers one frame to everyone waiting.
    void deliver();
    // Told when the first subscriber arrives and when the last one leaves.
    virtual void wake() {}
    virtual void sleep() {}

private:
    void remove(std::uint64_t id);
    std::map<std::uint64_t, Frame> frames_;
    std::uint64_t next_ = 1;
};

// A clock advanced by hand, for tests.
class ManualFrameSource final : public FrameSource {
public:
    double now() const override { return now_; }
    // Moves the clock on by `seconds` and delivers one frame.
    void advance(double seconds);
    // Delivers frames 1/60 s apart until nobody waits, at most `limit` of them; answers
    // how many frames it took, or none when motion did not settle within the limit.
    std::optional<int> settle(int limit = 600);

private:
    double now_ = 0;
};

}  // namespace korvel::app::ui
