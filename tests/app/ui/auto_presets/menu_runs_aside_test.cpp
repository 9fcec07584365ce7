// The menus' runs of items made aside. A menu that goes before its run ends never waits for
// it (the aside worker is held by the test while the menu goes, so a wait would never end
// but for the watchdog), and the run's value is dropped on the aside worker when it ends.
// And the Assign Preset menu judges whether a list calls for a run made anew in proportion
// to what it changed, where the list says so.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/runtime/aside.h"
#include "app/ui/auto_presets/offered_presets.h"
#include "app/ui/panel/context_eq_views.h"

using namespace korvel::app;
using namespace std::chrono_literals;

namespace {

// A gate threads wait at until it opens. A wait that never ends is ended by the watchdog,
// which opens the gate after 20 s and notes it: the case then fails rather than hangs.
class Gate {
public:
    Gate() {
        watchdog_ = std::thread([this] {
            std::unique_lock guard(lock_);
            if (!changed_.wait_for(guard, 20s, [&] { return open_; })) {
                open_ = forced_ = true;
                changed_.notify_all();
            }
        });
    }
    ~Gate() {
        open();
        watchdog_.join();
    }
    // Any thread. Notes a thread at the gate, and waits there until it opens.
    void pass() {
        std::unique_lock guard(lock_);
        ++waiting_;
        changed_.notify_all();
        changed_.wait(guard, [&] { return open_; });
    }
    void open() {
        std::lock_guard guard(lock_);
        open_ = true;
        changed_.notify_all();
    }
    // Waits for a thread to reach the gate.
    bool reached() {
        std::unique_lock guard(lock_);
        return changed_.wait_for(guard, 20s, [&] { return waiting_ > 0; });
    }
    // Whether the gate is still shut by the test, not opened by the watchdog.
    bool shut() {
        std::lock_guard guard(lock_);
        return !open_ && !forced_;
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    int waiting_ = 0;      // guarded by lock_
    bool open_ = false;    // guarded by lock_
    bool forced_ = false;  // guarded by lock_
    std::thread watchdog_;
};

// Whether every job posted to the aside worker before now has run.
bool asideWorkerCaughtUp() {
    auto done = std::make_shared<std::promise<void>>();
    auto caughtUp = done->get_future();
    asideWorker().post([done] { done->set_value(); });
    return caughtUp.wait_for(20s) == std::future_status::ready;
}

// Where a value was dropped: noted by the last copy of it.
struct Dropped {
    std::mutex lock;
    std::condition_variable noted;
    std::optional<std::thread::id> on;  // guarded by lock
    std::optional<std::thread::id> waitFor() {
        std::unique_lock guard(lock);
        noted.wait_for(guard, 20s, [&] { return on.has_value(); });
        return on;
    }
};
struct Probe {
    std::shared_ptr<Dropped> dropped;
    explicit Probe(std::shared_ptr<Dropped> d) : dropped(std::move(d)) {}
    Probe(Probe&&) = default;
    Probe& operator=(Probe&&) = default;
    ~Probe() {
        if (!dropped) return;
        std::lock_guard guard(dropped->lock);
        dropped->on = std::this_thread::get_id();
        dropped->noted.notify_all();
    }
};

PresetList tenThousand() {
    std::vector<Preset> many;
    for (int i = 0; i < 10000; ++i) {
        Preset p;
        p.id = "p-" + std::to_string(i);
        p.name = "Mine " + std::to_string(i % 5000);
        p.kind = i % 2 ? Kind::graphic : Kind::parametric;
        many.push_back(std::move(p));
    }
    return PresetList(std::move(many));
}

}  // namespace

// A run whose owner goes while it is being made, and one whose owner goes after it ended
// untaken: the owner's end returns while the making is still held, and the value goes on
// the aside worker, never on the owner's thread.
TEST(AsideRunOfAGoneOwner, IsDroppedOnTheAsideWorkerWithoutBeingWaitedFor) {
    for (const bool ended : {false, true}) {
        SCOPED_TRACE(ended ? "gone after the run ended" : "gone while the run is made");
        Gate making;
        if (ended) making.open();
        auto dropped = std::make_shared<Dropped>();
        std::thread::id madeOn;
        {
            Aside<Probe> run([&, dropped] {
                madeOn = std::this_thread::get_id();
                making.pass();
                return Probe(dropped);
            });
            ASSERT_TRUE(making.reached());
            if (ended) {
                ASSERT_TRUE(asideWorkerCaughtUp() && run.ready());
            }
        }
        if (!ended) {
            EXPECT_TRUE(making.shut()) << "the owner's end waited for the run";
            making.open();
        }
        const std::optional<std::thread::id> on = dropped->waitFor();
        ASSERT_TRUE(on.has_value()) << "the value was never dropped";
        EXPECT_EQ(*on, madeOn);
        EXPECT_NE(*on, std::this_thread::get_id());
    }
}

// The Assign Preset menu and the add sheets' preset pop-up, each gone right after it began
// making its items of 10,000 presets aside: its end returns while the aside worker is
// still held (the run not even begun), and once the worker goes on, a menu made anew
// takes a run of its own of every preset.
TEST(AsideRunOfAGoneOwner, AMenuGoneRightAfterPreparingTenThousandPresetsReturnsAtOnce) {
    const PresetList presets = tenThousand();
    struct Owner {
        const char* what;
        std::function<void()> madeAndGone;
        std::function<std::size_t()> madeAnew;  // how many items a new one follows with
    };
    const std::vector<Owner> owners = {
        {"the Assign Preset menu",
         [&] {
             ContextEQMenu::Kept kept;
             kept.prepare(presets);
         },
         [&] {
             ContextEQMenu::Kept kept;
             kept.prepare(presets);
             return kept.follow(presets).size();
         }},
        {"the add sheets' preset pop-up",
         [&] {
             ui::OfferedPresets offered;
             offered.prepare(presets);
         },
         [&] {
             ui::OfferedPresets offered;
             offered.prepare(presets);
             return offered.follow(presets).size();
         }},
    };
    for (const Owner& owner : owners) {
        SCOPED_TRACE(owner.what);
        Gate worker;
        asideWorker().post([&worker] { worker.pass(); });
        ASSERT_TRUE(worker.reached());
        owner.madeAndGone();
        EXPECT_TRUE(worker.shut()) << "the menu's end waited for its run";
        worker.open();
        ASSERT_TRUE(asideWorkerCaughtUp());
        EXPECT_EQ(owner.madeAnew(), presets.size());
    }
}

// The Assign Preset menu's run over ten thousand presets judged for each list it is shown:
// a list made from the one before by replacing a row (a band dragged, a save answered) by
// that row, without comparing whole lists; any other list by comparing it with the run's.
// Either way the run is made whole aside only where the stretch between the first and the
// last row changed is most of the list, as the lists compared apart say, and the menu then
// lists every preset by id with the names it was last given.
TEST(AssignPresetMenuGreyedRun, JudgesAListMadeByReplacingARowByThatRow) {
    const PresetList base = tenThousand();
    auto renamed = [](const PresetList& list, std::size_t at, const std::string& name) {
        Preset p = list[at];
        p.name = name;
        return list.replaced(at, std::make_shared<const Preset>(std::move(p)));
    };
    struct Case {
        const char* what;
        std::function<std::vector<PresetList>()> lists;
        std::size_t walks;
    };
    const std::vector<Case> cases = {
        {"a band dragged: one row replaced 200 times",
         [&] {
             std::vector<PresetList> out{base};
             for (int i = 0; i < 200; ++i) out.push_back(renamed(out.back(), 5000, "Dragged " + std::to_string(i)));
             return out;
         },
         0},
        {"the first row replaced, then the last",
         [&] {
             std::vector<PresetList> out{renamed(base, 0, "First")};
             out.push_back(renamed(out.back(), 9999, "Last"));
             return out;
         },
         0},
        {"a row removed, then one far from it replaced",
         [&] {
             std::vector<PresetList> out{base.without("p-100")};
             out.push_back(renamed(out.back(), 9000, "Far"));
             return out;
         },
         1},
        {"a row removed, then one near it replaced",
         [&] {
             std::vector<PresetList> out{base.without("p-100")};
             out.push_back(renamed(out.back(), 2000, "Near"));
             return out;
         },
         1},
        {"the same rows read anew", [&] { return std::vector<PresetList>{PresetList(base.rows())}; }, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ContextEQMenu::Kept kept;
        kept.prepare(base);
        ASSERT_TRUE(asideWorkerCaughtUp());
        ASSERT_NE(kept.greyed(), nullptr);
        const std::size_t made = kept.itemsMade();
        const std::vector<PresetList> lists = c.lists();
        for (const PresetList& list : lists) kept.prepare(list);
        EXPECT_EQ(kept.walks(), c.walks);
        const PresetList& last = lists.back();
        const ui::ChangedSpan apart = ui::changedSpan(base.rows(), last.rows());
        const bool aside = apart.after >= std::max(ContextEQMenu::Kept::kAside, last.size() / 2);
        ASSERT_TRUE(asideWorkerCaughtUp());
        ASSERT_NE(kept.greyed(), nullptr);
        EXPECT_EQ(kept.greyed()->list.sameRows(last), aside);
        EXPECT_EQ(kept.itemsMade() - made, aside ? last.size() : 0);
        const ui::PopUpEntries& run = kept.follow(last);
        ASSERT_EQ(run.size(), last.size());
        std::size_t i = 0;
        for (const ui::PopUpEntry& entry : run) {
            ASSERT_TRUE(entry.asItem());
            EXPECT_EQ(entry.asItem()->value, last[i].id);
            EXPECT_TRUE(entry.asItem()->title.startsWith(QString::fromStdString(last[i].name))) << i;
            ++i;
        }
    }
}
