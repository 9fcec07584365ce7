// The app keeper of a korveld that lives beside its application (in a bundle, or in the
// installed layout): it reopens the application when it is not running, and stops the
// daemon once the application is gone.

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

// Where korveld lies and where the application it keeps lies, relative to the test's
// folder.
struct Layout {
    const char* what;
    fs::path daemon, application, page;
};

TEST(KorveldKeepApp, ReopensTheApplicationAndStopsWhenItIsGoneInTheBundleAndTheInstalledLayout) {
    const Layout layouts[] = {
        {"an application bundle", "korvel.app/Contents/MacOS/korveld", "korvel.app/Contents/MacOS/korvel",
         "korvel.app/Contents/Resources/remote.html"},
        {"the installed layout", "prefix/lib/korvel/bin/korveld", "prefix/bin/korvel", "prefix/lib/korvel/Resources/remote.html"},
    };
    for (const Layout& layout : layouts) {
        SCOPED_TRACE(layout.what);
        TempFolder dir;
        const fs::path daemon = dir.path() / layout.daemon, application = dir.path() / layout.application;
        for (const fs::path& file : {daemon, application, dir.path() / layout.page}) fs::create_directories(file.parent_path());
        fs::copy_file(KORVELD_PATH, daemon);
        write_file(dir.path() / layout.page, "bundled page");
        // The application notes that it was opened, then deletes itself: the next attempt
        // finds it gone.
        const fs::path opened = dir.path() / "opened";
        write_file(application, "#!/bin/sh\necho opened >> '" + opened.string() + "'\nrm -f -- \"$0\"\n");
        ::chmod(application.c_str(), 0755);

        auto bundled = DaemonProcess::start_from(
            daemon, {"--no-audio", "--port", "0", "--data", (dir.path() / "data").string(), "--keep-app"},
            {{"ZOV_KEEP_APP_TICK_MS", "50"}});
        ASSERT_TRUE(bundled->wait_listening()) << bundled->not_listening();

        // Without --adapter the phone page comes from beside the daemon, even without audio.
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
        EXPECT_NE(log.find("zov: korvel isn't running: opening it again\n"), std::string::npos) << log;
        EXPECT_NE(log.find("zov: " + application.string() + " is gone: stopping\n"), std::string::npos) << log;
        EXPECT_EQ(read_file(opened), "opened\n");
    }
}

// Started by a program named korvel from anywhere (a build's own folder, say), korveld
// keeps that program: a copy of the shell named korvel starts it and goes, is opened
// again, and once deleted the daemon stops.
TEST(KorveldKeepApp, KeepsTheKorvelProgramThatStartedIt) {
    TempFolder dir;
    const fs::path starter = dir.path() / "anywhere" / "korvel", log = dir.path() / "korveld.log";
    fs::create_directories(starter.parent_path());
    fs::copy_file("/bin/dash", starter);
    const std::string command = std::string("'") + KORVELD_PATH + "' --no-audio --port 0 --data '" +
                                (dir.path() / "data").string() + "' --keep-app --log '" + log.string() +
                                "' >/dev/null 2>&1 & sleep 1";
    auto shell = DaemonProcess::start_from(starter, {"-c", command}, {{"ZOV_KEEP_APP_TICK_MS", "50"}});
    ASSERT_TRUE(shell);
    ASSERT_TRUE(shell->wait_ended());
    const auto logged = [&](const std::string& line) { return read_file(log).value_or("").find(line) != std::string::npos; };
    ASSERT_TRUE(eventually([&] { return logged("zov: korvel isn't running: opening it again\n"); }, std::chrono::seconds(20)))
        << read_file(log).value_or("");
    fs::remove(starter);
    EXPECT_TRUE(eventually([&] { return logged("zov: " + starter.string() + " is gone: stopping\n"); }, std::chrono::seconds(20)))
        << read_file(log).value_or("");
}

// A korveld beside no application says so and keeps serving.
TEST(KorveldKeepApp, WithNoApplicationToKeepItSaysSoAndServes) {
    TempFolder dir;
    auto alone = DaemonProcess::start({"--no-audio", "--port", "0", "--data", (dir.path() / "data").string(), "--keep-app"},
                                      {{"ZOV_KEEP_APP_TICK_MS", "50"}});
    ASSERT_TRUE(alone->wait_listening()) << alone->not_listening();
    EXPECT_TRUE(eventually([&] { return alone->stderr_text().find("zov: --keep-app: no application to keep beside ") != std::string::npos; },
                           std::chrono::seconds(20)))
        << alone->stderr_text();
    EXPECT_FALSE(alone->wait_ended(std::chrono::seconds(1)));
}

}  // namespace keep_app_test
}  // namespace
}  // namespace korvel::testing
