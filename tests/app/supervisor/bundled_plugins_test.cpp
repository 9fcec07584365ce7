// Where the application finds the plugin libraries that come with korvel, on real
// folders laid out as a packaged install and as the build tree.

#include <filesystem>

#include <gtest/gtest.h>

#include "app/supervisor/bundled_plugins.h"
#include "tests/support/temp_folder.h"

namespace korvel::app {
namespace {
namespace bundled_plugins_test {

namespace fs = std::filesystem;

TEST(BundledPlugins, APackagedInstallBeforeTheBuildTreeAndNothingWithoutTheirList) {
    zov::testing::TempFolder dir;
    const fs::path packaged = dir.path() / "lib" / "korvel" / "plugins", built = dir.path() / "plugins" / "bundled";
    fs::create_directories(packaged);
    fs::create_directories(built);
    fs::create_directories(dir.path() / "bin");
    EXPECT_EQ(bundledPlugins(dir.path() / "bin"), std::nullopt) << "folders without a list";
    zov::testing::write_bytes(built / "bundled.json", "[]");
    EXPECT_EQ(bundledPlugins(dir.path() / "app"), built);
    zov::testing::write_bytes(packaged / "bundled.json", "[]");
    EXPECT_EQ(bundledPlugins(dir.path() / "bin"), packaged);
}

}  // namespace bundled_plugins_test
}  // namespace
}  // namespace korvel::app
