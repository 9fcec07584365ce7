/*
 * Drives a plugin through the host's Plugin object: requests and their replies, the revision that
 * stamps each build, faults in the library, and the lifetime of instances and stages. Most tests
 * load the "good" library, steer it with configure and read the effect from ticked samples, from
 * the status reply or from counters the library exports. A stage is built from the settings in
 * force at that moment, so the configure has to come before the build. Where a reply must be set
 * freely, an in-process plugin stands in for the library.
 */
#include "base/json.h"
#include "korvel-host/plugin.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

#include "base/json_nesting.h"
#include "korvel-host/load.h"
#include "korvel-plugin/adapter.h"
#include "tests/korvel-host/test_plugins.h"

namespace korvel_host {
namespace {
namespace plugin_test {

namespace json = korvel::json;
using testing::library_counter;
using testing::plugin_path;

// A failed open is recorded and gives null, while the tests use the result unchecked, so a missing
// library shows its error text before anything else.
std::shared_ptr<Plugin> load(const std::string& name = "good", const std::string& id = "good") {
    auto opened = open(plugin_path(name), id, "1", "");
    EXPECT_TRUE(opened) << opened.error;
    return opened ? *opened.value : nullptr;
}

json::Value request(const char* text) { return json::parse(text); }

TEST(Plugin, RepliesAndRefusals) {
    auto plugin = load();
    auto echo = plugin->handle(request(R"({"type":"echo","b":1,"a":{"y":2,"x":1}})"));
    ASSERT_TRUE(echo) << echo.error;
    // The request reached the plugin written compactly, members in byte order.
    EXPECT_EQ(json::write(echo.value->at("echo")), R"({"a":{"x":1,"y":2},"b":1,"type":"echo"})");

    struct Row {
        const char* request;
        std::string error_prefix;
    };
    // Prefixes are enough, since a parser's own detail may follow. The thrown text "kaboom" isn't
    // expected in the first error, and an error that is an object comes back as its JSON text.
    const Row rows[] = {
        {R"({"type":"boom"})", "plugin panicked"},
        {R"({"type":"refuse_object"})", R"({"code":7})"},
        {R"({"type":"bad_json"})", "plugin good replied with bad JSON: "},
        {R"({"type":"configure","settings":1})", "settings must be an object"},
    };
    for (const auto& row : rows) {
        auto reply = plugin->handle(request(row.request));
        EXPECT_FALSE(reply) << row.request;
        EXPECT_EQ(reply.error.rfind(row.error_prefix, 0), 0u) << reply.error;
    }
    // After a throwing handler the plugin keeps answering, and its status is clean.
    auto status = plugin->handle(request(R"({"type":"status"})"));
    ASSERT_TRUE(status);
    EXPECT_EQ(json::write(*status.value), "{}");
}

// A reply nested as deep as the host accepts anything is taken; one level more is
// refused, so nothing deeper reaches what the daemon stores.
TEST(Plugin, RepliesNestedDeeperThanTheLimitAreRefused) {
    auto plugin = load();
    auto echo_of = [&](std::size_t levels) {  // the echo nests the request one level down
        // The arrays sit inside the request object, and the echo adds one more object around it,
        // so the reply is levels + 2 deep.
        const std::string nested = std::string(levels, '[') + std::string(levels, ']');
        return plugin->handle(json::parse(R"({"type":"echo","deep":)" + nested + "}"));
    };
    // With the limit of 128 this is 126 arrays and two objects, exactly 128 levels.
    auto deepest = echo_of(json::kMaxDepth - 2);
    ASSERT_TRUE(deepest) << deepest.error;
    EXPECT_EQ(json::nesting(json::write(*deepest.value)), json::kMaxDepth);
    // The request is now 128 levels deep and still within the limit. Only the reply, at 129,
    // exceeds it, so the refusal comes from reading the reply.
    auto deeper = echo_of(json::kMaxDepth - 1);
    EXPECT_FALSE(deeper);
    EXPECT_EQ(deeper.error, "plugin good replied with bad JSON: recursion limit exceeded: nested deeper than 128 levels");
}

TEST(Plugin, RevisionCountsSettingsChangesAndActionReplies) {
    auto plugin = load();
    struct Row {
        const char* request;
        std::uint64_t increase;
    };
    // An action reply counts only when its list has entries. Configure and device requests count
    // by their type, even when the plugin refuses the settings or merely echoes the request.
    const Row rows[] = {
        {R"({"type":"echo"})", 0},
        {R"({"type":"noact"})", 0},
        {R"({"type":"act"})", 1},
        {R"({"type":"configure","settings":{}})", 1},
        {R"({"type":"configure","settings":"refused"})", 1},
        {R"({"type":"device","device":null})", 1},
        {R"({"type":"bad_json"})", 0},
        {R"({"type":"status"})", 0},
    };
    for (const auto& row : rows) {
        const auto before = plugin->revision();
        // The reply is ignored on purpose, as some rows are refused and the revision is checked
        // either way.
        plugin->handle(request(row.request));
        const auto after = plugin->revision();
        // The first half of a revision is the plugin's serial and must not move; the second half
        // counts.
        EXPECT_EQ(after->first, before->first);
        EXPECT_EQ(after->second - before->second, row.increase) << row.request;
    }
}

// An in-process plugin whose reply to the host request each case sets.
struct Declaring {
    static constexpr const char* id = "declaring";
    // Given as the answer to whatever is asked, so it must be set before the plugin is made.
    static inline std::string host_reply;
    struct Stage {
        void tick(double*, std::uint32_t) {}
        void inherit(Stage&) {}
        std::uint32_t latency() const { return 0; }
        std::uint64_t history() const { return 0; }
    };
    korvel_plugin::Answer handle(std::string_view) { return korvel_plugin::Answer::reply(host_reply); }
    // No stage is needed: the declaration alone is under test.
    std::unique_ptr<Stage> stage(std::uint32_t, double) { return nullptr; }
};
constexpr Api kDeclaring = korvel_plugin::table<Declaring>();

TEST(Plugin, DeclaredHeadroomOnlyFromAnExactNonLinearAnswer) {
    struct Row {
        std::string reply;
        std::optional<double> declared;
    };
    // A declaration counts only with linear as the JSON value false and a number for the gain,
    // which may be negative. Strings, a missing member, an error or unreadable text mean that
    // nothing is declared, not that the plugin fails.
    const Row rows[] = {
        {R"({"headroom":{"linear":false,"max_gain_db":6}})", 6.0},
        {R"({"headroom":{"linear":false,"max_gain_db":-1.5}})", -1.5},
        {R"({"headroom":{"linear":true,"max_gain_db":6}})", std::nullopt},
        {R"({"headroom":{"linear":false,"max_gain_db":"6"}})", std::nullopt},
        {R"({"headroom":{"linear":"false","max_gain_db":6}})", std::nullopt},
        {R"({"headroom":{"max_gain_db":6}})", std::nullopt},
        {R"({"error":"no host here"})", std::nullopt},
        {R"({})", std::nullopt},
        {"not json", std::nullopt},
    };
    for (const auto& row : rows) {
        Declaring::host_reply = row.reply;
        EXPECT_EQ(Plugin::make(kDeclaring, "declaring", "1", "", false)->declared_db(), row.declared) << row.reply;
    }
    EXPECT_EQ(load("declared")->declared_db(), std::optional<double>(6.0));
    EXPECT_EQ(load()->declared_db(), std::nullopt);
}

TEST(Plugin, FreshInstancesShareTheTableButNotTheState) {
    auto plugin = load();
    plugin->configure(json::parse(R"({"gain_db":6})"));
    auto fresh = plugin->fresh();
    EXPECT_GT(fresh->serial(), plugin->serial());
    // The count starts again at 0, although the original was configured once.
    EXPECT_EQ(fresh->revision()->second, 0u);
    EXPECT_EQ(fresh->path(), plugin->path());
    EXPECT_EQ(&fresh->api(), &plugin->api());

    auto [old_stage, old_stamp] = plugin->build_revised(1, 48000.0);
    auto [new_stage, new_stamp] = fresh->build_revised(1, 48000.0);
    ASSERT_TRUE(old_stage && new_stage);
    EXPECT_EQ(old_stamp, plugin->revision());
    // The shared table makes stages of both instances count as the same plugin, which the
    // hand-over below builds on.
    EXPECT_EQ(new_stage->same_plugin(*old_stage), std::optional<bool>(true));

    // State passes from the old stage to the new one: after 5 ticks of the old, the new
    // one throws at what it counts as its 5th frame, i.e. its first.
    fresh->configure(json::parse(R"({"fail_after":5})"));
    auto [counting, stamp] = fresh->build_revised(1, 48000.0);
    double x = 1.0;
    // The same sample goes through five times, so the gains add up: 5 * 6 dB = 30 dB, a factor of
    // about 31.6.
    for (int i = 0; i < 5; ++i) old_stage->tick(&x, 1);
    EXPECT_NEAR(x, std::pow(10.0, 30.0 / 20.0), 1e-9) << "five ticks at +6 dB";
    // The tick count of 5 passes over while the new stage keeps its own fail_after, so its very
    // next tick throws.
    counting->inherit_state(*old_stage);
    x = 1.0;
    counting->tick(&x, 1);
    // The throw comes before the frame is touched, so the sample is exactly 1 and needs no
    // tolerance.
    EXPECT_EQ(x, 1.0);
    auto status = fresh->handle(request(R"({"type":"status"})"));
    // The panic is reported by the plugin that built the failing stage, here the fresh one.
    EXPECT_EQ(json::write(*status.value), R"({"panicked":"tick failed after 5 frames"})");
}

TEST(Plugin, PanicsAreIsolatedToTheStageAndReported) {
    auto plugin = load();
    // While building: no stage, a stamp all the same, and the fault in the status.
    plugin->configure(json::parse(R"({"stage_throws":"no stage today"})"));
    ::testing::internal::CaptureStderr();
    auto [none, stamp] = plugin->build_revised(2, 48000.0);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "plugin good: building its stage panicked: no stage today; it processes nothing\n");
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(stamp, plugin->revision());
    // A failed build must not leave a stage counted as out.
    EXPECT_EQ(plugin->stages_out(), 0u);
    EXPECT_EQ(json::write(*plugin->handle(request(R"({"type":"status"})")).value),
              R"({"fault":"building its stage panicked: no stage today"})");

