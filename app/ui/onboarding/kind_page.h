#pragma once
// "What are you listening on?": two large tiles, headphones and speakers, that work by
// mouse (a click picks that kind) and by keyboard (the arrows move the highlight, Return
// or Space pick it). The output the computer plays on is named above them. Main thread
// only.

#include "app/ui/onboarding/onboarding_page.h"

namespace korvel::app::ui {

class KindTile;

class KindStep : public OnboardingPage {
public:
    KindStep(std::shared_ptr<Onboarding> model, Executor& main, QWidget* parent = nullptr);
    KindTile* tile(OutputKind kind) const { return kind == OutputKind::headphones ? headphones_ : speakers_; }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    KindTile* headphones_;
    KindTile* speakers_;
};

// One tile: the drawn icon, the name and its small print; a ring while selected.
class KindTile : public QWidget {
public:
    KindTile(OutputKind kind, QString name, QString small, QWidget* parent);
    std::function<void()> onClick = [] {};
    void setSelected(bool selected);
    bool selected() const { return selected_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    OutputKind kind_;
    QString name_, small_;
    bool selected_ = false;
};

}  // namespace korvel::app::ui
