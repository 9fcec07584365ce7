#pragma once
// The sound cards' own controls, other than the tone card's: the crossfeed's level, the
// widener's speakers and strength, the DAC rate follower's rate, limit, idle rate, pause
// and followed apps, and the convolver's impulse file; and the cards' "More options"
// disclosure. Each reads the settings the card gives it whenever it is drawn and hands
// every change back as one edit of one field. Main thread only.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QWidget>

#include "app/ui/kit/controls/binding.h"
#include "app/ui/kit/controls/rows.h"
#include "app/ui/kit/controls/segments.h"
#include "app/ui/kit/motion/animated.h"
#include "app/ui/kit/motion/crossfade.h"
#include "app/wire/dac_sync.h"
#include "app/wire/sound_plugins.h"

class QGridLayout;

namespace korvel::app {

class InkText;

template <class Settings>
using SettingsEdit = std::function<void(const std::function<void(Settings&)>&)>;

// The disclosure that shows a card's extra options; its width stays that of the wider title.
class MoreOptions final : public ui::TextLink {
public:
    enum class Kind { options, fineTune };
    static QString title(Kind kind, bool open);
    MoreOptions(Kind kind, ui::Binding<bool> open, QWidget* parent = nullptr);
    // Shows the title for the binding's state.
    void refresh();
    QSizeF frameSize() const override;
    QString accessibleValue() const override;

protected:
    std::optional<ui::TextLine> paintContent(QPainter& painter, const QRectF& frame, const QColor& text,
                                             std::optional<QFont::Weight> weight, const ui::ControlPhase& phase) override;

private:
    static constexpr double kChevronGap = 4;
    Kind kind_;
    ui::Binding<bool> open_;
};

// The crossfeed's four levels.
ui::Segments* crossfeedLevels(ui::Binding<Crossfeed> level, QWidget* parent);

class WidenerControls final : public QWidget {
public:
    WidenerControls(std::function<WidenerSettings()> settings, SettingsEdit<WidenerSettings> change,
                    QWidget* parent = nullptr);
    QWidget& speakers() const { return *speakers_; }
    ui::Segments& strength() const { return *strength_; }

private:
    QWidget* speakers_;
    ui::Segments* strength_;
};

class DacSyncControls final : public QWidget {
public:
    struct Options {
        bool hasPause = false;
        bool hasAutoPause = false;
        // An app's display name by its identifier (none: shown as the identifier).
        std::function<std::optional<std::string>(const std::string&)> name;
    };
    DacSyncControls(std::function<DacSyncSettings()> settings, Options options, SettingsEdit<DacSyncSettings> change,
                    ui::Binding<bool> more, QWidget* parent = nullptr);
    // The "Pause to switch" choices: "Off" (no time), "Auto" when offered, then the seconds.
    static std::vector<std::pair<DacSyncPause, QString>> pauseChoices(bool hasAutoPause);
    // Follows the settings' apps and the more flag.
    void refresh();
    // The rows' labels as shown, top to bottom ("Rate", "Limit", …; "" for a follow row
    // after the first).
    std::vector<QString> labels() const;
    MoreOptions& more() const { return *moreButton_; }
    // The pop-up of a row by its label, and the followed apps' switches by identifier.
    QWidget* popUp(const QString& label) const;
    QWidget* follows(const std::string& app) const;
    // The followed apps, in the order of their rows.
    std::vector<std::string> followed() const;
    // The more rows fade through: how far the coming ones have faded in (1 once in), and
    // the going ones' picture as it fades out.
    double moreShown() const { return moreFade_.value(); }
    const ui::Crossfade& moreGoing() const { return moreGoing_; }

private:
    struct Row {
        InkText* label;
        QWidget* control;
        std::string app;  // a follow row's app
    };
    void addRow(const QString& label, QWidget* control, std::string app = {});
    void rebuildMore();
    std::function<DacSyncSettings()> settings_;
    Options options_;
    SettingsEdit<DacSyncSettings> change_;
    ui::Binding<bool> more_;
    QGridLayout* grid_;
    std::vector<Row> rows_;
    MoreOptions* moreButton_;
    std::optional<std::vector<std::string>> builtFor_;  // the apps the more rows were built for
    ui::Animated moreFade_{1};
    ui::Crossfade moreGoing_;
};

class ConvolverFile final : public QWidget {
public:
    ConvolverFile(std::function<ConvolverSettings()> settings, std::function<void()> choose, QWidget* parent = nullptr);
    void refresh();
    QString fileName() const;
    ui::TextLink& choose() const { return *choose_; }

private:
    std::function<ConvolverSettings()> settings_;
    InkText* name_;
    ui::TextLink* choose_;
};

}  // namespace korvel::app
