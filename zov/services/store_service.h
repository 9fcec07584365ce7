#pragma once
// The store service: the persisted state, its one lock and its write path.
//
// It owns the store lock, "zov.json", the write transaction (copy, change, save, swap
// in) and the turns that keep the "state", "presets" and "sync" frames of every
// publisher in revision order. What a write makes the rest of the daemon do (the state
// snapshot, the plan handed to the engine, the preview a write drops) comes in through
// `Followers`, which the daemon sets once at start-up.
//
// A change receives the next store (a copy of the committed one whose revision already
// counts one up; its large members stay shared until the change edits them) and
// returns a reply value or a refusal; `update` saves the copy to "zov.json", swaps it
// in, and only then makes the rest of the daemon follow: the reply's revision and the
// "state" (then "presets", then "sync") frames in revision order. The chain is planned
// from the copy and handed to the engine while the file is written (a change is heard
// without waiting for the disk's flush), or from the committed store before the lock
// is given up for a change of the gain settings or one with work after its commit
// (other than swapping in the plugin instance its next store plays, `incoming`). A
// refusal or a failed save leaves the store, the file, the revision, the chain played
// and the event streams as they were. While the copy is saved, readers of the
// store see the committed one; no other write begins until this one is swapped in, so
// saves keep the order of revisions. Neither a plan for what changed beside the store
// (`plan_beside`) nor what a plan publishes (`with_live`) waits for a write's flush.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/json.h"
#include "zov/http/hub.h"
#include "zov/http/reply.h"
#include "zov/store/store.h"
#include "zov/support/shared_poison_lock.h"
#include "zov/support/status_text.h"
#include "zov/support/turns.h"

namespace zov {

// The synced target a sync write wrote: its token takes the write's operation even when
// its value did not change, so the write always counts as stamped.
struct OwnTarget {
    std::string kind;
    std::string key;
    std::string operation;
};

struct Change {
    // Writes only the next store; may read the daemon's other state.
    std::function<Routed(Store& next)> apply;
    // Whether the committed preset list goes out as a "presets" frame.
    bool announces_presets = false;
    // Work done once the change is committed, with the store lock still held. The write
    // then waits for its commit to plan, unless the work is to swap in the plugin
    // instance the next store carries (`Store::incoming`).
    std::function<void()> after_commit;
    // Set by sync writes only.
    std::optional<OwnTarget> own_target = std::nullopt;
    // Whether the plugins hear the selection once the write is out; writes of one
    // plugin's own settings leave the others alone.
    bool tells_selection = true;
};

// The sentence of a failed save: "save PATH: REASON".
std::string save_failure(const std::filesystem::path& path, const std::string& reason);

class StoreService {
public:
    using Guard = SharedPoisonLock<Store>::Guard;
    // Plans the chain from the store `held` and hands it, calling `release` as soon as
    // it has taken what it needs of `held` (see `Followers::plan`).
    using Plan = std::function<void(Store& held, const std::function<void()>& release)>;
    // Work on the live store under the store lock.
    using Step = std::function<void(Store& live)>;

    // What a write asks of the rest of the daemon. Every member is set.
    struct Followers {
        // The current output, read under the store lock (a Sweep Tune preview lives
        // only while its output is current).
        std::function<std::optional<std::string>()> current_output;
        // A committed write dropped the Sweep Tune preview; under the store lock.
        std::function<void()> preview_dropped;
        // The state snapshot of the store, which the caller holds locked.
        std::function<korvel::json::Value(const Store& store)> snapshot;
        // Plans the chain from the store `held` and hands it, calling `release` as soon
        // as it has taken what it needs of `held` (calling it itself when it plans
        // nothing); publishes into the live store through the store lock. Called under
        // the store lock right after a write is swapped in (`release` then gives the
        // lock up), or on a thread of its own with the next store while the writer
        // saves it (the hand-off may only read the store then).
        Plan plan;
        // After the write's chain was handed, without the store lock: `snapshot` then
        // takes the faults as they stand.
        std::function<void(korvel::json::Value& snapshot)> handed;
        // Whether the plugin with that id is loaded (the sync snapshot names them).
        std::function<bool(std::string_view id)> plugin_loaded;
    };

    StoreService(std::filesystem::path state_file, Hub& hub);
    StoreService(const StoreService&) = delete;
    StoreService& operator=(const StoreService&) = delete;

    // "zov.json" in the data folder.
    const std::filesystem::path state_file;
    // Set once at start, before publication; read without a lock afterwards.
    std::optional<Recovered> recovered_from_backup;  // the state file did not read; its backup did
    std::optional<std::string> store_refused;         // the state file was refused: running on defaults
    // Keeps "state", "presets" and "sync" frames in revision order across every
    // publisher; a ticket is drawn under the store lock.
    Turns turns;

    // The store lock: every write, and every read that must not see a write half done.
    // A write transaction lets readers (`read`) in while it saves.
    Guard lock() { return store_.lock(); }
    auto read() { return store_.read(); }
    // The store's "matched" filter design setting. Takes the store lock.
    bool design() { return lock()->advanced.matched; }

