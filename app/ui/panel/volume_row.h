#pragma once
// The volume row: a mute button, the volume slider and its dB readout; under the slider
// the output's level line with the limiting readout; a caption when the device's volume
// cannot be set; and a status line saying which volume the slider moves and whether the
// volume keys reach it. The row only shows the store's reading and sends the user's
// changes through the source. Main thread only.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QWidget>

#include "app/runtime/executor.h"
#include "app/store/sources/panel_source.h"
#include "app/ui/panel/accessibility_button.h"
#include "app/ui/kit/icons/icon.h"
#include "app/ui/kit/sliders/detent_slider.h"

namespace korvel::app {

class GlyphButton;
class InkText;
class LevelLine;

// What the row shows for a reading: the device's own volume (read well, stale or not read
// yet), or korvel's software volume on an output without a volume of its own, with one,
// or not yet known.
enum class VolumeShown { device, softwareNoOwn, softwareWithOwn, stale, unread, softwareOwnUnread };

struct VolumeWords {
    // None: the row shows neither bar nor line.
    static std::optional<VolumeShown> of(const std::optional<Volume>& volume, std::optional<VolumeRead> read);
    // The status line; `keysReach`: the volume keys reach korvel's own volume here; `ask`:
    // the button beside it asks the desktop for them.
    static std::optional<std::string> line(VolumeShown shown, bool keysReach,
                                           std::optional<AccessibilityAsk> ask = std::nullopt);
    // The ask beside the line: only for korvel's own volume, whose keys the desktop has not
    // given yet and approves when asked; `settings` once korvel asked before.
    static std::optional<AccessibilityAsk> ask(std::optional<VolumeShown> shown, const PanelSource& source);
    // The texts the row shows as lines: the status line, then the ask button's title.
    static std::vector<std::string> words(VolumeShown shown, const PanelSource& source);
    // The slider's tool tip.
    static std::string help(const Volume& volume);
    // The mute button's symbol for a reading.
    static ui::Icon levelIcon(const Volume& volume);
    // A slider position as sent: the nearest 0.5 dB, halves away from zero.
    static double rounded(double db);
};

class VolumeRow final : public QWidget {
public:
    static constexpr int iconWidth = 18, readoutWidth = 54, gap = 10;

    VolumeRow(const PanelSource& source, Executor& main, QWidget* parent = nullptr);
    ui::DetentSlider& slider() const { return *slider_; }
    GlyphButton& mute() const { return *mute_; }
    QString readout() const;
    // The limiting readout shown, empty while it is unseen.
    QString limiting() const;
    LevelLine& levelLine() const { return *level_; }
    // The status line shown, empty when none.
    QString line() const;
    QString caption() const;
    // The ask button beside the status line; hidden while there is no ask.
    AccessibilityButton& askButton() const { return *ask_; }

protected:
    // Whether the volume keys are korvel's is looked at again each time the row shows.
    void showEvent(QShowEvent* event) override;

private:
    using Read = std::function<std::optional<Volume>()>;  // the volume shown now
    QWidget* buildBar(const PanelSource& source, Executor& main, const Read& read);
    // Puts the volume and the daemon's status on the row.
    void follow(const PanelSource& source, const std::optional<Volume>& volume);
    void showBar(const Volume& volume, bool stale);

    std::function<void()> recheck_;
    QWidget* bar_;
    GlyphButton* mute_;
    ui::DetentSlider* slider_;
    InkText* readout_;
    QWidget* muteRoom_;
    LevelLine* level_;
    InkText* limiting_;
    InkText* caption_;
    InkText* line_;
    AccessibilityButton* ask_;
    std::function<void()> showLimiting;
    bool limitingShown_ = false;
};

}  // namespace korvel::app
