#pragma once
// The two questions of an update that the package manager brings, asked in message
// boxes: an update was found (install, skip this version, later), and the downloaded
// update may be installed now.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "app/updates/updates.h"
#include "platform/packages/flatpak_portal.h"

namespace korvel::app {

class UpdateQuestions final : public UpdateFramework::StandardDriver {
public:
    // `version`: the offered version; `current`: this one; `ready` and `readyButton`: the
    // ready-to-install question and its button (the update installed already, for one
    // that installs while korvel runs: whether to reopen on it now).
    UpdateQuestions(std::function<std::string()> version, std::string current, AppText ready = AppText::updateDownloaded,
                    std::string readyButton = "Install and Reopen")
        : version_(std::move(version)), current_(std::move(current)), ready_(ready), readyButton_(std::move(readyButton)) {}
    void showUpdateFound(UpdateFramework::Reply reply) override;
    void showReadyToInstall(UpdateFramework::Reply reply) override;
    void showNoUpdateFound() override;
    void showCheckFailed(const std::string& why) override;

private:
    std::function<std::string()> version_;
    std::string current_;
    AppText ready_;
    std::string readyButton_;
};

// The update framework of this korvel, asking through `UpdateQuestions`: inside a Flatpak
// (its `flatpakInfo` file is there) the Flatpak portal's update monitor on the session
// bus; otherwise the system's package manager over PackageKit on the system bus, which
// updates a korvel installed as a package only.
std::function<std::unique_ptr<UpdateFramework>()> systemUpdates(
    Executor& main, const std::filesystem::path& flatpakInfo = platform::packages::kFlatpakInfo);

}  // namespace korvel::app