    // In a tick after 3 frames: frames up to then are processed, the panicking one and
    // every later one pass unchanged.
    plugin->configure(json::parse(R"({"gain_db":6.020599913279624,"fail_after":3})"));
    // Three channels per frame, so a panic that left a frame half processed would show in the
    // later samples.
    auto [stage, _] = plugin->build_revised(3, 48000.0);
    ASSERT_TRUE(stage);
    std::vector<std::vector<double>> out;
    for (int frame = 0; frame < 6; ++frame) {
        std::vector<double> f = {1.0 + frame, -2.0, 0.25};
        stage->tick(f.data(), 3);
        out.push_back(f);
    }
    for (int frame = 0; frame < 6; ++frame) {
        // The setting is a factor of 2. Frames 0 to 2 are doubled and the fourth tick throws, so
        // frame 3 keeps its 4.0 instead of becoming 8.0.
        const double scale = frame < 3 ? 2.0 : 1.0;
        EXPECT_NEAR(out[frame][0], scale * (1.0 + frame), 1e-12) << frame;
        EXPECT_NEAR(out[frame][1], scale * -2.0, 1e-12) << frame;
        EXPECT_NEAR(out[frame][2], scale * 0.25, 1e-12) << frame;
    }
    EXPECT_EQ(json::write(*plugin->handle(request(R"({"type":"status"})")).value),
              R"({"panicked":"tick failed after 3 frames"})")
        << "the stage fault was cleared by the successful build; the panic stays";
}

TEST(Plugin, BandsRequestsReachTheLibrary) {
    auto plugin = load();
    korvel::eq::Preset preset;
    preset.global = -2.5;
    preset.bands.push_back(korvel::eq::Band{korvel::eq::BandType::HighShelf, false, 8000.0, 3.0, 1.0, 0.7, {}});
    for (bool matched : {true, false}) {
        auto [stage, stamp] = plugin->build_revised(preset, matched, 2, 48000.0);
        ASSERT_TRUE(stage);
        EXPECT_EQ(stamp, plugin->revision());
        // 11 is what the library's bands stage reports, so an ordinary stage built by mistake
        // would be noticed.
        EXPECT_EQ(stage->history_frames(), 11u);
        double frame[2] = {1.0, 0.5};
        stage->tick(frame, 2);
        EXPECT_EQ(frame[0], matched ? 2.0 : 0.5) << "the library saw the design";
        // The library returns the request as a JSON string, so this is the exact text it received,
        // not a parsed copy.
        const std::string sent = plugin->handle(request(R"({"type":"last_bands"})")).value->at("request");
        json::Value preset_json = korvel::eq::preset_to_json(preset);
        // The host writes members in byte order, so the expected preset has to be sorted before
        // the texts can be compared.
        json::sort_keys(preset_json);
        EXPECT_EQ(sent, std::string(R"({"design":")") + (matched ? "matched" : "apply") + R"(","preset":)" +
                            json::write(preset_json) + "}");
    }
}

TEST(Plugin, InstanceIsDestroyedOnlyWithNoStageAlive) {
    const std::string library = plugin_path("good");
    // Held to the end so that the library stays loaded and its counters keep their values while
    // other plugins come and go.
    auto keep_loaded = load();
    // This count includes the plugin just loaded and whatever earlier tests left alive, so later
    // checks compare with it and not with fixed numbers.
    const int base = library_counter(library, "korvel_test_instances_alive");
    ASSERT_GE(base, 1);

    {
        auto plugin = load();
        EXPECT_EQ(library_counter(library, "korvel_test_instances_alive"), base + 1);
    }
    EXPECT_EQ(library_counter(library, "korvel_test_instances_alive"), base) << "destroyed with no stage out";

    auto plugin = load();
    auto [stage, stamp] = plugin->build_revised(2, 48000.0);
    auto [second, stamp2] = plugin->build_revised(2, 48000.0);
    EXPECT_EQ(plugin->stages_out(), 2u);
    second.reset();
    EXPECT_EQ(plugin->stages_out(), 1u);
    // The plugin goes while one stage is still out, which is the case that must leave the instance
    // alive.
    plugin.reset();
    EXPECT_EQ(library_counter(library, "korvel_test_instances_alive"), base + 1) << "a stage still plays";
    double frame[2] = {0.5, 0.5};
    stage->tick(frame, 2);
    // With no settings the gain is 0 dB, so a working stage returns the sample unchanged.
    EXPECT_EQ(frame[0], 0.5) << "the stage keeps working after its plugin object is gone";
    const int stages_before = library_counter(library, "korvel_test_stages_alive");
    stage.reset();
    // The stage itself is freed, but the instance it came from is not. One instance therefore
    // remains in the count when this test ends.
    EXPECT_EQ(library_counter(library, "korvel_test_stages_alive"), stages_before - 1);
    EXPECT_EQ(library_counter(library, "korvel_test_instances_alive"), base + 1) << "never destroyed later either";
}

}  // namespace plugin_test
}  // namespace
}  // namespace korvel_host

