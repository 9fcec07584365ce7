// What a selection copies of the store: the write transaction and the plan it hands
// over share the store's large members with the committed store; only a write that
// changes one of them copies it, once.

#include <gtest/gtest.h>


#include "korvel-host/builtin.h"
#include "korvel-host/load.h"
#include "tests/support/temp_folder.h"
#include "tests/zov/engine/taking_engine.h"
#include "tests/zov/services/unsaved_store.h"
#include "zov/engine/control.h"
#include "zov/services/store_service.h"

namespace zov {
namespace {
namespace selection_copies_test {

using zov::testing::TakingEngine;

// Copies made of each large member of the store so far.
struct Clones {
    // The counters belong to the types and run on for the whole process, so they hold copies made
    // by earlier tests too. Constructing a Clones reads them all at that moment, and only the
    // difference of two readings means anything. A list clone copies the pointers to the presets;
    // a preset clone copies one preset's contents.
    std::uint64_t lists = PresetList::list_clones();
    std::uint64_t presets = PresetList::clones();
    std::uint64_t plugins = CopyOnWrite<std::map<std::string, json::Value>>::clones();
    std::uint64_t json = CopyOnWrite<json::Value>::clones();
    std::uint64_t sync = CopyOnWrite<SyncMeta>::clones();

    // This reading is the later one and `start` the earlier; swapped, the unsigned differences
    // would wrap around.
    Clones since(const Clones& start) const {
        return Clones{lists - start.lists, presets - start.presets, plugins - start.plugins, json - start.json,
                      sync - start.sync};
    }
    friend bool operator==(const Clones&, const Clones&) = default;
};

// GoogleTest finds this by the argument's type and prints the counts by name when a comparison
// fails.
void PrintTo(const Clones& c, std::ostream* out) {
    *out << "{lists " << c.lists << ", presets " << c.presets << ", plugins " << c.plugins << ", json " << c.json << ", sync " << c.sync << "}";
}

// A store service whose writes plan and hand the chain as the daemon's do, over a store
// file that is never written (a refused one), with the built-in plugins.
class SelectionCopies : public ::testing::Test {
protected:
    // The store is filled and moved in before any test reads the counters, so copies made by the
    // edits here are not counted. The plugin entry "context-eq" is also the value a refused write
    // must leave untouched.
    SelectionCopies() : service(folder / "zov.json", hub) {
        testing::write_refused_store(folder / "zov.json");
        Store store = testing::with_copies(20);
        store.plugins.edit()["context-eq"] = json::parse(R"({"tracks": {"t1": "copy1"}})");
        store.remote = json::parse(R"({"enabled": true})");
        store.streaming = json::parse(R"({"queue": []})");
        *service.lock() = std::move(store);

        std::vector<PluginHandle> handles;
        for (const auto* table : korvel_host::builtin_tables()) handles.push_back(korvel_host::builtin(*table));
        list.replace(std::move(handles));
        EngineControl::Links links;
        // This link locks the store itself, while the plan follower below is given the store that
        // the write already holds and passes it on with its release callback.
        links.with_store = [this](const std::function<void(Store&, const PlanFacts&)>& f) {
            auto held = service.lock();
            f(*held, kSpeakers);
        };
        // The plan follower reaches for `control` on a write, so it has to be built, and have its
        // engine, before the first update.
        control = std::make_unique<EngineControl>(list, links);
        control->set_engine(engine);
        service.follow(StoreService::Followers{
            .current_output = [] { return std::optional<std::string>("speakers"); },
            .preview_dropped = [] {},
            .snapshot = [](const Store& committed) { return committed.state(); },
            .plan = [this](Store& held, const std::function<void()>& release) { control->plan_and_hand(held, kSpeakers, release); },
        .handed = [](json::Value&) {},
            .plugin_loaded = [](std::string_view) { return false; },
        });
    }

    // Selecting runs through update() like any other write, so copies made by the transaction and
    // by the plan handed over are both counted.
    Routed select(const std::string& id) {
        return service.update(Change{[id](Store& next) -> Routed {
                                         next.selected = id;
                                         next.overlay.reset();
                                         return next.state();
                                     },
                                     false, nullptr});
    }

