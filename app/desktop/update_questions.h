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
    // `version`: the offered version; `current`: this one.
    UpdateQuestions(std::function<std::string()> version, std::string current)
        : version_(std::move(version)), current_(std::move(current)) {}
    void showUpdateFound(UpdateFramework::Reply reply) override;
    void showReadyToInstall(UpdateFramework::Reply reply) override;

private:
    std::function<std::string()> version_;
    std::string current_;
};

// The update framework of this korvel, asking through `UpdateQuestions`: inside a Flatpak
// (its `flatpakInfo` file is there) the Flatpak portal's update monitor on the session
// bus; otherwise the system's package manager over PackageKit on the system bus, which
// updates a korvel installed as a package only.
std::function<std::unique_ptr<UpdateFramework>()> systemUpdates(
    Executor& main, const std::filesystem::path& flatpakInfo = platform::packages::kFlatpakInfo);

}  // namespace korvel::app
