#include "app/desktop/one_copy_name.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace korvel::app {

namespace {

// A folder only this user may enter: the runtime folder's own rule, checked rather than
// trusted, since the variable comes from whoever started the program.
bool ownFolder(const std::string& path) {
    struct stat status{};
    if (path.empty() || path.front() != '/' || ::lstat(path.c_str(), &status) != 0) return false;
    return S_ISDIR(status.st_mode) && status.st_uid == ::getuid() && (status.st_mode & 077) == 0;
}

}  // namespace

EnvironmentRead processEnvironment() {
    return [](const char* name) -> std::optional<std::string> {
        if (const char* value = std::getenv(name)) return std::string(value);
        return std::nullopt;
    };
}

QString oneCopyName(const std::string& port, const EnvironmentRead& environment) {
    const QString temporary = QString("korvel-%1-%2").arg(::getuid()).arg(QString::fromStdString(port));
    auto runtime = environment("XDG_RUNTIME_DIR");
    if (!runtime || !ownFolder(*runtime)) return temporary;
    std::string folder = *runtime;
    // A Flatpak's runtime folder is its own sandbox's; the app's folder under it is the one
    // every copy sees, the copy an update opens too.
    if (auto app = environment("FLATPAK_ID");
        app && !app->empty() && app->find('/') == std::string::npos && *app != "." && *app != "..") {
        folder += "/app/" + *app;
        if (!ownFolder(folder)) return temporary;
    }
    return QString::fromStdString(folder + "/korvel-" + port);
}

}  // namespace korvel::app
