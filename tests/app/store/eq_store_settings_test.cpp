// What the store takes from the user's defaults when it is built, what it writes back,
// and whose replies its gates still let through.
#include <gtest/gtest.h>

#include "app/runtime/virtual_executor.h"
#include "app/updates/updates.h"
#include "app/system/user_folders.h"
#include "app/store/eq_store.h"
#include "app/store/domains/account_domain.h"
#include "app/store/domains/headphones_domain.h"
#include "app/store/domains/messages_domain.h"
#include "app/store/domains/playback_domain.h"
#include "app/store/domains/quit_domain.h"
#include "app/store/domains/sound_domain.h"
#include "app/store/domains/volume_domain.h"
#include "app/store/domains/windows_domain.h"
#include "app/store/drag_hold.h"
#include "app/store/sources/settings_source.h"
#include "tests/app/memory_secret_store.h"

using namespace korvel::app;

namespace {

// The executor and the defaults are declared before the store because members are destroyed in
// reverse order, so the store goes while both still exist. Building is a separate step so that a
// test can fill the defaults first. A second build() would make a new store over the same
// defaults.
struct Built {
    VirtualExecutor main;
    std::shared_ptr<MemoryDefaults> defaults = std::make_shared<MemoryDefaults>();
    std::unique_ptr<EQStore> store;
    EQStore& build() {
        store = std::make_unique<EQStore>(ZovClient(), main, defaults);
        return *store;
    }
};

}  // namespace

// Each value falls back on its own, with a fresh store per row. In "wrong kinds" the generation
// "4" is a string and gives 0, not 4; "sepia" is a string but no known appearance, so it gives
// system; and one number in correctionsOffered empties the whole set, not just that entry.
TEST(StoreDefaults, UnreadableOrMissingValuesGiveTheDefaults) {
    using G = WindowsDomain::GraphColours;
    using A = WindowsDomain::Appearance;
    struct Case {
        // Printed with a failed check, to tell which row of the table it came from.
        const char* what;
        std::map<std::string, nlohmann::json> stored;
        bool showClipping;
        G colours;
        A appearance;
        std::int64_t generation;
        std::set<std::string> offered;
    } cases[] = {
        {"nothing stored", {}, true, G::perBand, A::system, 0, {}},
        {"all stored",
         {{"showClipping", false}, {"graphColours", "one"}, {"appearance", "dark"}, {"graphColoursGeneration", 4},
          {"correctionsOffered", {"dac\nflat"}}},
         false, G::one, A::dark, 4, {"dac\nflat"}},
        {"wrong kinds",
         {{"showClipping", "no"}, {"graphColours", 1}, {"appearance", "sepia"}, {"graphColoursGeneration", "4"},
          {"correctionsOffered", {"dac\nflat", 3}}},
         true, G::perBand, A::system, 0, {}},
        {"another colour word", {{"graphColours", "perBand"}, {"appearance", "light"}}, true, G::perBand, A::light, 0, {}},
    };
    for (const auto& c : cases) {
        Built b;
        // The values go in before build(), since the store takes them up while it is being built;
        // the checks follow with no executor run in between.
        for (const auto& [key, value] : c.stored) b.defaults->set(key, value);
        EQStore& store = b.build();
        EXPECT_EQ(store.windows.showClipping().peek(), c.showClipping) << c.what;
        EXPECT_EQ(store.windows.graphColours().peek(), c.colours) << c.what;
        EXPECT_EQ(store.windows.appearance().peek(), c.appearance) << c.what;
        EXPECT_EQ(store.windows.graphColoursGeneration(), c.generation) << c.what;
        EXPECT_EQ(store.headphones.correctionsOffered().peek(), c.offered) << c.what;
    }
}

