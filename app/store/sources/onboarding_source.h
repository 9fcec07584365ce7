#pragma once
// What the first-run flow reads of the application and the commands it sends.
//
// `SoundSetup`: the store's side, answered by the store's onboarding domain: the current
// output and its kind, the headphone search and install, choosing a preset, the preset
// list, what plays, the count of the user's own choices, the starting tip, and the capture
// check's readings (the live level stream, whether the engine's tap failed).
//
// `OnboardingSource`: that view, held with the store's life, and what the application
// itself gives the flow: the engine's start and the test sound, the notifications service,
// the usage reports, the account, how a page of korvel's web site opens and whether the
// application is in front. Main thread only.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/runtime/task.h"
#include "app/store/notifications.h"
#include "app/store/onboarding/capture_check.h"
#include "app/store/tip_windows.h"
#include "app/store/sources/account_source.h"
#include "app/store/sources/held_view.h"
#include "app/usage/analytics.h"
#include "app/wire/headphone.h"
#include "app/wire/output_profile.h"
#include "app/wire/preset.h"

namespace korvel::app {

class SoundSetup {
public:
    // The current output's profile; none before the engine reported one.
    virtual std::optional<OutputProfile> output() = 0;
    // Saves the kind for the current output. A kind given before the engine reported its
    // output is kept, the newest one, and saved on the first output reported.
    virtual void setKind(OutputKind kind) = 0;
    virtual Task<std::vector<Headphone>> search(std::string query) = 0;
    // True when a correction preset came back; throws when the import failed.
    virtual Task<bool> install(Headphone headphone) = 0;
    // Leaves the edit in progress, then chooses the listed preset of that id (an id not
    // listed does nothing).
    virtual void select(std::string id) = 0;
    virtual std::vector<Preset> presets() = 0;
    // The preset that plays now (the draft), none when none does.
    virtual std::optional<Preset> selected() = 0;
    // The count of the user's own preset choices.
    virtual std::int64_t chosen() = 0;
    // The tip offered on the onboarding's pages, if any, and the report that a page drew it
    // (true) or stopped drawing it (false).
    virtual std::optional<ShownTip> startingPoint() = 0;
    virtual void drawn(const ShownTip& tip, bool on) = 0;
    // The capture check's readings: the output's live level stream, and whether the
    // engine reports its tap failing.
    virtual CaptureCheck::LevelStream levels() = 0;
    virtual bool tapFailed() = 0;

protected:
    ~SoundSetup() = default;
};

struct OnboardingSource {
    // The store's side; with none (or once the store is gone) every read is empty and every
    // command does nothing.
    HeldView<SoundSetup> sound;
    // The capture check's engine start and test sound; its readings come from `sound`
    // when there is one.
    CaptureCheck::Hooks capture;
    std::shared_ptr<Notifications> notifications = std::make_shared<Notifications>();
    std::shared_ptr<const Analytics> analytics = std::make_shared<Analytics>();
    // The account the form page signs up or in with, and how a page of korvel's web site
    // ("/terms", "/privacy") opens in the browser.
    HeldView<AccountView> account;
    std::function<void(std::string path)> openSite;
    // Whether the application is in front.
    std::function<bool()> appIsActive = [] { return true; };
};

}  // namespace korvel::app
