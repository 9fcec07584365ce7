#pragma once
// `Onboarding`: the step machine of the first-run flow. It decides which page the
// onboarding window shows, what each page's actions do, what is kept between launches
// ("onboardingStep", "onboardingListening"), when the sound engine may start, and when the
// flow ends. It sees the rest of the application only through `OnboardingSource` (the
// store's side through its `SoundSetup`). Every
// operation acts only on the steps it serves, so late clicks and double clicks do nothing.
// Main thread only.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/runtime/observed.h"
#include "app/runtime/task.h"
#include "app/store/notifications.h"
#include "app/store/onboarding/capture_check.h"
#include "app/store/onboarding/headphone_search.h"
#include "app/store/onboarding/starter_sound.h"
#include "app/store/sources/onboarding_source.h"
#include "app/support/defaults.h"
#include "app/usage/analytics.h"

namespace korvel::app {

// The step's place in the flow: its section (1 to 4), its place within the section and
// the section's number of steps; its title.
int sectionOf(OnboardingStep step);
int stepInSection(OnboardingStep step);
int stepsInSection(OnboardingStep step);
inline constexpr int onboardingSections = 4;
std::string titleOf(OnboardingStep step);
// The stored number of a step: its place plus one (welcome 1 … form 7).
inline std::int64_t stepNumber(OnboardingStep step) { return static_cast<std::int64_t>(step) + 1; }

class Onboarding {
public:
    // Stored under "onboardingStep": the flow has ended.
    static constexpr std::int64_t finishedMark = 8;
    enum class SoundPath { searchPage, correctedPage, shortlistPage };

    Onboarding(Executor& main, std::shared_ptr<Defaults> defaults, OnboardingSource source);

    Observed<std::optional<OnboardingStep>> step;
    Observed<std::optional<OutputKind>> listening;
    Observed<bool> unlisted{false};
    Observed<std::optional<Headphone>> picked;
    Observed<std::optional<Headphone>> installing;
    // The kind highlighted on the kind page by the arrow keys.
    Observed<std::optional<OutputKind>> chosen;
    bool movesOnWhenActive = false;

    std::shared_ptr<CaptureCheck> capture;
    HeadphoneSearch search;
    const OnboardingSource& source() const { return source_; }
    // The store's side: the source's while the store lives, else one that answers nothing.
    SoundSetup& sound() const;
    // The current output's profile, none before the engine reported one.
    std::optional<OutputProfile> output() const { return sound().output(); }

    // The account form the form page shows, as the page tells it: whether it sends now,
    // whether an e-mail went out.
    std::function<bool()> formSending = [] { return false; };
    std::function<bool()> formSent = [] { return false; };
    // Called when the flow ends (the application closes the window and shows the panel).
    std::function<void()> finish = [] {};

    // The stored step to resume at (none: finished, or nothing stored).
    std::optional<OnboardingStep> stored() const;
    bool started() const;
    // The engine may start at launch: the flow has ended or was left past the capture.
    bool audioAllowed() const;

    void begin();
    void getStarted();
    void next();
    // Saves the kind with the output (the store keeps it until korveld reports one),
    // remembers it and moves on.
    void pickKind(OutputKind kind);
    // "Allow notifications": asks the desktop, then moves on.
    void allowNotifications();
    void notificationsNotNow();
    void accountNotNow();
    void done();
    void confirmedFromEmail();
    void windowClosed();
    void report(AnalyticsOnboardingChoice choice);

    // The sound step.
    SoundPath soundPath() const;
    std::optional<StarterSound> playing() const;
    Task<void> pick(Headphone headphone);
    Task<void> pickHighlighted();
    void change();
    void notListed();
    void play(StarterSound sound);
    void soundDone();
    // The example notification's sentence, naming where the sound would clip.
    std::string clippingExample() const;
    // The kind that Return picks on the kind page: the highlighted one, else the
    // output's, else headphones.
    OutputKind kindToConfirm() const;

private:
    void store(std::int64_t value);
    void end();
    void finished(AnalyticsOnboardingEnd end);
    Executor& main_;
    std::shared_ptr<Defaults> defaults_;
    OnboardingSource source_;
};

}  // namespace korvel::app
