// The real korveld's first save after a start, on a store of a thousand presets: it
// appends what changed to the journal beside "zov.json" rather than write the file
// whole, and a start after a kill loads it.

#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "base/json.h"
#include "tests/zov/korveld/daemon_process.h"
#include "tests/zov/korveld/http_client.h"
#include "tests/zov/korveld/many_presets.h"

namespace korvel::testing {
namespace {
namespace first_save_test {

namespace fs = std::filesystem;

constexpr int kPresets = 1000;

ino_t inode_of(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

std::string selected_on(std::uint16_t port) {
    HttpConnection connection(port);
    auto state = connection.exchange("GET", "/state");
    if (!state || state->status != 200) return {};
    return json::parse(state->body).value("selected", std::string());
}

TEST(KorveldFirstSave, TheFirstSaveAfterAStartAppendsWhatChangedAndTheNextStartLoadsIt) {
    TempFolder dir;
    const fs::path data = dir.path() / "data";
    fs::create_directories(data);
    const fs::path file = data / "zov.json";
    const fs::path journal = data / "zov.json.journal";
    write_file(file, json::write(many_presets_store(kPresets, 1.5, false)));
    for (const std::string& chosen : {many_id(3), many_id(7)}) {
        SCOPED_TRACE(chosen);
        fs::remove(data / "zov.starts");
        auto daemon = DaemonProcess::start_listening(data);
        ASSERT_TRUE(daemon);
        const ino_t before = inode_of(file);
        const std::uintmax_t size = fs::file_size(file);
        HttpConnection connection(daemon->port());
        auto chose = connection.exchange("POST", "/presets/select", {{"Content-Type", "application/json"}},
                                         json::write(json::Value{{"id", chosen}}));
        // Killed at once, before the saves could rest long enough for a fold.
        ::kill(daemon->pid(), SIGKILL);
        ASSERT_TRUE(chose && chose->status == 200);
        ASSERT_TRUE(daemon->wait_ended());
        EXPECT_EQ(inode_of(file), before) << "the first save wrote the file whole";
        EXPECT_EQ(fs::file_size(file), size);
        ASSERT_TRUE(fs::exists(journal));
        EXPECT_LT(fs::file_size(journal), size / 100);

        fs::remove(data / "zov.starts");
        auto again = DaemonProcess::start_listening(data);
        ASSERT_TRUE(again);
        EXPECT_EQ(selected_on(again->port()), chosen);
        EXPECT_TRUE(again->stop());
    }
}

}  // namespace first_save_test
}  // namespace
}  // namespace korvel::testing
