// The user's defaults, in memory and in the application's settings file: a removed key is
// gone, not kept as a null, and the file no longer holds it.
#include <fstream>
#include <sstream>

#include <QSettings>

#include <gtest/gtest.h>

#include "app/support/defaults.h"
#include "tests/support/temp_folder.h"

namespace korvel::app {
namespace {
namespace defaults_test {

TEST(Defaults, ARemovedKeyIsGoneFromMemoryAndFromTheSettingsFile) {
    korvel::testing::TempFolder dir;
    // The settings file in the test's own folder, never the user's.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, QString::fromStdString(dir.path().string()));
    const std::filesystem::path file = dir.path() / "korvel" / "korvel.conf";
    auto inFile = [&] {
        std::ifstream in(file);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    };
    MemoryDefaults memory;
    const std::shared_ptr<Defaults> kept = settingsDefaults();
    for (Defaults* defaults : {static_cast<Defaults*>(&memory), kept.get()}) {
        defaults->set("clippingNotifiedAt", 1.7e9);
        defaults->set("kept", true);
        ASSERT_TRUE(defaults->value("clippingNotifiedAt"));
        defaults->remove("clippingNotifiedAt");
        EXPECT_EQ(defaults->value("clippingNotifiedAt"), std::nullopt);
        EXPECT_EQ(defaults->boolean("kept"), true);
        defaults->remove("never set");  // nothing to take away: nothing changes
        EXPECT_EQ(defaults->boolean("kept"), true);
    }
    const std::string text = inFile();
    EXPECT_NE(text.find("kept"), std::string::npos) << text;
    EXPECT_EQ(text.find("clippingNotifiedAt"), std::string::npos) << text;
}

}  // namespace defaults_test
}  // namespace
}  // namespace korvel::app
