/*
 * Holds conversations with the plugin through its table and compares the replies as exact text, or
 * by their opening for refusals. What the plugin remembers lives in the instance, so the steps of
 * one conversation depend on those before them, while a new Host starts with nothing remembered.
 * The last test skips the table and calls remembered() directly with a stored copy of the
 * settings.
 */
#include "base/json.h"
#include "plugins/per-device/per_device.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/plugins/limiter/table_host.h"

namespace korvel_per_device {
namespace {

namespace json = korvel::json;

class Host : public korvel_plugin::testing::TableHost {
public:
    Host() : TableHost(table()) {}
};

// Looks for the prefix at position 0 only, so a reply that merely contains such text further on
// doesn't count as a refusal.
bool is_error(const std::string& reply) { return reply.rfind(R"({"error":")", 0) == 0; }

// The settings are pasted in as raw JSON and the reply is compared byte for byte, so they must be
// spelled as the plugin writes them: no spaces, "enabled" before "presets", devices in byte order.
std::string save(std::string_view settings) {
    return R"({"actions":[{"settings":)" + std::string(settings) + R"(,"type":"save_settings"}]})";
}
// The preset is placed between quotes as it is, so use names that need no JSON escaping.
std::string select_action(std::string_view preset) {
    return R"({"actions":[{"preset":")" + std::string(preset) + R"(","type":"select_preset"}]})";
}

// One conversation, in order: each request and the exact reply it must get.
struct Step {
    std::string request;
    // The marker can't be mistaken for an expected reply, since real replies are JSON objects and
    // start with a brace.
    std::string reply;  // "error" for any refusal
};

// All steps share one host, so a reply may depend on any earlier step. A mismatch doesn't stop the
// run; the printed request tells which step differed.
void play(const std::vector<Step>& steps) {
    Host host;
    for (const Step& step : steps) {
        const std::string reply = host.send(step.request);
        if (step.reply == "error")
            EXPECT_TRUE(is_error(reply)) << step.request << " -> " << reply;
        else
            EXPECT_EQ(reply, step.reply) << step.request;
    }
}

TEST(PerDevice, TableHasNoStageAndNoBands) {
    Host host;
    EXPECT_EQ(host.api().abi, 3u);
    EXPECT_STREQ(host.api().id, "per-device");
    EXPECT_EQ(host.api().stage_new(host.instance(), 2, 48000), nullptr);
    const std::string bands = R"({"design":"apply","preset":{}})";
    EXPECT_EQ(host.api().bands_new(host.instance(), reinterpret_cast<const std::uint8_t*>(bands.data()),
                                   bands.size(), 2, 48000),
              nullptr);
    // The instance must still answer after both calls returned null.
    EXPECT_EQ(host.send(R"({"type":"status"})"), "{}");
}

// The first save already says "enabled":true although no configure was sent: a new instance starts
// enabled. Selecting the same preset again on the same device gives {} because nothing changed,
// and a device message only recalls, so it never asks for a save.
TEST(PerDevice, SelectionsAreRememberedAndDevicesRecallThem) {
    play({
        // Without a device there is nothing to remember.
        {R"({"type":"selection","preset":"a"})", "{}"},
        {R"({"type":"selection","preset":"a","device":null})", "{}"},
        {R"({"type":"device","device":"X"})", "{}"},
        {R"({"type":"selection","preset":"a","device":"X"})", save(R"({"enabled":true,"presets":{"X":"a"}})")},
        {R"({"type":"selection","preset":"a","device":"X"})", "{}"},
        {R"({"type":"selection","preset":"b","device":"X"})", save(R"({"enabled":true,"presets":{"X":"b"}})")},
        // Devices in byte order of their uids, the empty uid first, "Z" before "a".
        {R"({"device":"a","preset":"p","type":"selection"})",
         save(R"({"enabled":true,"presets":{"X":"b","a":"p"}})")},
        {R"({"type":"selection","preset":"q","device":""})",
         save(R"({"enabled":true,"presets":{"":"q","X":"b","a":"p"}})")},
        // Further members of the daemon's device message are ignored.
        {R"({"type":"device","device":"X","name":"Speakers","rate":48000})", select_action("b")},
        // The daemon selects "b" on "X": the selection that follows asks for nothing.
        {R"({"type":"selection","preset":"b","device":"X"})", "{}"},
        {R"({"type":"device","device":"Y"})", "{}"},
        {R"({"type":"device","device":""})", select_action("q")},
    });
}

// An absent member takes its default rather than its former value: {"presets":{"Y":"c"}} leaves
// the plugin enabled but forgets X, and {} enables it with no devices. While it is disabled,
// neither a selection nor a known device gets an action.
TEST(PerDevice, ConfigureReplacesTheSettingsWholeAndDisablingStopsEverything) {
    play({
        {R"({"type":"selection","preset":"a","device":"X"})", save(R"({"enabled":true,"presets":{"X":"a"}})")},
        {R"({"type":"configure","settings":{"presets":{"Y":"c"}}})", "{}"},
        {R"({"type":"device","device":"X"})", "{}"},  // forgotten
        {R"({"type":"device","device":"Y"})", select_action("c")},
        {R"({"type":"configure","settings":{"enabled":false,"presets":{"X":"a"}}})", "{}"},
        {R"({"type":"selection","preset":"z","device":"X"})", "{}"},
        {R"({"type":"device","device":"X"})", "{}"},
        {R"({"type":"configure","settings":{}})", "{}"},  // enabled again, nothing remembered
        {R"({"type":"device","device":"X"})", "{}"},
        // A later repeat of a device inside "presets" wins.
        {R"({"type":"configure","settings":{"presets":{"X":"1","X":"2"}}})", "{}"},
        {R"({"type":"device","device":"X"})", select_action("2")},
    });
}

// Several rows pair a valid "enabled":false with something refused. Had the valid half been
// applied, the recall at the end would answer {} instead of selecting "a". A repeated member is
// refused in the message and in the settings, unlike a repeated device inside "presets", where the
// later one wins.
TEST(PerDevice, RefusedRequestsChangeNothing) {
    const std::vector<std::string> refused = {
        R"({"preset":"a"})",
        R"({"type":5})",
        R"([])",
        R"("selection")",
        R"({"type":"device","device":null})",
        R"({"type":"device"})",
        R"({"type":"selection","device":"X"})",
        R"({"type":"selection","preset":1,"device":"X"})",
        R"({"type":"selection","preset":"a","device":7})",
        R"({"type":"configure"})",
        R"({"type":"configure","settings":{"enabled":false,"colour":"red"}})",
        R"({"type":"configure","settings":{"enabled":"no"}})",
        R"({"type":"configure","settings":{"presets":[]}})",
        R"({"type":"configure","settings":{"presets":{"X":null}}})",
        R"({"type":"configure","settings":{"enabled":false,"enabled":false}})",
        R"({"type":"device","device":"X","device":"Y"})",
        R"({"type":"device","device":"X"} {})",
        R"({"type":"device",)",
    };
    for (const std::string& request : refused) {
        // A new host for each request keeps one refusal from hiding the effect of another.
        Host host;
        // Must hold before going on: the recall below proves something only if "a" was remembered
        // for X first.
        ASSERT_EQ(host.send(R"({"type":"selection","preset":"a","device":"X"})"),
                  save(R"({"enabled":true,"presets":{"X":"a"}})"));
        EXPECT_TRUE(is_error(host.send(request))) << request;
        EXPECT_EQ(host.send(R"({"type":"device","device":"X"})"), select_action("a")) << request;
    }
}

// In the first text the comma is character 17 and the closing brace, where a member name should
// begin, is character 18; the error points at the brace.
TEST(PerDevice, DecodeErrorsNameTheProblemAndWhere) {
    Host host;
    const std::string syntax = host.send(R"({"type":"device",})");
    EXPECT_NE(syntax.find("line 1, column 18"), std::string::npos) << syntax;
    const std::string foreign = host.send(R"({"type":"configure","settings":{"colour":1}})");
    EXPECT_NE(foreign.find("unknown field `colour`"), std::string::npos) << foreign;
}

// A type the plugin doesn't act on is no error, whereas a missing type or one that isn't a string
// is refused. Member order and surrounding white space make no difference.
TEST(PerDevice, OtherRequestsGetAnEmptyReply) {
    play({
        {R"({"type":"volume","db":-6})", "{}"},
        {R"({"type":"host","headroom":1})", "{}"},
        {R"({"headroom":1,"type":"host"})", "{}"},
        {R"({"type": "status"})", "{}"},  // not the exact status text: reaches the plugin
        {" {\"type\":\"status\"}\n", "{}"},
    });
}

TEST(PerDevice, RememberedUpdatesTheStoredCopy) {
    struct Row {
        // None stands for no stored settings at all and reaches remembered() as a null pointer,
        // which counts as enabled with no devices.
        std::optional<std::string> stored;
        std::optional<std::string> device;
        std::string preset;
        // None means there is nothing to save: no device, plugin disabled, preset already stored,
        // or stored settings that don't read, such as a foreign member, a preset that isn't a
        // string, or an array.
        std::optional<std::string> result;
    };
    const std::vector<Row> rows = {
        {std::nullopt, "X", "a", R"({"enabled":true,"presets":{"X":"a"}})"},
        {std::nullopt, std::nullopt, "a", std::nullopt},
        {R"({"enabled":false})", "X", "a", std::nullopt},
        {R"({"presets":{"X":"a"}})", "X", "a", std::nullopt},
        {R"({"presets":{"X":"a"}})", "W", "b", R"({"enabled":true,"presets":{"W":"b","X":"a"}})"},
        {R"({"enabled":true,"presets":{"X":"a"}})", "X", "c", R"({"enabled":true,"presets":{"X":"c"}})"},
        {R"({"enabled":true,"other":1})", "X", "a", std::nullopt},
        {R"({"presets":{"X":3}})", "X", "a", std::nullopt},
        {R"([true])", "X", "a", std::nullopt},
    };
    for (const Row& row : rows) {
        std::optional<json::Value> stored;
        if (row.stored) stored = json::parse(*row.stored);
        std::optional<std::string_view> device;
        // Only a view of the row's string, which lives in rows and so outlasts the call.
        if (row.device) device = *row.device;
        const auto result = remembered(stored ? &*stored : nullptr, device, row.preset);
        // Both sides must agree before the texts are compared, because the block below
        // dereferences row.result after testing result alone.
        ASSERT_EQ(result.has_value(), row.result.has_value()) << row.stored.value_or("none");
        if (result) {
            EXPECT_EQ(json::write(*result), *row.result);
        }
    }
}

}  // namespace
}  // namespace korvel_per_device
