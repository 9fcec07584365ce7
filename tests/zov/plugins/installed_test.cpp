// The listing's update offers: which installed library a loaded plugin could move
// to, and why a library that was tried could not load.

#include <gtest/gtest.h>

#include "tests/support/scripted_plugin.h"
#include "zov/engine/control.h"
#include "zov/plugins/installed.h"

namespace zov {
namespace {
namespace installed_test {

using korvel::json::parse;
using korvel::json::Value;
using testing::make_scripted;

// Scripted plugins carry the digest "digest" and the version "1.0." + their initial.
TEST(UpdateOffer, OnlyADifferentLibraryOfADownloadedPluginIsOffered) {
    // The offer tests compare these loaded plugins with installed records, whose fields are id,
    // version and digest.
    auto tone = make_scripted<testing::kTone>();                // "1.0.t"
    auto per_device = make_scripted<testing::kPerDevice>(true);  // built in
    struct Case {
        const char* what;
        std::vector<InstalledPlugin> records;
        // A reference, so both plugins above must outlive the table.
        const korvel_host::Plugin& plugin;
        const char* offer;
    };
    // An offer needs a record of the same id that differs in digest or version; either is enough.
    // Versions are not ranked: with 3.0 and 4.0 both installed, the first differing record, 3.0,
    // is offered. A built-in plugin gets no offer even when a record differs.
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
        // A new object for each case, so no records carry over from the one before.
        InstalledPlugins installed;
        installed.set(c.records);
        EXPECT_EQ(installed.offer(c.plugin), parse(c.offer)) << c.what;
    }
}

TEST(UpdateOffer, ARefusedLibraryCarriesItsMessageUntilThePluginLoadsAfresh) {
    auto tone = make_scripted<testing::kTone>();
    InstalledPlugins installed;
    installed.set({{"tone", "2.0", "fresh"}});
    // Refusals are matched by id and digest. This one names the digest already loaded and the last
    // one another id, so neither reaches the offer. Of the two for "fresh", the later message
    // replaces the earlier.
    installed.refuse("tone", "digest", "the loaded one: not shown");
    installed.refuse("tone", "fresh", "plugin tone: first try");
    installed.refuse("tone", "fresh", "plugin tone: its stored settings were refused: no");
    installed.refuse("widener", "fresh", "another plugin's");
    EXPECT_EQ(installed.offer(*tone), parse(R"({"refused":"plugin tone: its stored settings were refused: no",)"
                                            R"("version":"2.0"})"));
    // Only the message is dropped. The library is still installed and still different, so the
    // offer itself remains.
    installed.forget_refusals("tone");
    EXPECT_EQ(installed.offer(*tone), parse(R"({"refused":null,"version":"2.0"})"));
}

TEST(UpdateOffer, TheListingShowsHeldOffPluginsOffersAndPanics) {
    auto tone = make_scripted<testing::kTone>();
    auto per_device = make_scripted<testing::kPerDevice>(true);
    PluginList list({tone, per_device});
    EngineControl control(list, {});
    // A reference to the control's own records, so the changes below show up in its listing.
    InstalledPlugins& installed = control.installed();
    // Per-device gets a differing record too, to show that the listing also offers nothing for a
    // built-in plugin.
    installed.set({{"tone", "2.0", "fresh"}, {"per-device", "2.0", "fresh"}, {"widener", "1.1", "w"}});
    installed.refuse("tone", "fresh", "plugin tone: bad library");
    installed.hold_off({"widener", "1.0", "old"}, "safe mode");
    installed.hold_off({"widener", "1.1", "w"}, "safe mode, again");  // replaces the first
    // Puts the panic in directly, without running a frame. The listing gives this bare text as the
    // reason, without the "left out until Try again" wording that the errors JSON adds.
    control.faults().with_errors([](PluginErrors& e) { e.left_out["per-device"] = "it broke"; });
    Store store = Store::fresh();
    store.set_hosting("widener", "bypass", true);
    Value listing = control.plugins_info(store);
    // One held-off row comes first, followed by the two loaded plugins in list order. Holding
    // widener off twice still makes a single row.
    ASSERT_EQ(listing.size(), 3u);
    EXPECT_EQ(korvel::json::write(listing[0]),
              R"({"builtin":false,"bypass":true,"id":"widener","reason":"safe mode, again","settings":null,)"
              R"("state":"manual_retry","update":null,"version":"1.1"})")
        << "held off reads manual_retry even when bypassed";
    EXPECT_EQ(listing[1]["id"], "tone");
    EXPECT_EQ(listing[1]["update"], parse(R"({"refused":"plugin tone: bad library","version":"2.0"})"));
    EXPECT_EQ(listing[1]["state"], "ready");
    EXPECT_EQ(listing[2]["update"], nullptr);
    EXPECT_EQ(listing[2]["state"], "failed");
    EXPECT_EQ(listing[2]["reason"], "it broke");

    // Admitted by Try again: no longer held off, its refusals gone.
    installed.admitted("widener");
    // Tone was never held off, so all this does is clear its refusal.
    installed.admitted("tone");
    EXPECT_TRUE(installed.waiting().empty());
    EXPECT_TRUE(installed.waiting_reasons().empty());
    EXPECT_EQ(installed.offer(*tone), parse(R"({"refused":null,"version":"2.0"})"));
    // Widener is no longer waiting and isn't in the plugin list either, so it has no row; its
    // installed record alone doesn't give it one.
    EXPECT_EQ(control.plugins_info(store).size(), 2u);
}

}  // namespace installed_test
}  // namespace
}  // namespace zov
