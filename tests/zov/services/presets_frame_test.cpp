// The "presets" frame of a write: every stream open when its frames go out is sent the
// list in its place, after "state"; with no stream open, the list is not written at all.

#include <gtest/gtest.h>

#include <optional>

#include "tests/support/temp_folder.h"
#include "tests/zov/services/unsaved_store.h"
#include "zov/services/store_service.h"

namespace zov {
namespace {
namespace presets_frame_test {

using namespace std::chrono_literals;

// The name of a frame's event ("event: NAME\n...").
std::string event_of(const std::string& frame) {
    const std::size_t end = frame.find('\n');
    return frame.rfind("event: ", 0) == 0 ? frame.substr(7, end - 7) : frame;
}

// A store service of 20 presets of the user's over a store file that is never written
// (a refused one), whose followers plan nothing; `opened` may open a stream in the
// moment between a write's commit and its frames.
class PresetsFrame : public ::testing::Test {
protected:
    PresetsFrame() : service(folder / "zov.json", hub) {
        testing::write_refused_store(folder / "zov.json");
        *service.lock() = testing::with_copies(20);
        service.follow(StoreService::Followers{
            .current_output = [] { return std::optional<std::string>("speakers"); },
            .preview_dropped = [] {},
            .snapshot = [](const Store& committed) { return committed.state(); },
            .plan = [](Store&, const std::function<void()>& release) { release(); },
            .handed =
                [this](json::Value&) {
                    if (open_when_handed && !late) late.emplace(hub.subscribe());
                },
            .plugin_loaded = [](std::string_view) { return false; },
        });
    }

    void rename(std::size_t at, const std::string& name) {
        const Routed outcome = service.update(Change{[at, name](Store& next) -> Routed {
                                                         next.presets.edit()[at].name = name;
                                                         return next.state();
                                                     },
                                                     true, nullptr});
        ASSERT_FALSE(refused(outcome));
    }

    // The frames waiting for `stream`, in order.
    static std::vector<std::string> frames(Subscription& stream) {
        std::vector<std::string> out;
        for (;;) {
            Subscription::Next next = stream.next(0ms);
            if (next.kind != Subscription::Next::Kind::Frame) return out;
            out.push_back(next.text());
        }
    }

    testing::TempFolder folder;
    Hub hub;
    StoreService service;
    bool open_when_handed = false;
    std::optional<Subscription> late;  // opened between a commit and its frames
};

TEST_F(PresetsFrame, EveryStreamOpenWhenTheFramesGoOutGetsTheListAndNoneIsWrittenForNoStream) {
    {
        // Every preset's text written once, as a stream opened at the start has them.
        Subscription first = hub.subscribe();
        rename(1, "First");
        ASSERT_EQ(frames(first).size(), 2u);
    }
    struct Case {
        const char* name;
        bool open_before;
        bool open_when_handed;
    };
    const Case cases[] = {
        {"a stream open before the write", true, false},
        {"a stream opened after the commit, before the frames", false, true},
        {"no stream", false, false},
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<Subscription> before;
        if (c.open_before) before.emplace(hub.subscribe());
        open_when_handed = c.open_when_handed;
        late.reset();
        const std::uint64_t written = PresetTexts::WRITTEN.load();
        const std::string name = "Renamed " + std::to_string(++round);
        rename(2, name);
        Subscription* stream = before ? &*before : late ? &*late : nullptr;
        // The one preset renamed, and only for a stream.
        EXPECT_EQ(PresetTexts::WRITTEN.load() - written, stream ? 1u : 0u);
        if (!stream) continue;
        const std::vector<std::string> got = frames(*stream);
        ASSERT_EQ(got.size(), 2u);
        EXPECT_EQ(event_of(got[0]), "state");
        EXPECT_EQ(event_of(got[1]), "presets");
        const Store committed = *service.lock();
        const std::string list = committed.list_event_frame().text();
        EXPECT_NE(got[1].find(list), std::string::npos) << "the list sent is not the committed store's";
        EXPECT_NE(list.find(name), std::string::npos);
    }
    // After a write no stream was sent, a stream opened later is sent the whole list
    // right, that write's change in it.
    Subscription after = hub.subscribe();
    open_when_handed = false;
    rename(3, "Last");
    const std::vector<std::string> got = frames(after);
    ASSERT_EQ(got.size(), 2u);
    const std::string list = service.lock()->list_event_frame().text();
    EXPECT_NE(got[1].find(list), std::string::npos);
    for (const char* name : {"Renamed 3", "Last"}) EXPECT_NE(list.find(name), std::string::npos) << name;
}

}  // namespace presets_frame_test
}  // namespace
}  // namespace zov
