#pragma once
// `Header`: the panel's top strip. Its row shows the wordmark, the output's name with its
// sample rate, and the equaliser switch (`EQSwitch`, also at home in the editor's
// toolbar); under it, while a program holds the output for itself, the sentence naming
// it, else, while the rate plugin is on and the output cannot follow the track, the rate's
// note saying why; then at most one warning line, the one problem that matters most, chosen
// by a fixed order; when it says korvel cannot record, a link under it opens the desktop's
// sound settings (named for what opens them here, and absent where nothing does).
// Everything comes from the panel's source. Main thread only.

#include <map>
#include <optional>
#include <string>

#include <QLocale>
#include <QWidget>

#include "app/runtime/executor.h"
#include "app/store/sources/panel_source.h"
#include "app/ui/kit/controls/rows.h"
#include "app/ui/kit/controls/toggles.h"
#include "app/ui/kit/icons/severity_label.h"
#include "app/ui/kit/motion/crossfade.h"

namespace korvel::app {

class InkText;

// The display name of a plugin id ("convolver" is Convolution); the id itself when
// korvel knows no name for it.
std::string pluginName(const std::string& id);

struct HeaderWarning {
    std::string text;
    ui::Severity severity = ui::Severity::warning;
    bool operator==(const HeaderWarning&) const = default;
};

// What the header reads to choose its line.
struct HeaderState {
    DeviceStatus status;
    std::optional<std::string> storeRefused, safeMode;
    std::optional<Recovered> recovered;
    std::map<std::string, std::string> pluginErrors;
};

// The warning line: the sound cannot be captured, the daemon's error, unreadable
// settings, safe mode, a rate-switch notice, a restored backup, the first plugin error
// (by id), another equaliser's device as the output; none when nothing is wrong.
std::optional<HeaderWarning> headerWarning(const HeaderState& state);
// The output's name: the status's, else (while the sound cannot be captured) the output
// profile's, else "Starting…".
std::string headerOutputName(const DeviceStatus& status, const std::optional<OutputProfile>& output);
// The sample rate ("44.1 kHz"), or one space without one.
std::string headerRate(const DeviceStatus& status, const QLocale& locale);
// The line under the rate: while a program holds the output for itself, the daemon's
// sentence naming it (whether or not the rate plugin is on: korvel's sound steps aside);
// else, while the rate plugin is on and the output stays at its rate for the track, the
// daemon's sentence saying why; none otherwise.
std::optional<std::string> headerRateNote(const DeviceStatus& status, bool rateFollows);

// The equaliser's switch. In the editor it waits while switches are pending or a session
// is busy; in the panel it is never disabled.
class EQSwitch final : public ui::OnOffSwitch {
public:
    EQSwitch(const PanelSource& source, Executor& main, QWidget* parent = nullptr);

private:
    std::optional<bool> shown_;  // the value drawn last
};

class Header final : public QWidget {
public:
    Header(const PanelSource& source, Executor& main, QWidget* parent = nullptr);
    EQSwitch& eqSwitch() const { return *switch_; }
    QString outputName() const;
    QString rate() const;
    // The line under the rate (who holds the output, or the rate's note), empty while it
    // is hidden.
    QString rateNote() const;
    // The warning shown, none when the line is hidden.
    std::optional<HeaderWarning> warning() const { return shown_; }
    // The link to the sound settings under the warning, none while it is hidden.
    ui::TextLink* settingsLink() const { return settingsLink_->isHidden() ? nullptr : settingsLink_; }
    const ui::Crossfade& warningChange() const { return warningChange_; }
    // The warning's line (hidden while there is no warning).
    const ui::SeverityLabel& warningLine() const { return *warningLine_; }

private:
    // Puts the daemon's status on the header: the output, its rate and the warning.
    void follow(const PanelSource& source);
    void showWarning(const std::optional<HeaderWarning>& warning);

    QWidget* wordmark_ = nullptr;
    InkText* name_ = nullptr;
    InkText* rate_ = nullptr;
    InkText* rateNote_ = nullptr;
    EQSwitch* switch_ = nullptr;
    ui::SeverityLabel* warningLine_ = nullptr;
    ui::TextLink* settingsLink_ = nullptr;
    std::optional<HeaderWarning> shown_;
    std::optional<std::string> noteShown_;  // the rate's note drawn last
    ui::Crossfade warningChange_;  // a warning that comes, changes or goes
};

}  // namespace korvel::app
