#pragma once
// The volume display a volume key brings up: a small floating panel 12 points in from the
// top-right corner of the screen with the speaker symbol, a level bar and the level in dB.
// It fades in on each press and fades out one second after the last, on its window's
// frame source, and leaves the screen once faded out; under reduced motion it comes and
// goes without fading. Main thread only.

#include <optional>

#include <QWidget>

#include "app/ui/kit/icons/icon.h"
#include "app/ui/kit/motion/animated.h"
#include "app/ui/volume_hud/volume_hud.h"
#include "app/wire/volume.h"

namespace korvel::app {

// What the display draws for a volume (none: no volume known).
class VolumeDisplayView final : public QWidget {
public:
    static constexpr int width = 220, height = 44;
    // The bar's share: the level within the range; 0 when muted, unknown or the range is empty.
    static double fraction(const std::optional<Volume>& volume);
    static ui::Icon icon(const std::optional<Volume>& volume);
    static QString readout(const std::optional<Volume>& volume);
    static QString spoken(const std::optional<Volume>& volume);

    explicit VolumeDisplayView(QWidget* parent = nullptr);
    // Shows a volume: the bar glides to its new length (at once under reduced motion).
    void setVolume(const std::optional<Volume>& volume);
    const std::optional<Volume>& volume() const { return volume_; }
    // The bar's share as drawn now.
    double shownFraction() const { return bar_.value(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::optional<Volume> volume_;
    ui::Animated bar_;
};

class VolumeDisplay final : public VolumeHUD {
public:
    VolumeDisplay();
    void show(const Volume& volume) override;
    // The floating window, and how opaque it is now.
    QWidget& window() { return window_; }
    VolumeDisplayView& view() { return *view_; }
    double opacity() const { return alpha_.value(); }

private:
    void faded();
    QWidget window_;
    VolumeDisplayView* view_;
    ui::Animated alpha_;
    ui::FrameSource::Subscription hold_;
    double shownAt_ = 0;
};

}  // namespace korvel::app