// The icon needs three things at once: a report, its active flag and the switch. The steps add
// them one by one, then turn the switch off while the active report still stands, so the last
// change can come from the switch alone.
TEST(StoreDefaults, TheClippingSwitchIsKeptAndGatesTheIcon) {
    Built b;
    EQStore& store = b.build();
    EXPECT_FALSE(store.sound.menuBarClipping());  // no report
    store.sound.clippingCame(Clipping{1});
    EXPECT_FALSE(store.sound.menuBarClipping());  // no active flag
    Clipping active{1, true};
    store.sound.clippingCame(active);
    EXPECT_TRUE(store.sound.menuBarClipping());
    store.settingsSource().choices->chooseShowClipping(false);
    EXPECT_FALSE(store.sound.menuBarClipping());
    EXPECT_EQ(b.defaults->boolean("showClipping"), false);
    // Choosing the same value again must leave false stored: the call sets the switch, it does not
    // flip it.
    store.settingsSource().choices->chooseShowClipping(false);
    EXPECT_EQ(b.defaults->boolean("showClipping"), false);
}

TEST(StoreDefaults, AReplyForAnotherOutputOrPickerOpeningIsStale) {
    Built b;
    EQStore& store = b.build();
    OutputProfile dac;
    dac.uid = "dac";
    store.sound.outputCame(dac, std::nullopt);
    // A ticket remembers the target it was taken for, and the verdict compares that with the
    // target current when the reply arrives. This one is for "dac", so it applies now and is
    // dropped once "speakers" becomes the output.
    auto forDac = store.replyGate().take(ReplyGate::Topic::gain, ReplyGate::Target::output("dac"));
    // Picker 0 is current while the picker has not been opened yet. browse(true) moves past it, so
    // the same ticket is then stale.
    auto message = store.messages.gate.take(ReplyGate::Topic::notice, ReplyGate::Target::picker(0));
    // Both tickets are first shown to apply, so that a later drop is due to the change of output
    // or picker and not to a bad ticket.
    EXPECT_EQ(store.replyGate().verdict(forDac, false), ReplyGate::Verdict::apply);
    EXPECT_EQ(store.messages.gate.verdict(message, false), ReplyGate::Verdict::apply);
    OutputProfile speakers;
    speakers.uid = "speakers";
    store.sound.outputCame(speakers, std::nullopt);
    store.headphones.browse(true);  // the picker opens
    EXPECT_EQ(store.replyGate().verdict(forDac, false), ReplyGate::Verdict::dropped);
    EXPECT_EQ(store.messages.gate.verdict(message, false), ReplyGate::Verdict::dropped);
}

TEST(StoreDefaults, ARelaunchThatTheEffectsTableRefusesKeepsTheApplicationRunning) {
    Built b;
    EQStore& store = b.build();  // the inert effects table: the helper is not available
    std::vector<std::string> logged;
    store.outside.log = [&](const std::string& line) { logged.push_back(line); };
    int quits = 0;
    // Replacing the quit action with a counter lets the test see whether relaunch() went on to
    // quit after the helper failed to start. It must stop there, leaving one log line and an error
    // for the user.
    store.quit.quit = [&] { ++quits; };
    store.quit.relaunch();
    EXPECT_EQ(quits, 0);
    // Asserted rather than expected, because the next check indexes the first line.
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0], "korvel: starting the relaunch helper: korvel::app::LiveEffects::NotAvailable 0");
    EXPECT_TRUE(store.messages.lastError().peek());
}

namespace {

using Sessions = korvel::app::testing::MemorySecretStore;

// The session is read from the shared store on each call and not cached, so a later write would
// show. `sessions` starts null and must be set before session() is called, which the maker below
// does.
struct SessionAccount : Account {
    std::shared_ptr<SecretStore> sessions;
    std::optional<std::string> session() const override { return sessions->read("session"); }
    std::int64_t signIns() const override { return 0; }
};

struct Player : StreamingPlayer {
    Secrets secrets;
};

// Records what it was given, in order.
struct Keys : VolumeKeys {
    // Not owned: the vector must outlive these keys. In the test below it is declared before the
    // store and so is destroyed after it.
    std::vector<std::string>* steps;
    explicit Keys(std::vector<std::string>* s) : steps(s) {}
    // Which text is recorded depends on `access` at the time of the call, so "loaded with access"
    // proves that the store filled it in before loading.
    void load() override { steps->push_back(access.trusted ? "loaded with access" : "loaded without access"); }
};

}  // namespace

