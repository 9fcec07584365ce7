// Which store writes leave the Sweep Tune preview stale.

#include "zov/store/sweep_invalidates.h"

#include <gtest/gtest.h>

#include <memory>

#include "zov/store/sweep_preview.h"

namespace zov {
namespace {
namespace sweep_invalidates_test {

// The store each case copies. The preview is bound to output "dac", whose record holds null for
// kind and correction, so writing a string to either is a real change, while another output's
// record has no bearing on it.
Store with_preview() {
    Store store = Store::fresh();
    auto preview = std::make_shared<sweep_tune::Preview>();
    preview->uid = "dac";
    store.preview = preview;
    store.plugins.edit()["zov.outputs"] = json::Value{{"dac", {{"name", "DAC"}, {"kind", nullptr}, {"correction", nullptr}}}};
    return store;
}

TEST(SweepInvalidates, OnlyWhatChangesTheTunedOutputsSoundCounts) {
    const Store before = with_preview();
    struct Case {
        const char* what;
        void (*change)(Store&);
        std::optional<std::string> uid;
        bool invalidates;
    };
    // The uid column is the output in use after the write. Renaming the output does not count, yet
    // renaming a preset does. In the last case the switch is off and no output is in use, each
    // enough on its own above to give true, but with the preview gone there is nothing left to go
    // stale, so the answer is false.
    const Case cases[] = {
        {"nothing", [](Store&) {}, "dac", false},
        {"the volume of another output", [](Store& s) { s.software_volume["other"] = {}; }, "dac", false},
        {"another output's record", [](Store& s) { s.plugins.edit()["zov.outputs"]["tv"] = json::Value::object(); }, "dac", false},
        {"the output's name", [](Store& s) { s.plugins.edit()["zov.outputs"]["dac"]["name"] = "New"; }, "dac", false},
        {"no output in use", [](Store&) {}, std::nullopt, true},
        {"another output in use", [](Store&) {}, "tv", true},
        {"the switch", [](Store& s) { s.enabled = false; }, "dac", true},
        {"the selection", [](Store& s) { s.selected = "graphic-normal"; }, "dac", true},
        {"the output's kind", [](Store& s) { s.plugins.edit()["zov.outputs"]["dac"]["kind"] = "headphones"; }, "dac", true},
        {"the output's correction", [](Store& s) { s.plugins.edit()["zov.outputs"]["dac"]["correction"] = "flat"; }, "dac", true},
        {"a user preset", [](Store& s) { s.presets.edit().front().name = "Renamed"; }, "dac", true},
        {"no preview after", [](Store& s) { s.preview.reset(); s.enabled = false; }, std::nullopt, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new copy per case keeps one change from reaching the next.
        Store after = before;
        c.change(after);
        EXPECT_EQ(sweep_tune::invalidates(before, after, c.uid), c.invalidates);
    }
}

}  // namespace sweep_invalidates_test
}  // namespace
}  // namespace zov