namespace korvel_host {
namespace {
namespace plugin_test {

// Requests, stage builds and measurements from several threads at once: the instance
// lock keeps the library's instance to one caller at a time (run under the thread
// sanitizer to see it), and every stamp names a revision that really existed.
TEST(Plugin, ServesSeveralThreadsAtOnce) {
    auto plugin = load();
    std::vector<std::thread> threads;
    // The workers only count failures, and the main thread judges the sum after the join.
    std::atomic<int> failures{0};
    for (int t = 0; t < 4; ++t) {
        // The thread number is captured by value, since the loop changes it while the threads run.
        // The plugin and the counter are shared by reference and outlive the join.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 25; ++i) {
                if (t == 0) {
                    if (!plugin->configure(json::parse(R"({"gain_db":1})"))) ++failures;
                } else if (t == 1) {
                    auto built = plugin->build_revised(2, 48000.0);
                    // The current revision is read after the build and only grows, so a stamp
                    // above it would name a revision that never existed.
                    if (!built.stage || built.revision->second > plugin->revision()->second) ++failures;
                } else if (t == 2) {
                    if (!plugin->handle(json::parse(R"({"type":"status"})"))) ++failures;
                } else {
                    // Measuring builds stages of its own, so it competes with the builds and the
                    // configures for the instance.
                    auto [gain, stamp] = plugin->stage_gain_revised(1, 8000.0);
                    if (!gain || stamp.second > plugin->revision()->second) ++failures;
                }
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(failures.load(), 0);
    // Only the 25 configures of the first thread count; status requests, builds and measurements
    // leave the revision alone.
    EXPECT_EQ(plugin->revision()->second, 25u);
    // The built stages were dropped at the end of each round, and the measuring stages must be
    // gone too.
    EXPECT_EQ(plugin->stages_out(), 0u);
}

}  // namespace plugin_test
}  // namespace
}  // namespace korvel_host
