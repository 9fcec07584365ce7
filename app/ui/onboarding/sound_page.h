#pragma once
// The sound step: the headphone search (type a model, pick a result to install its
// correction), the installed correction with "Change", or the five starter sounds, as the
// flow's sound path says. Main thread only.

#include <vector>

#include <QLineEdit>

#include "app/ui/onboarding/onboarding_page.h"
#include "app/ui/onboarding/radio_row.h"

namespace korvel::app::ui {

class TextLink;

class ShortlistStep : public OnboardingPage {
public:
    ShortlistStep(std::shared_ptr<Onboarding> model, Executor& main, QWidget* parent = nullptr);
    RadioRow* row(StarterSound sound) const { return rows_[static_cast<std::size_t>(sound)]; }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    std::vector<RadioRow*> rows_;
};

class SearchStep : public OnboardingPage {
public:
    SearchStep(std::shared_ptr<Onboarding> model, Executor& main, QWidget* parent = nullptr);
    QLineEdit* field() const { return field_; }
    const std::vector<RadioRow*>& rows() const { return rows_; }
    // "Try Again", under the sentence of a search that failed.
    TextLink* retry() const { return retry_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void showResults();
    QLineEdit* field_;
    ListBox* box_;
    PageText* problem_;
    TextLink* retry_;
    std::vector<RadioRow*> rows_;
    ScopedJob searching_;
    ScopedJob picking_;
};

// The page of an installed correction: its name, its curve, who measured it, and the
// starting tip (asked for once, when the page first comes on screen).
class CorrectedStep : public OnboardingPage {
public:
    CorrectedStep(std::shared_ptr<Onboarding> model, Executor& main, Headphone headphone, QWidget* parent = nullptr);
    ~CorrectedStep() override;
    const std::optional<ShownTip>& tip() const { return tip_; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void drawn(bool on);
    std::optional<ShownTip> tip_;
    bool asked_ = false;
    bool drawn_ = false;
    QWidget* tipLine_;
    PageText* tipText_;
    PageText* why_;
};

// The page the sound path names.
OnboardingPage* makeSoundPage(std::shared_ptr<Onboarding> model, Executor& main, QWidget* parent);

}  // namespace korvel::app::ui
