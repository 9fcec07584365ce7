#pragma once
// The panel's last rows: `Footer` with the "Keep open" pill (the panel stays open and in
// front while the user works elsewhere) and "Quit korvel"; `RestartBanner`, which names
// what changed that needs korvel restarted and restarts it. Main thread only.

#include <functional>
#include <string>
#include <vector>

#include <QWidget>

#include "app/runtime/executor.h"
#include "app/store/sources/panel_source.h"
#include "app/ui/kit/controls/buttons.h"
#include "app/ui/kit/controls/rows.h"
#include "app/ui/kit/controls/toggles.h"
#include "app/ui/panel/panel_model.h"

namespace korvel::app {

class InkText;

class Footer final : public QWidget {
public:
    // `quit` asks the application to quit (the usual quit path).
    Footer(PanelModel& model, std::function<void()> quit, QWidget* parent = nullptr);
    ui::PillToggle& keepOpen() const { return *keep_; }
    ui::TextLink& quit() const { return *quit_; }

private:
    ui::PillToggle* keep_;
    ui::TextLink* quit_;
};

class RestartBanner final : public QWidget {
public:
    RestartBanner(const PanelSource& source, Executor& main, QWidget* parent = nullptr);
    // "<names> changed: restart korvel to finish.", the names joined as a list the way
    // the current locale writes one ("A and B", "A, B, and C" in English), each through `name`.
    static std::string message(const std::vector<std::string>& changed,
                               const std::function<std::string(const std::string&)>& name);
    QString text() const;
    ui::ActionButton& restart() const { return *restart_; }

private:
    InkText* line_;
    ui::ActionButton* restart_;
};

}  // namespace korvel::app
