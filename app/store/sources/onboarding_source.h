#pragma once
// `OnboardingSource`: what the first-run flow reads of the application and the commands
// it sends: the current output, the sound operations of the sound step (the output's
// kind, the headphone search and install, choosing a preset, the preset list, what plays,
// the count of the user's own choices, the starting tip), the capture check's engine start, level stream
// and tap failure, the notifications service, the account and the usage reports. Made by the
// application over the store; none of it holds the store. Main thread only.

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
#include "app/usage/analytics.h"
#include "app/wire/headphone.h"
#include "app/wire/output_profile.h"
#include "app/wire/preset.h"

namespace korvel::app {

struct OnboardingSource {
    std::function<std::optional<OutputProfile>()> output = [] { return std::optional<OutputProfile>(); };
    // Sound.
    std::function<void(OutputKind)> setKind = [](OutputKind) {};
    std::function<Task<std::vector<Headphone>>(std::string)> search;
    // True when a correction preset came back; throws when the import failed.
    std::function<Task<bool>(Headphone)> install;
    // Leaves the edit in progress, then chooses the listed preset of that id.
    std::function<void(std::string)> select = [](std::string) {};
    std::function<std::vector<Preset>()> presets = [] { return std::vector<Preset>(); };
    std::function<std::optional<Preset>()> selected = [] { return std::optional<Preset>(); };
    std::function<std::int64_t()> chosen = [] { return std::int64_t(0); };
    // The tip offered on the onboarding's pages, if any, and the report that a page drew it
    // (true) or stopped drawing it (false).
    std::function<std::optional<ShownTip>()> startingPoint = [] { return std::optional<ShownTip>(); };
    std::function<void(const ShownTip&, bool)> drawn = [](const ShownTip&, bool) {};
    // The capture check's engine start, levels and tap failure, and the test sound.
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
