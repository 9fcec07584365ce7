// When a write's chain is planned: from the next store before its file is written (so
// the chain does not wait for the disk), planned again from the committed store when
// the save fails, and after the commit for a change of the gain settings (the design,
// an output's record).

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/temp_folder.h"
#include "zov/services/store_service.h"

namespace zov {
namespace {
namespace write_plan_test {

// What a plan was given: the selection of the store it planned, and the selection the
// state file held at that moment (none without a file).
struct Planned {
    std::string selected;
    std::optional<std::string> in_file;
    friend bool operator==(const Planned&, const Planned&) = default;
};

void PrintTo(const Planned& p, std::ostream* out) {
    *out << "{" << p.selected << ", file " << (p.in_file ? *p.in_file : "none") << "}";
}

class WritePlan : public ::testing::Test {
protected:
    std::optional<std::string> in_file(const std::filesystem::path& file) const {
        std::ifstream in(file);
        if (!in) return std::nullopt;
        std::stringstream text;
        text << in.rdbuf();
        return json::parse(text.str()).at("selected").get<std::string>();
    }

    void follow(StoreService& service) {
        *service.lock() = Store::fresh();
        service.follow(StoreService::Followers{
            .current_output = [] { return std::optional<std::string>("speakers"); },
            .preview_dropped = [] {},
            .snapshot = [](const Store& committed) { return committed.state(); },
            .plan =
                [this, &service](Store& held, const std::function<void()>& release) {
                    Planned seen{held.selected, in_file(service.state_file)};
                    release();
                    std::lock_guard guard(lock);
                    plans.push_back(seen);
                    planned.notify_all();
                },
            .handed = [](json::Value&) {},
            .plugin_loaded = [](std::string_view) { return false; },
        });
    }

    static Change select(const std::string& id, bool flip_design = false) {
        return Change{[id, flip_design](Store& next) -> Routed {
                          next.selected = id;
                          if (flip_design) next.advanced.matched = !next.advanced.matched;
                          return next.state();
                      },
                      false, nullptr};
    }

    // The plans made so far, once there are `count` of them (a plan may run on the
    // writer's planning thread after the update has answered).
    std::vector<Planned> taken(std::size_t count) {
        std::unique_lock guard(lock);
        planned.wait_for(guard, std::chrono::seconds(10), [&] { return plans.size() >= count; });
        return std::exchange(plans, {});
    }

    // A selection of "flat" that makes `edit` too and announces the preset list.
    static Change announcing(std::function<void(Store&)> edit) {
        Change change = select("flat");
        change.apply = [edit = std::move(edit)](Store& next) -> Routed {
            edit(next);
            return next.state();
        };
        change.announces_presets = true;
        return change;
    }

    testing::TempFolder folder;
    Hub hub;
    std::mutex lock;
    std::condition_variable planned;
    std::vector<Planned> plans;  // guarded by lock
};

TEST_F(WritePlan, ASelectionIsPlannedBeforeItsFileIsWrittenAndAGainSettingAfter) {
    StoreService service(folder / "zov.json", hub);
    follow(service);
    ASSERT_FALSE(refused(service.update(select("flat"))));
    EXPECT_EQ(taken(1), (std::vector<Planned>{{"flat", std::nullopt}}));

    ASSERT_FALSE(refused(service.update(select("graphic-normal"))));
    EXPECT_EQ(taken(1), (std::vector<Planned>{{"graphic-normal", "flat"}}));
    EXPECT_EQ(in_file(service.state_file), "graphic-normal");

    // The design is read by the gain mover from the committed store: planned once saved.
    ASSERT_FALSE(refused(service.update(select("graphic-flat", true))));
    EXPECT_EQ(taken(1), (std::vector<Planned>{{"graphic-flat", "graphic-flat"}}));
}

// A write that announces the preset list sends it after "state" whether or not it
// changed a preset; a list past what the hub carries in one frame goes out as the
// "refetch" of the presets, as the hub itself would send it.
TEST_F(WritePlan, AnAnnouncedListGoesOutAfterTheStateWhateverChanged) {
    StoreService service(folder / "zov.json", hub);
    follow(service);
    struct Row {
        const char* name;
        std::function<void(Store&)> edit;
        const char* second;  // how the frame after "state" begins; none when there is none
    };
    const auto none = [](Store&) {};
    const std::vector<Row> rows = {
        {"no preset changed", none, "event: presets\n"},
        {"a preset's preamp changed", [](Store& next) { next.presets.edit().front().preset.global -= 0.5; },
         "event: presets\n"},
        {"a list past one frame's limit",
         [](Store& next) { next.presets.edit().front().description = std::string(kFrameLimitBytes, 'x'); },
         "event: refetch\ndata: {\"event\":\"presets\"}\n\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Subscription events = hub.subscribe();
        ASSERT_FALSE(refused(service.update(announcing(row.edit))));
        taken(1);
        auto first = events.next(std::chrono::milliseconds(0));
        ASSERT_EQ(first.kind, Subscription::Next::Kind::Frame);
        EXPECT_TRUE(first.text().starts_with("event: state\n")) << first.text().substr(0, 40);
        auto second = events.next(std::chrono::milliseconds(0));
        if (row.second == nullptr) {
            EXPECT_NE(second.kind, Subscription::Next::Kind::Frame) << second.text().substr(0, 40);
        } else {
            ASSERT_EQ(second.kind, Subscription::Next::Kind::Frame);
            EXPECT_TRUE(second.text().starts_with(row.second)) << second.text().substr(0, 40);
        }
    }
}

TEST_F(WritePlan, ThePluginsRecordsArePlannedBeforeTheirFileIsWrittenAndTheOutputsRecordsAfter) {
    struct Row {
        const char* name;
        std::function<void(Store& next)> edit;
        bool ahead;  // planned before the file is written
    };
    const std::vector<Row> rows = {
        {"a plugin's settings", [](Store& next) { next.plugins.edit()["tone"] = json::Value{{"tilt", 1}}; }, true},
        {"a plugin's bypass flag", [](Store& next) { next.set_hosting("tone", "bypass", true); }, true},
        // The gain mover reads the output's record from the committed store.
        {"an output's record", [](Store& next) { ASSERT_TRUE(next.record("speakers", "Speakers", nullptr)); }, false},
    };
    StoreService service(folder / "zov.json", hub);
    follow(service);
    ASSERT_FALSE(refused(service.update(select("flat"))));
    taken(1);
    std::string before = "flat";
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string id = before == "graphic-normal" ? "graphic-flat" : "graphic-normal";
        Change change = select(id);
        change.apply = [&row, id](Store& next) -> Routed {
            next.selected = id;
            row.edit(next);
            return next.state();
        };
        ASSERT_FALSE(refused(service.update(change)));
        EXPECT_EQ(taken(1), (std::vector<Planned>{{id, row.ahead ? before : id}}));
        before = id;
    }
}

TEST_F(WritePlan, AFailedSavePlansTheCommittedStoreAgain) {
    StoreService service(folder / "missing" / "zov.json", hub);
    follow(service);
    const Routed outcome = service.update(select("graphic-normal"));
    const auto* refusal = std::get_if<StatusText>(&outcome);
    ASSERT_TRUE(refusal);
    EXPECT_EQ(refusal->status, 500);
    EXPECT_EQ(taken(2), (std::vector<Planned>{{"graphic-normal", std::nullopt}, {"flat", std::nullopt}}));
    EXPECT_EQ(service.lock()->selected, "flat");
}

}  // namespace write_plan_test
}  // namespace
}  // namespace zov
