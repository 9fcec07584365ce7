#pragma once
// The output's level line under the volume slider: a track, the peak level filled from
// the left (-60 dB to 0 dB), and a hold tick whose colour says whether the output clips,
// the limiter catches peaks, or the equaliser is on. Beside it the limiting readout, the
// dB the limiter holds off. Both only read. Main thread only.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QWidget>

#include "app/runtime/executor.h"
#include "app/store/sources/panel_source.h"
#include "app/ui/kit/theme/theme.h"

namespace korvel::app {

class InkText;

struct LevelScale {
    // Where a level sits on the line, 0 (-60 dB and below) to 1 (0 dB and above); 0 for none.
    static double fraction(std::optional<double> db);
    // The hold tick's left edge in a line `width` wide: centred on the level, never out.
    static double tickOffset(std::optional<double> holdDb, double width);
    // The tick's colour: clipping, limiting, the equaliser on, or off.
    static ui::Theme::Swatch tick(bool clipping, bool limiting, bool enabled);
    // The fill's colour: the accent with the equaliser on, grey at 55 % when off.
    static ui::Theme::Swatch fill(bool enabled);
    // "limiting, 3.5 decibels" (one fraction digit).
    static std::string spoken(double reduction);
    // The readout: "−3.5 dB" for a held 3.5 dB (at most 120); none under 0.5 dB.
    static std::optional<std::string> readout(double heldReduction);
};

// Wakes its owner at the next moment its level goes stale or its held reduction falls,
// without a new sample and without a periodic timer; a moment not after the last one ends
// the wakes until the owner looks again.
class StaleWake {
public:
    using TimePoint = Executor::TimePoint;
    StaleWake(Executor& main, std::function<void()> woke) : main_(main), woke_(std::move(woke)) {}
    ~StaleWake() { cancel(); }
    StaleWake(const StaleWake&) = delete;
    StaleWake& operator=(const StaleWake&) = delete;
    // Wakes at the earlier of the level's stale moment and the reduction's fall.
    void at(std::optional<TimePoint> levelAt, TimePoint fallsAt);
    void cancel();
    // The next wake, none when there is none.
    std::optional<TimePoint> next() const { return next_; }

private:
    Executor& main_;
    std::function<void()> woke_;
    std::uint64_t timer_ = 0;
    std::optional<TimePoint> next_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

class LevelLine final : public QWidget {
public:
    static constexpr double lineHeight = 2, tickWidth = 2, tickHeight = 6;
    static constexpr auto freshFor = std::chrono::milliseconds(500);

    LevelLine(const PanelSource& source, Executor& main, QWidget* parent = nullptr);
    QSize sizeHint() const override { return QSize(100, static_cast<int>(tickHeight)); }
    // The level while it is at most half a second old; none once stale or when none came.
    std::optional<OutputLevel> fresh() const;
    // Run after each wake of the line (the limiting readout beside it follows too).
    std::function<void()> woke;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void look();
    // What of a fresh level the line paints over its track: none when it paints nothing
    // there, as for a stale level.
    static std::optional<OutputLevel> painted(std::optional<OutputLevel> level);
    // What the line reads: the level and its age, the switch and whether it clips.
    HeldView<LevelsView> levels_;
    std::function<bool()> switchedOn_;
    HeldView<OutputView> output_;
    Executor& main_;
    std::optional<OutputLevel> level_;
    bool enabled_ = true, clipping_ = false;
    // What the line drew last: it is redrawn only when that changes.
    struct Drawn {
        bool any = false;
        std::optional<OutputLevel> fresh;
        bool enabled = true, clipping = false;
        bool operator==(const Drawn&) const = default;
    };
    std::optional<Drawn> drawn_;
    StaleWake wake_;
};

}  // namespace korvel::app
