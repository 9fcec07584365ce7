#pragma once
// The one model of every knob and slider the application moves itself. A control works on
// a track of positions from 0 to 1: the pointer aims the knob, a magnet pulls the aim
// towards nearby detents (the track's marks), the drawn knob glides towards the aim frame
// by frame, a tick is felt when it arrives on a mark, and a release may settle or snap
// onto a mark. Values map to positions linearly or logarithmically.

#include <functional>
#include <optional>
#include <vector>

#include "app/ui/kit/motion/frame_source.h"

class QWidget;

namespace korvel::app::ui {

enum class SliderScale { linear, log };

struct Detents {
    // x ↦ round(x × n) / n, halves away from zero (n = 2 rounds to halves).
    static std::function<double(double)> step(double unitsPerStep);
    static const std::vector<double> frequency, gain, q, tilt, octaves;
};

namespace Magnet {

struct Track {
    double lower = 0, upper = 1;
    SliderScale scale = SliderScale::linear;
    // The detents inside the range (bounds included), in the order given, and their positions.
    std::vector<double> detents, marks;

    Track(double lower, double upper, SliderScale scale, const std::vector<double>& detentValues);
    double position(double value) const;
    double value(double position) const;
};

// The aim of a pointer position: it sticks to a mark near the pointer and rejoins the
// pointer, without a jump, at the edge of the mark's room.
double aim(double pointer, const std::vector<double>& marks, bool fine);
// The nearest mark when closer than 0.015, else the position itself.
double settle(double position, const std::vector<double>& marks, bool fine);
// The capture radius of `mark` on the side of `offset`.
double room(double mark, double offset, const std::vector<double>& marks);
// One frame of the glide: the knob's next position after `seconds`.
double follow(double knob, double target, double seconds, bool held, bool reduceMotion);

}  // namespace Magnet

struct KnobMotion {
    std::vector<double> marks;
    double pointer = 0, target = 0, knob = 0;
    bool held = false, fine = false, snaps = false, moved = false;
    std::optional<std::size_t> on;

    KnobMotion() = default;
    KnobMotion(double at, std::vector<double> marks);
    void jump(double to);
    void press(std::optional<double> at, bool fine);
    void drag(double by, bool fine);
    void glide(double to);
    void release();
    // Moves the drawn knob one frame on; true when it has just arrived on a mark.
    bool step(double seconds, bool reduceMotion);
};

// Owns a knob's motion, runs its glide on the frames of its window's frame source, plays
// the detent tick and tells its owner of every frame and of coming to rest.
class KnobDriver {
public:
    KnobMotion motion;
    bool reduceMotion = false;
    std::function<void()> tick = [] {};
    std::function<void()> onFrame = [] {};
    std::function<void()> onRest = [] {};
    // The widget whose window's frame source drives the glide (none: the program's timer).
    QWidget* view = nullptr;

    bool busy() const { return motion.held || motion.knob != motion.target; }
    // Applies a change to the motion and starts the glide; true when the target moved.
    bool update(const std::function<void(KnobMotion&)>& change);
    // Runs one frame `seconds` after the last.
    void frame(double seconds);

private:
    FrameSource::Subscription frames_;
    double last_ = 0;
};

}  // namespace korvel::app::ui
