// The store's side of the first-run flow against the real korveld: the kind the user gives
// the output lands on the daemon whether the engine had reported its output yet or not.
#include <gtest/gtest.h>

#include "app/store/eq_store.h"
#include "app/store/connection_loop.h"
#include "app/store/domains/onboarding_domain.h"
#include "app/store/domains/sound_domain.h"
#include "base/json.h"
#include "tests/app/korveld_fixture.h"

using namespace korvel::app;
namespace kt = korvel::testing;

namespace {
namespace onboarding_domain_korveld_test {

struct KindOnKorveld : korvel::app::testing::KorveldTest {
    // A world of one output, "Speakers", whose kind nobody has said yet.
    std::unique_ptr<kt::DaemonProcess> launchDaemon() override {
        using korvel::json::Value;
        Value world{{"devices", Value::array({Value{{"uid", "speakers"}, {"name", "Speakers"}, {"rate", 48000.0},
                                                     {"default", true}}})},
                    {"processes", Value::array()}};
        kt::write_file(dir.path() / "world.json", korvel::json::write(world));
        auto process = kt::DaemonProcess::start({"--port", "0", "--data", (dir.path() / "data").string()},
                                                {{"KORVEL_AUDIO_WORLD", (dir.path() / "world.json").string()}});
        if (!process->wait_listening()) {
            ADD_FAILURE() << process->not_listening();
            return nullptr;
        }
        return process;
    }
    // The kind korveld keeps for the output.
    std::optional<OutputKind> daemonKind() {
        for (const OutputProfile& p : call<Outputs>("GET", "/outputs").reply.outputs)
            if (p.uid == "speakers") return p.kind;
        return std::nullopt;
    }
};

// A kind picked while the store has not heard of the output yet (korveld still starting,
// the store not yet connected) is kept, the newest of several, and saved with the first
// output the store learns of; once the output is known a pick is saved at once. Each case
// runs a fresh store over the same korveld and asks for a kind other than the one it keeps.
TEST_F(KindOnKorveld, AKindPickedBeforeTheOutputIsKnownIsSavedOnceItIs) {
    struct Case {
        const char* name;
        std::vector<OutputKind> before;  // picked before the store runs
        std::optional<OutputKind> after;  // picked once the output is known
        OutputKind kept;
    };
    const std::vector<Case> cases = {
        {"one pick before the output", {OutputKind::headphones}, std::nullopt, OutputKind::headphones},
        {"the newest of two picks", {OutputKind::headphones, OutputKind::speakers}, std::nullopt, OutputKind::speakers},
        {"a pick with the output known", {}, OutputKind::headphones, OutputKind::headphones},
    };
    ASSERT_EQ(daemonKind(), std::nullopt);
    for (const Case& c : cases) {
        auto made = std::make_unique<EQStore>(client, main);
        EQStore& store = *made;
        for (OutputKind kind : c.before) store.onboarding.setKind(kind);
        EXPECT_FALSE(store.sound.output().peek()) << c.name;
        EXPECT_EQ(store.onboarding.kindWaiting(), c.before.empty() ? std::nullopt : std::optional(c.before.back()))
            << c.name;
        Job loop = spawn(main, store.connectionLoop.run());
        ASSERT_TRUE(until([&] { return store.sound.output().peek().has_value(); })) << c.name;
        if (c.after) store.onboarding.setKind(*c.after);
        EXPECT_TRUE(until([&] { return store.sound.output().peek() && store.sound.output().peek()->kind == c.kept; })) << c.name;
        EXPECT_EQ(daemonKind(), c.kept) << c.name;
        EXPECT_EQ(store.onboarding.kindWaiting(), std::nullopt) << c.name;
        loop.cancel();
        main.runUntil([&] { return loop.done(); });
        made.reset();
        main.runUntilIdle();
    }
}

}  // namespace onboarding_domain_korveld_test
}  // namespace
