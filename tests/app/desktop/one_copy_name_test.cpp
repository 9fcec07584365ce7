// Where the one-copy socket lives: in the user's own runtime folder when there is one that
// only the user may enter, else Qt's name in the temporary folder.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>

#include "app/desktop/one_copy_name.h"

namespace korvel::app {
namespace {
namespace one_copy_name_test {

namespace fs = std::filesystem;

struct Folder {
    fs::path path;
    Folder() {
        // mkdtemp writes the unique suffix over the six X's in place, so the pattern has to be a
        // mutable string of its own.
        std::string pattern = (fs::temp_directory_path() / "korvel-runtime-XXXXXX").string();
        path = ::mkdtemp(pattern.data());
    }
    ~Folder() {
        // With an error_code, remove_all reports a failure here instead of throwing out of a
        // destructor, which would end the test program.
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
};

// A name absent from the map reads as nullopt, like an unset variable, so the cases never depend
// on the real environment.
EnvironmentRead from(std::map<std::string, std::string> values) {
    return [values = std::move(values)](const char* name) -> std::optional<std::string> {
        auto found = values.find(name);
        if (found == values.end()) return std::nullopt;
        return found->second;
    };
}

TEST(OneCopyName, LivesInTheUsersOwnRuntimeFolderAndNowhereAnotherAccountCouldTakeIt) {
    Folder runtime;  // made 0700, as a login's runtime folder is
    const std::string own = runtime.path.string();
    // The fallback carries the user id, since accounts share the temporary folder: uid 1000 gives
    // "korvel-1000-7531".
    const QString temporary = QString("korvel-%1-7531").arg(::getuid());
    // The umask shapes the mode of a new folder, so chmod then sets exactly 0755.
    fs::create_directories(runtime.path / "open");
    ::chmod((runtime.path / "open").c_str(), 0755);
    // Only the innermost folder is set to 0700; "app" keeps its default mode, and the Flatpak case
    // still expects the path to be accepted.
    fs::create_directories(runtime.path / "app" / "org.example.korvel");
    ::chmod((runtime.path / "app" / "org.example.korvel").c_str(), 0700);
    // The target is the 0700 folder itself, so a check that followed the link would accept it and
    // fail that case.
    fs::create_symlink(runtime.path, runtime.path / "link");

    struct Case {
        const char* what;
        std::map<std::string, std::string> environment;
        QString name;
    } cases[] = {
        {"its own folder", {{"XDG_RUNTIME_DIR", own}}, QString::fromStdString(own + "/korvel-7531")},
        {"no runtime folder", {}, temporary},
        {"a folder others may enter", {{"XDG_RUNTIME_DIR", own + "/open"}}, temporary},
        {"a folder that is not there", {{"XDG_RUNTIME_DIR", own + "/gone"}}, temporary},
        {"a relative path", {{"XDG_RUNTIME_DIR", "relative"}}, temporary},
        {"a link, not a folder", {{"XDG_RUNTIME_DIR", own + "/link"}}, temporary},
        {"inside a Flatpak: the app's shared folder",
         {{"XDG_RUNTIME_DIR", own}, {"FLATPAK_ID", "org.example.korvel"}},
         QString::fromStdString(own + "/app/org.example.korvel/korvel-7531")},
        {"inside a Flatpak without the app's folder",
         {{"XDG_RUNTIME_DIR", own}, {"FLATPAK_ID", "org.example.other"}},
         temporary},
        {"an app id that climbs out", {{"XDG_RUNTIME_DIR", own}, {"FLATPAK_ID", ".."}},
         QString::fromStdString(own + "/korvel-7531")},
    };
    // EXPECT_EQ lets the remaining cases run after a mismatch, and `what` names the one that
    // failed.
    for (const auto& c : cases) EXPECT_EQ(oneCopyName("7531", from(c.environment)), c.name) << c.what;
}

}  // namespace one_copy_name_test
}  // namespace
}  // namespace korvel::app