    // Start-up only, before publication.
    void follow(Followers followers) { followers_ = std::move(followers); }

    // The write transaction: copy, change, save, swap in, plan, publish. Tells no
    // plugin anything. Any thread.
    Routed update(const Change& change);
    // Plans again for what a plan reads beside the store (the engine's output or rate,
    // say), without waiting for a write's flush: `plan` is given a copy of the store
    // that plays next, under a reader's guard that `release` lets go. While a write
    // that planned its chain ahead saves, that is the store it saves, and this plan's
    // ticket comes after that write's own plan (should the save fail, the write plans
    // the committed store again after both); while another write saves, it is the
    // committed store, and that write plans its own once it is committed. Any thread
    // without the store lock.
    void plan_beside(const Plan& plan);
    // Runs `step` on the live store under the store lock: now, or, while a write saves
    // "zov.json", once that write holds the store again (committed, or as it was when
    // the save failed) and before it lets go, so that the caller waits for no flush.
    // Of the steps given while one write saves, only the one of the highest `order`
    // runs (a plan's findings: only the newest plan's count). Any thread without the
    // store lock.
    void with_live(std::uint64_t order, Step step);
    // Locks the store, publishes its snapshot as a "state" frame in revision order and
    // returns the snapshot.
    korvel::json::Value publish_state();
    // The JSON of GET /sync/state and the "sync" event for `store`, which the caller
    // holds locked.
    korvel::json::Value sync_snapshot(const Store& store) const;
    // The "state" snapshot of `store`, which the caller holds locked.
    korvel::json::Value snapshot(const Store& store) const { return followers_.snapshot(store); }
    // Publishes the "sync" frame of the committed store `held` guards, in revision
    // order; gives the lock up while it waits for its turn.
    void publish_sync(Guard held) { take_turn(std::move(held), true); }
    // Waits for the committed write's turn among the frames in revision order, giving
    // the lock up meanwhile, so that every earlier write's frames are out before it
    // answers; then publishes its "sync" frame when `sync`.
    void take_turn(Guard held, bool sync);
    // A write that plans nothing and publishes no "state" frame: copy, change, save,
    // swap in, "sync" when a synced value changed. The save's refusal, or none.
    std::optional<StatusText> quiet_write(const std::function<void(Store& next)>& change);

private:
    // The write transaction's steps, in the order `update` takes them.
    // What a write keeps up beside its change.
    struct Upkeep {
        bool preview_dropped = false;  // the Sweep Tune preview no longer fits the store
        bool stamped = false;          // a synced value changed
    };
    // Drops what the change left stale in `next` (the compare preset, the preview),
    // stamps the synced values it changed; or refuses a store over the presets' bound.
    std::optional<StatusText> keep_up(const Store& committed, Store& next, const Change& change, Upkeep& upkeep) const;
    // Whether the chain of `next` is planned and handed while the file is written.
    static bool plans_ahead(const Change& change, const Store& committed, const Store& next);
    // Saves `next` while readers see the committed store; the error text, or none.
    std::optional<std::string> save_among_readers(Guard& store_guard, const Store& next, bool ahead,
                                                  std::optional<std::pair<std::uint64_t, Step>>& later);
    // Swaps `next` in as the live store and runs the step given meanwhile.
    static void commit(Store& live, Store next, std::optional<std::pair<std::uint64_t, Step>>& later);
    // The frames a committed write sends, made under the store lock.
    struct Announcement {
        std::uint64_t revision = 0;
        korvel::json::Value state;
        std::optional<Frame> presets;  // the whole "presets" frame
        // The committed store, when no stream was open to be sent its list: the frame is
        // made only if one opens before it is sent.
        std::optional<Store> unlisted;
        std::optional<korvel::json::Value> sync;
    };
    Announcement announce(const Change& change, const Upkeep& upkeep, const Store& committed);
    // Sends them, in their turn.
    void publish(Announcement said);

    SharedPoisonLock<Store> store_;
    // While a write saves: the store it saves when it planned its chain ahead, for the
    // plans beside it, and the steps given for its end. Begun and ended by the writer
    // while it holds the store alone; `held` gets the step to run once it has ended.
    class Saving {
    public:
        Saving(StoreService& service, const Store* ahead, std::optional<std::pair<std::uint64_t, Step>>& held);
        Saving(const Saving&) = delete;
        Saving& operator=(const Saving&) = delete;
        ~Saving();

    private:
        StoreService& service_;
        std::optional<std::pair<std::uint64_t, Step>>& held_;
    };
    // Read under a reader's guard.
    const Store* saving_ahead_ = nullptr;
    std::mutex later_lock_;
    bool saving_ = false;                                  // guarded by later_lock_
    std::optional<std::pair<std::uint64_t, Step>> later_;  // guarded by later_lock_
    Hub& hub_;
    Followers followers_;
};

}  // namespace zov
