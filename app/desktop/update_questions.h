#pragma once
// The two questions of an update that the package manager brings, asked in message
// boxes: an update was found (install, skip this version, later), and the downloaded
// update may be installed now.

#include <functional>
#include <memory>
#include <string>

#include "app/updates/updates.h"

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

// The update framework of a korvel installed as a package: the system's package manager
// over PackageKit on the system bus, asking through `UpdateQuestions`.
std::function<std::unique_ptr<UpdateFramework>()> packageUpdates(Executor& main);

}  // namespace korvel::app
