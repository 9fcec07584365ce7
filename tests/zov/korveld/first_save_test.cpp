// The real korveld's first save after a start, on a store of a thousand presets: it
// appends what changed to the journal beside "zov.json" rather than write the file
// whole, and a start after a kill loads it; after a start that resolved one preset's
// automatic preamp again, it writes that change and the fold the file as before.

#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "base/json.h"
#include "tests/zov/korveld/daemon_process.h"
#include "tests/zov/korveld/http_client.h"
#include "tests/zov/korveld/many_presets.h"
#include "zov/store/preamp_hash.h"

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

// What korveld has handed to write calls so far (/proc/PID/io "wchar").
std::uint64_t handed_to_writes(pid_t pid) {
    std::ifstream io("/proc/" + std::to_string(pid) + "/io");
    std::string key;
    std::uint64_t value = 0;
    while (io >> key >> value)
        if (key == "wchar:") return value;
    return 0;
}

// Its threads' run time so far, in ms (the kernel's per-thread figures, summed).
double run_ms(pid_t pid) {
    double total = 0.0;
    std::error_code error;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
        std::ifstream stat(task.path() / "schedstat");
        double ns = 0.0;
        if (stat >> ns) total += ns;
    }
    return total / 1e6;
}

// The file's presets; null while it does not read.
json::Value presets_in(const fs::path& file) {
    const auto text = read_file(file);
    if (!text) return nullptr;
    try {
        return json::parse(*text).at("presets");
    } catch (const json::Error&) {
        return nullptr;
    }
}

// User preset `n`'s global gain as GET /presets lists it; none when it does not answer.
std::optional<double> listed_global(std::uint16_t port, int n) {
    HttpConnection connection(port);
    auto listed = connection.exchange("GET", "/presets");
    if (!listed || listed->status != 200) return std::nullopt;
    for (const json::Value& preset : json::parse(listed->body))
        if (preset.at("id") == many_id(n)) return preset.at("global").get<double>();
    return std::nullopt;
}

TEST(KorveldFirstSave, AfterAStartThatResolvedOnePreampTheNextSaveWritesThatChangeAndTheFoldTheFileAsBefore) {
    TempFolder dir;
    const fs::path data = dir.path() / "data";
    fs::create_directories(data);
    const fs::path file = data / "zov.json";
    // Automatic preamps without their hashes: the first start resolves every one, and the
    // fold after a save writes them with their hashes.
    write_file(file, json::write(many_presets_store(kPresets, 1.5, true)));
    {
        auto first = DaemonProcess::start_listening(data);
        ASSERT_TRUE(first);
        ASSERT_TRUE(eventually([&] { return listed_global(first->port(), kPresets - 1).value_or(-6.0) != -6.0; }));
        HttpConnection connection(first->port());
        auto chose = connection.exchange("POST", "/presets/select", {{"Content-Type", "application/json"}},
                                         json::write(json::Value{{"id", many_id(3)}}));
        ASSERT_TRUE(chose && chose->status == 200);
        ASSERT_TRUE(eventually([&] {
            const json::Value presets = presets_in(file);
            if (!presets.is_array() || presets.size() != static_cast<std::size_t>(kPresets)) return false;
            for (const json::Value& preset : presets)
                if (!preset.contains(std::string(zov::kPreampHashKey))) return false;
            return true;
        }));
        ASSERT_TRUE(first->stop());
    }
    const json::Value resolved = presets_in(file);
    // One preset's preamp edited while no daemon ran: its hash no longer fits, and the
    // next start resolves it back.
    constexpr int kEdited = 5;
    json::Value edited = json::parse(*read_file(file));
    const double stored_global = edited["presets"][kEdited]["global"].get<double>();
    edited["presets"][kEdited]["global"] = -20.25;
    write_file(file, json::write(edited));
    fs::remove(data / "zov.starts");

    auto daemon = DaemonProcess::start_listening(data);
    ASSERT_TRUE(daemon);
    ASSERT_TRUE(eventually([&] { return listed_global(daemon->port(), kEdited) == stored_global; }))
        << "the edited preset was not resolved";
    const std::string as_edited = *read_file(file);
    const ino_t inode = inode_of(file);

    HttpConnection connection(daemon->port());
    const std::uint64_t handed_before = handed_to_writes(daemon->pid());
    const double ms_before = run_ms(daemon->pid());
    auto chose = connection.exchange("POST", "/presets/select", {{"Content-Type", "application/json"}},
                                     json::write(json::Value{{"id", many_id(7)}}));
    // Held still before the saves could rest long enough for a fold.
    daemon->signal(SIGSTOP);
    const std::uint64_t handed = handed_to_writes(daemon->pid()) - handed_before;
    const double ms = run_ms(daemon->pid()) - ms_before;
    ASSERT_TRUE(chose && chose->status == 200);
    std::printf("the save after the start: %llu bytes handed to write calls, %.1f ms of korveld's processor time\n",
                static_cast<unsigned long long>(handed), ms);
    EXPECT_LT(handed, as_edited.size() / 100) << "the save wrote more than what changed";
    EXPECT_EQ(inode_of(file), inode);
    EXPECT_EQ(*read_file(file), as_edited);
    daemon->signal(SIGCONT);

    // The fold writes the file whole: every preset as the start before wrote it, the
    // edited one resolved back with its hash.
    ASSERT_TRUE(eventually([&] { return inode_of(file) != inode && presets_in(file).is_array(); }));
    EXPECT_TRUE(presets_in(file) == resolved);
    EXPECT_TRUE(daemon->stop());
}

}  // namespace first_save_test
}  // namespace
}  // namespace korvel::testing
