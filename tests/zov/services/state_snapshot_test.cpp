// GET /state's body on a daemon object: written once for a state and shared by every
// read of it, at once or one after another, and written anew when the store or one of
// the members that change beside it (the current output here) changes.

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/temp_folder.h"
#include "zov/http/reply_slots.h"
#include "zov/services/daemon.h"
#include "zov/services/state_snapshot.h"

namespace zov {
namespace {
namespace state_snapshot_test {

namespace json = korvel::json;

class StateBody : public ::testing::Test {
protected:
    StateBody() : daemon(DaemonConfig{0, folder.path(), std::nullopt, std::nullopt}) {
        *daemon.store.lock() = Store::fresh();
    }

    // One GET /state's body.
    std::string read() {
        clear_reply_slots();
        (void)state_reply(daemon);
        std::optional<std::string> text = take_reply_text();
        clear_reply_slots();
        return text.value_or("(no body)");
    }
    std::uint64_t written() const { return daemon.state_text->bodies_written.load(); }

    testing::TempFolder folder;
    Daemon daemon;
};

TEST_F(StateBody, ReadsOfOneStateShareOneWritingAndEachChangeWritesANewOne) {
    const std::string first = read();
    const std::uint64_t after_first = written();
    const std::uint64_t statuses = daemon.state_text->statuses_written.load();
    EXPECT_EQ(read(), first);
    EXPECT_EQ(read(), first);
    EXPECT_EQ(written(), after_first) << "a read of the same state wrote the body again";
    EXPECT_EQ(daemon.state_text->statuses_written.load(), statuses) << "the same status was written again";
    EXPECT_EQ(json::parse(first)["enabled"], true);

    // A change of the store: a new revision, a new body.
    daemon.update(Change{[](Store& next) -> Routed {
                             next.enabled = false;
                             return next.state();
                         },
                         false, nullptr});
    const std::string off = read();
    EXPECT_NE(off, first);
    EXPECT_EQ(json::parse(off)["enabled"], false);
    EXPECT_EQ(written(), after_first + 1);
    EXPECT_EQ(read(), off);
    EXPECT_EQ(written(), after_first + 1);

    // A change beside the store, at the same revision: the output now playing.
    *daemon.engine.current_output.lock() = "speakers";
    const std::string playing = read();
    EXPECT_NE(playing, off);
    EXPECT_EQ(json::parse(playing)["revision"], json::parse(off)["revision"]);
    EXPECT_FALSE(json::parse(playing)["output"].is_null()) << playing;
    EXPECT_EQ(read(), playing);
    EXPECT_EQ(written(), after_first + 2);
    EXPECT_EQ(daemon.state_text->statuses_written.load(), statuses) << "the status did not change";

    // The body is the state as the daemon gives it, members sorted and written compact.
    json::Value expected = daemon.state(*daemon.store.lock());
    json::Value got = json::parse(playing);
    for (const auto& [key, value] : expected.items()) EXPECT_EQ(got[key], value) << key;
}

TEST_F(StateBody, ReadersAtOnceGetTheSameBodyWrittenOnce) {
    const std::uint64_t before = written();
    constexpr int kReaders = 8;
    std::vector<std::set<std::string>> seen(kReaders);
    std::vector<std::thread> readers;
    for (int r = 0; r < kReaders; ++r)
        readers.emplace_back([&, r] {
            for (int i = 0; i < 50; ++i) seen[r].insert(read());
        });
    for (std::thread& t : readers) t.join();
    std::set<std::string> all;
    for (const auto& bodies : seen) all.insert(bodies.begin(), bodies.end());
    EXPECT_EQ(all.size(), 1u);
    EXPECT_EQ(written(), before + 1);
}

}  // namespace state_snapshot_test
}  // namespace
}  // namespace zov