TEST(StoreBuilding, SecretsGoToTheAccountAndThePlayerAndTheServicesAreBuiltOnce) {
    VirtualExecutor main;
    // Three separate stores, so that handing over the wrong one shows up in the pointer comparison
    // and in the session that is read.
    Secrets secrets{std::make_shared<Sessions>(), std::make_shared<Sessions>(), std::make_shared<Sessions>()};
    secrets.sessions->write("session", "s-1");
    std::vector<std::string> steps;
    ServiceMakers makers;
    makers.account = [&](std::shared_ptr<SecretStore> sessions, LiveEffects) {
        steps.push_back("account");
        auto account = std::make_shared<SessionAccount>();
        account->sessions = std::move(sessions);
        return account;
    };
    makers.streamingPlayer = [&](const ZovClient&, const Secrets& given, LiveEffects) {
        steps.push_back("player");
        auto player = std::make_shared<Player>();
        player->secrets = given;
        return player;
    };
    makers.volumeKeys = [&] { return std::make_unique<Keys>(&steps); };
    auto defaults = std::make_shared<MemoryDefaults>();
    auto folders = std::make_shared<const UserFolders>(UserFolders{"/tmp/support", "/tmp/logs"});
    int histories = 0;
    // The makers run inside this constructor, and `steps` keeps their order: account, player, then
    // the keys being loaded. A maker called twice would add a further entry and fail the
    // comparison.
    EQStore store(ZovClient(), main, defaults, LiveEffects::inert(), secrets,
                  [&] {
                      ++histories;
                      return std::shared_ptr<SeenMusic>();
                  },
                  folders, makers);
    EXPECT_EQ(steps, (std::vector<std::string>{"account", "player", "loaded with access"}));
    EXPECT_EQ(histories, 0);  // the record is made by the loop, not here
    // The account reads its session from the sessions store it was given.
    EXPECT_EQ(store.accounts.account().peek()->session(), "s-1");
    // The gate takes its account target from the session, so "s-1" written before the store was
    // built is already current.
    EXPECT_TRUE(store.replyGate().current(ReplyGate::Target::account("s-1")));
    // The cast is sound because the maker above returned a Player. Comparing the pointers checks
    // that it holds the same store, not one with equal contents.
    EXPECT_EQ(static_cast<Player&>(*store.outside.streamingPlayer).secrets.phones, secrets.phones);
    EXPECT_EQ(store.volumes.keys()->defaults(), defaults);
    EXPECT_EQ(store.volumes.keys()->access.poll, std::chrono::seconds(2));
    EXPECT_EQ(store.volumes.keys()->access.pressWait, std::chrono::seconds(300));
    EXPECT_EQ(store.outside.folders, folders);
    EXPECT_EQ(store.outside.updates->installing(), UpdateInstall::State::idle);
    EXPECT_FALSE(store.outside.updates->available());
    EXPECT_TRUE(store.outside.importPasteboard);

    // The drag hold asks the store's test of the pointer, whichever is installed.
    EXPECT_TRUE(store.drag.pointerHeld());
    // Replaced after the store was built: a drag hold that had kept its own copy of the function
    // would go on answering true.
    store.outside.pointerHeld = [] { return false; };
    EXPECT_FALSE(store.drag.pointerHeld());
}

// Account, player and volume keys are real objects here, so they can be called without a null
// check. Folders and the music record stay null, and code that uses them has to test for that.
TEST(StoreBuilding, WithoutMakersTheStoreKeepsStandInsThatDoNothing) {
    VirtualExecutor main;
    EQStore store(ZovClient(), main);
    EXPECT_FALSE(store.accounts.account().peek()->session());
    EXPECT_TRUE(store.outside.streamingPlayer);
    ASSERT_TRUE(store.volumes.keys());
    store.volumes.keys()->update(true);
    EXPECT_TRUE(store.volumes.keys()->capturing());
    EXPECT_FALSE(store.outside.folders);
    EXPECT_FALSE(store.playback.seenMusic());
}
