// The app keeper of a korveld that lives in an application bundle: it reopens the
// application when it is not running, and stops the daemon once the application is gone.

#include <sys/stat.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "tests/zov/korveld/daemon_process.h"
#include "tests/zov/korveld/http_client.h"

namespace korvel::testing {
namespace {
namespace keep_app_test {

namespace fs = std::filesystem;

TEST(KorveldKeepApp, ReopensTheApplicationAndStopsWhenItIsGone) {
    TempFolder dir;
    const fs::path bundle = dir.path() / "korvel.app";
    const fs::path macos = bundle / "Contents" / "MacOS";
    fs::create_directories(bundle / "Contents" / "Resources");
    fs::create_directories(macos);
    fs::copy_file(KORVELD_PATH, macos / "korveld");
    write_file(bundle / "Contents" / "Resources" / "remote.html", "bundled page");
    // The application notes that it was opened, then deletes itself: the next attempt
    // finds it gone.
    const fs::path opened = dir.path() / "opened";
    write_file(macos / "korvel", "#!/bin/sh\necho opened >> '" + opened.string() + "'\nrm -f -- \"$0\"\n");
    ::chmod((macos / "korvel").c_str(), 0755);

    auto bundled = DaemonProcess::start_from(
        macos / "korveld", {"--no-audio", "--port", "0", "--data", (dir.path() / "data").string(), "--keep-app"},
        {{"ZOV_KEEP_APP_TICK_MS", "50"}});
    ASSERT_TRUE(bundled->wait_listening());

    // Without --adapter the phone page comes from the bundle, even without audio.
    HttpConnection connection(bundled->port());
    auto page = connection.exchange("GET", "/");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_EQ(page->body, "bundled page");

    ASSERT_TRUE(eventually([&] { return fs::exists(opened); }, std::chrono::seconds(20)));
    auto ended = bundled->wait_ended(std::chrono::seconds(20));
    ASSERT_TRUE(ended) << bundled->stderr_text();
    EXPECT_TRUE(ended->exited);
    EXPECT_EQ(ended->status, 0);
    const std::string log = bundled->stderr_text();
    EXPECT_NE(log.find("zov: korvel.app isn't running: opening it again\n"), std::string::npos) << log;
    EXPECT_NE(log.find("zov: " + bundle.string() + " is gone: stopping\n"), std::string::npos) << log;
    EXPECT_EQ(read_file(opened), "opened\n");
}

}  // namespace keep_app_test
}  // namespace
}  // namespace korvel::testing
