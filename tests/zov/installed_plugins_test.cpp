// The listing's update offers: which installed library a loaded plugin could move
// to, and why a library that was tried could not load.

#include <gtest/gtest.h>

#include "tests/zov/scripted_plugin.h"
#include "zov/engine_control.h"
#include "zov/installed_plugins.h"

namespace zov {
namespace {

using korvel::json::parse;
using korvel::json::Value;
using testing::make_scripted;

// Scripted plugins carry the digest "digest" and the version "1.0." + their initial.
TEST(UpdateOffer, OnlyADifferentLibraryOfADownloadedPluginIsOffered) {
    auto tone = make_scripted<testing::kTone>();                // "1.0.t"
    auto per_device = make_scripted<testing::kPerDevice>(true);  // built in
    // A record is an id, a version and a digest, in that order. `offer` is the expected JSON as
    // text, "null" for no offer.
    struct Case {
        const char* what;
        std::vector<InstalledPlugin> records;
        const korvel_host::Plugin& plugin;
        const char* offer;
    };
    // A record counts as different when either its digest or its version differs from the loaded
    // plugin's. The first such record in list order wins, not the highest version: of 3.0 and 4.0
    // the offer is 3.0.
    const Case cases[] = {
        {"no record of the id", {{"widener", "9", "other"}}, *tone, "null"},
        {"same digest and version", {{"tone", "1.0.t", "digest"}}, *tone, "null"},
        {"another digest", {{"tone", "1.0.t", "fresh"}}, *tone, R"({"refused":null,"version":"1.0.t"})"},
        {"same digest, another version", {{"tone", "2.0", "digest"}}, *tone, R"({"refused":null,"version":"2.0"})"},
        {"the first differing record of the id",
         {{"widener", "5", "w"}, {"tone", "1.0.t", "digest"}, {"tone", "3.0", "third"}, {"tone", "4.0", "fourth"}},
         *tone,
         R"({"refused":null,"version":"3.0"})"},
        {"built in", {{"per-device", "2.0", "fresh"}}, *per_device, "null"},
    };
    for (const Case& c : cases) {
        // Built anew for each case, so that no records carry over from the one before.
        InstalledPlugins installed;
        installed.set(c.records);
        EXPECT_EQ(installed.offer(c.plugin), parse(c.offer)) << c.what;
    }
}

TEST(UpdateOffer, ARefusedLibraryCarriesItsMessageUntilThePluginLoadsAfresh) {
    auto tone = make_scripted<testing::kTone>();
    InstalledPlugins installed;
    installed.set({{"tone", "2.0", "fresh"}});
    // Refusals are kept by plugin id and digest. This one names the digest already loaded, not the
    // offered "fresh", so it must not appear in the offer.
    installed.refuse("tone", "digest", "the loaded one: not shown");
    installed.refuse("tone", "fresh", "plugin tone: first try");
    // A second refusal of the same library replaces the first message.
    installed.refuse("tone", "fresh", "plugin tone: its stored settings were refused: no");
    installed.refuse("widener", "fresh", "another plugin's");
    EXPECT_EQ(installed.offer(*tone), parse(R"({"refused":"plugin tone: its stored settings were refused: no",)"
                                            R"("version":"2.0"})"));
    // Forgetting drops the message but not the offer: the installed record still differs from what
    // is loaded.
    installed.forget_refusals("tone");
    EXPECT_EQ(installed.offer(*tone), parse(R"({"refused":null,"version":"2.0"})"));
}

TEST(UpdateOffer, TheListingShowsOffersAndPanics) {
    auto tone = make_scripted<testing::kTone>();
    auto per_device = make_scripted<testing::kPerDevice>(true);
    PluginList list({tone, per_device});
    EngineControl control(list, {});
    // Both plugins get a differing record, so the null update expected for the second comes from
    // its being built in.
    control.installed().set({{"tone", "2.0", "fresh"}, {"per-device", "2.0", "fresh"}});
    control.installed().refuse("tone", "fresh", "plugin tone: bad library");
    // An entry in `left_out` turns the plugin's state to "failed" with this text as the reason,
    // whereas the refused update above leaves the loaded plugin "ready".
    control.faults().with_errors([](PluginErrors& e) { e.left_out["per-device"] = "it broke"; });
    Store store = Store::fresh();
    Value listing = control.plugins_info(store);
    // Stops the test here on a wrong count, as the lines below index both entries, in the order
    // given to `PluginList`.
    ASSERT_EQ(listing.size(), 2u);
    EXPECT_EQ(listing[0]["update"], parse(R"({"refused":"plugin tone: bad library","version":"2.0"})"));
    EXPECT_EQ(listing[0]["state"], "ready");
    EXPECT_EQ(listing[1]["update"], nullptr);
    EXPECT_EQ(listing[1]["state"], "failed");
    EXPECT_EQ(listing[1]["reason"], "it broke");
}

}  // namespace
}  // namespace zov
