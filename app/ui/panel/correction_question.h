#pragma once
// After a headphone correction was installed: "<name> loaded", that it is saved and
// playing, and the question whether it becomes the output's correction, in a box; then
// "Use as correction" (also Return) and "Keep as a preset only". The output's name is
// read anew while the question is open. Main thread only.

#include <functional>
#include <optional>
#include <string>

#include <QWidget>

#include "app/store/headphone_pick.h"

namespace korvel::app {

class InkText;

namespace ui {
class ActionButton;
}

class CorrectionQuestion final : public QWidget {
public:
    CorrectionQuestion(const HeadphoneAsk& ask, std::function<void(bool assign)> answer, QWidget* parent = nullptr);

    const HeadphoneAsk& ask() const { return ask_; }
    // The output the question names (none: no current output).
    void setOutput(const std::optional<std::string>& name);
    QString question() const;
    ui::ActionButton& useButton() const { return *use_; }
    ui::ActionButton& keepButton() const { return *keep_; }

private:
    HeadphoneAsk ask_;
    InkText* question_;
    ui::ActionButton* use_;
    ui::ActionButton* keep_;
};

}  // namespace korvel::app