    // The service is built from the folder and the hub and so stands after them. The control is
    // declared last and goes first, while the list, engine and service it was linked to still
    // exist.
    testing::TempFolder folder;
    Hub hub;
    StoreService service;
    PluginList list;
    std::shared_ptr<TakingEngine> engine = std::make_shared<TakingEngine>();
    const PlanFacts kSpeakers{"speakers", std::nullopt, std::nullopt};
    std::unique_ptr<EngineControl> control;
};

TEST_F(SelectionCopies, ASelectionCopiesNoneOfTheLargeMembers) {
    // This copy shares the large members with the committed store, so the shares_with checks at
    // the end can show that the store still holds the very same ones after six selections.
    const Store before = *service.lock();
    for (const bool draft : {false, true}) {
        SCOPED_TRACE(draft ? "with a draft open" : "without a draft");
        if (draft) {
            auto held = service.lock();
            // The draft is put into the committed store before the counters are read, so making it
            // is not charged to the selections.
            held->draft = held->selected_preset();
        }
        const std::uint64_t handed = engine->id;
        const Clones start;
        for (const char* id : {"graphic-normal", "copy7", "flat"}) {
            const Routed outcome = select(id);
            if (const auto* refusal = std::get_if<StatusText>(&outcome)) {
                ADD_FAILURE() << refusal->text;
            }
        }
        // The fresh Clones() reads the counters again; all five differences must be 0 over the
        // three selections of this round.
        EXPECT_EQ(Clones().since(start), (Clones{0, 0, 0, 0, 0}));
        // The engine's id goes up by one for each chain handed, so from 4 it would reach 7.
        // Without this check, selections that planned nothing would pass the copy count too.
        EXPECT_EQ(engine->id, handed + 3) << "every selection was planned and handed";
    }
    auto held = service.lock();
    EXPECT_EQ(held->selected, "flat");
    EXPECT_TRUE(held->presets.shares_with(before.presets));
    EXPECT_TRUE(held->builtins.shares_with(before.builtins));
    EXPECT_TRUE(held->plugins.shares_with(before.plugins));
    EXPECT_TRUE(held->remote.shares_with(before.remote));
    EXPECT_TRUE(held->streaming.shares_with(before.streaming));
}

// `before` still shares the members when the write begins, so an edit has to copy what it touches
// instead of changing it in place.
TEST_F(SelectionCopies, AWriteCopiesOnlyWhatItChangesAndLeavesTheCommittedStoreAsItWas) {
    const Store before = *service.lock();
    const Clones start;
    const Routed renamed = service.update(Change{[](Store& next) -> Routed {
                                                     next.presets.edit()[1].name = "Renamed";
                                                     return next.state();
                                                 },
                                                 true, nullptr});
    ASSERT_FALSE(refused(renamed));
    // Editing index 1 copies the list's pointers once and then that one preset. The plan made
    // after the write adds no copies of its own.
    EXPECT_EQ(Clones().since(start), (Clones{1, 1, 0, 0, 0})) << "the list's pointers once, and the one preset renamed";
    {
        auto held = service.lock();
        EXPECT_EQ(held->presets[1].name, "Renamed");
        EXPECT_NE(before.presets[1].name, "Renamed") << "a copy taken before the write keeps what it saw";
        // Only index 1 may differ; the other entries of both lists must still point to the same
        // presets.
        for (std::size_t i = 0; i < held->presets.size(); ++i)
            EXPECT_EQ(held->presets.same_at(i, before.presets, i), i != 1) << "preset " << i;
        EXPECT_TRUE(held->plugins.shares_with(before.plugins));
    }

    // A refused write leaves the committed store and every copy of it alone.
    const Routed refusal = service.update(Change{[](Store& next) -> Routed {
                                                     // The edit takes place in the transaction's own
                                                     // store. Returning a StatusText refuses the write,
                                                     // so the emptied entry is dropped with that store
                                                     // and never committed.
                                                     next.plugins.edit()["context-eq"] = json::Value::object();
                                                     return StatusText{409, "no"};
                                                 },
                                                 false, nullptr});
    EXPECT_TRUE(refused(refusal));
    EXPECT_EQ(service.lock()->plugins.at("context-eq"), json::parse(R"({"tracks": {"t1": "copy1"}})"));
}

}  // namespace selection_copies_test
}  // namespace
}  // namespace zov
