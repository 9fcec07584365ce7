// korveld started with an output present: the plugins are told of it and their answer is
// one store write, whose events go out in order. When that write changes nothing, the
// store's file and its backup stay as they stand; when it changes the store, the file is
// saved whole and keeps what it replaced as the backup.
#include <sys/stat.h>

#include "tests/platform/pipewire/korveld_pipewire_fixture.h"
#include "tests/zov/korveld/event_reader.h"

namespace korvel::testing {
namespace {

// The inode, size and time of last change of what stands at `path`.
std::string written_at(const std::filesystem::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return "nothing";
    return std::to_string(st.st_ino) + " " + std::to_string(st.st_size) + " " + std::to_string(st.st_mtim.tv_sec) + "." +
           std::to_string(st.st_mtim.tv_nsec);
}

class StartWithAnOutput : public KorveldOnPipeWire {
protected:
    bool hold_session_manager(bool held) {
        return pw.run(std::string("kill -") + (held ? "STOP" : "CONT") + " \"$(cat '" +
                      (pw.folder() / "wireplumber.pid").string() + "')\" && echo sent") == "sent\n";
    }
    std::string file_bytes(const char* name) { return read_file(data_ / name).value_or(""); }
    // Starts korveld again on the data folder as it stands.
    void restart() {
        ASSERT_TRUE(daemon_->stop());
        daemon_ = DaemonProcess::start({"--port", "0", "--data", data_.string()}, {{"KORVEL_AUDIO", "pipewire"}});
        ASSERT_TRUE(daemon_ && daemon_->wait_listening()) << (daemon_ ? daemon_->not_listening() : "");
        http_ = std::make_unique<HttpConnection>(daemon_->port());
    }
};

TEST_F(StartWithAnOutput, AWriteThatChangesNothingLeavesTheFileAsItStandsAndPublishesItsEventsInOrder) {
    // The first start: the per-device presets remember the output's selection, a change
    // saved whole in korvel's layout, with the file it replaced (the one-line text this
    // fixture wrote) as the backup.
    start("bell");
    ASSERT_TRUE(comes_true([&] { return file_bytes("zov.json").find("\"per-device\"") != std::string::npos; }))
        << file_bytes("zov.json");
    const std::string replaced = file_bytes("zov.json.bak");
    EXPECT_EQ(replaced.find('\n'), std::string::npos) << replaced;
    EXPECT_EQ(replaced.find("\"per-device\""), std::string::npos) << replaced;
    EXPECT_EQ(json::parse(file_bytes("zov.json"))["selected"], "bell");
    // The next start writes the same text over it: the backup then holds the content
    // it replaced, which is that text too.
    const std::string text = file_bytes("zov.json");
    restart();
    ASSERT_TRUE(comes_true([&] { return file_bytes("zov.json.bak") == text; })) << daemon_->stderr_text();
    ASSERT_TRUE(runs_on(kSpeakers));
    EXPECT_TRUE(file_bytes("zov.json") == text);

    // From then on a start changes no byte of either, and writes neither. Started with
    // the session manager held, korveld knows no output until it goes on: the events
    // of the write for it are all seen.
    const std::string file_at = written_at(data_ / "zov.json");
    const std::string backup_at = written_at(data_ / "zov.json.bak");
    ASSERT_TRUE(hold_session_manager(true));
    restart();
    EventReader events(daemon_->port());
    ASSERT_TRUE(events.wait_for("event: volume\n"));
    ASSERT_TRUE(hold_session_manager(false));
    ASSERT_TRUE(runs_on(kSpeakers)) << daemon_->stderr_text();
    ASSERT_TRUE(events.wait_for("event: presets\n")) << events.received();
    const std::vector<std::uint64_t> presets = events.ids_of("presets");
    const std::vector<std::uint64_t> states = events.state_ids();
    ASSERT_FALSE(presets.empty());
    ASSERT_NE(std::find(states.begin(), states.end(), presets.front()), states.end()) << events.received();
    const std::string& seen = events.received();
    const std::string id = "\nid: " + std::to_string(presets.front()) + "\n";
    EXPECT_LT(seen.find("event: state" + id), seen.find("event: presets" + id)) << seen;
    EXPECT_EQ(seen.find("event: sync" + id), std::string::npos) << "nothing synced changed: " << seen;
    EXPECT_TRUE(file_bytes("zov.json") == text);
    EXPECT_TRUE(file_bytes("zov.json.bak") == text);
    EXPECT_EQ(written_at(data_ / "zov.json"), file_at);
    EXPECT_EQ(written_at(data_ / "zov.json.bak"), backup_at);
    EXPECT_FALSE(std::filesystem::exists(data_ / "zov.json.tmp"));
}

}  // namespace
}  // namespace korvel::testing
