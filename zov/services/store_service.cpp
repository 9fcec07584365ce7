#include "zov/services/store_service.h"

#include <condition_variable>
#include <functional>
#include <mutex>
#include <utility>

#include "zov/http/reply_slots.h"
#include "zov/store/log.h"
#include "zov/store/sweep_invalidates.h"
#include "zov/store/sync_state.h"
#include "zov/support/kept_threads.h"

namespace zov {

namespace json = korvel::json;

namespace {

// The preset a store plays: the selected one.
const NamedPreset* playing(const Store& store) { return store.get(store.selected); }

std::optional<json::Value> preset_json(const Store& store, const std::string& id) {
    if (const NamedPreset* preset = store.get(id)) return preset->to_json();
    return std::nullopt;
}

// Keeps the compare preset only while it still stands for the preset it was taken of,
// unchanged by this write.
void compare_upkeep(const Store& committed, Store& next) {
    if (!next.stand_in) return;
    std::string key;
    if (next.draft) {
        key = next.draft->id;
    } else if (const NamedPreset* preset = playing(next)) {
        key = preset->id;
    }
    if (key != next.stand_in->id) {
        next.stand_in.reset();
        return;
    }
    if (preset_json(next, key) != preset_json(committed, key)) next.stand_in.reset();
}

// The refusal of a save that failed with `error`.
StatusText save_refusal(const std::filesystem::path& state_file, const std::string& error) {
    if (error == kStoreFullText) return StatusText{413, error};
    if (error == kStoreTooDeepText) return StatusText{400, error};
    return StatusText{500, save_failure(state_file, error)};
}

// The threads that plan writes ahead: one is kept between writes, so that a drag's
// writes, one after another, start no thread each.
KeptThreads& plan_threads() {
    static KeptThreads* const threads = new KeptThreads("plan-ahead", 1);  // never destroyed
    return *threads;
}

// A plan of the next store on a thread of its own, started before the store is saved:
// the plan reads the store it is given and hands the chain while the writer flushes
// the file; it publishes into the live store once the writer has committed (the writer
// runs the step it gives `with_live` meanwhile; else it takes the store lock once the
// writer has let go). Ends (waits for the plan) when destroyed.
class AheadPlan {
public:
    AheadPlan(const StoreService::Plan& plan, Store& next) {
        plan_threads().run([this, &plan, &next] {
            try {
                plan(next, [this] { mark(taken_); });
            } catch (const std::exception& e) {
                log_line(log_stamp() + " zov: planning the chain of a write failed: " + e.what());
            } catch (...) {
                log_line(log_stamp() + " zov: planning the chain of a write failed");
            }
            mark(taken_);
            mark(done_);
        });
    }
    AheadPlan(const AheadPlan&) = delete;
    AheadPlan& operator=(const AheadPlan&) = delete;
    ~AheadPlan() { wait_for(done_); }

    // Until the plan has taken what it needs of the next store (which may then move).
    void wait_taken() { wait_for(taken_); }

private:
    // Notified under the lock: once `done_` is seen the plan may be destroyed.
    void mark(bool& flag) {
        std::lock_guard guard(lock_);
        flag = true;
        changed_.notify_all();
    }
    void wait_for(const bool& flag) {
        std::unique_lock guard(lock_);
        changed_.wait(guard, [&flag] { return flag; });
    }

    std::mutex lock_;
    std::condition_variable changed_;
    bool taken_ = false;  // guarded by lock_
    bool done_ = false;   // guarded by lock_
};

// After a failed save, with the store lock still held: the step given meanwhile runs on
// the committed store. An early plan (and any plan beside it of the same store) handed
// the chain of a store that was never committed: it ends first (what it found went in
// with that step, or goes in once the lock is let go for it), then the store as
// committed is planned and handed after it.
void plan_committed_again(StoreService::Guard& store_guard, std::optional<AheadPlan>& ahead,
                          std::optional<std::pair<std::uint64_t, StoreService::Step>>& later,
                          const std::function<StoreService::Guard()>& relock, const StoreService::Plan& plan) {
    if (later) later->second(*store_guard);
    if (!ahead) return;
    store_guard.release();
    ahead.reset();
    auto again = relock();
    plan(*again, [&again] { again.release(); });
}

// The "presets" frame of the committed store: the list, made of pieces of each preset's
// text kept since it last changed (none of it copied); or, for a list past what the hub
// carries in one frame, the "refetch" the hub would send in its place.
Frame presets_frame(const Store& committed, std::uint64_t revision) {
    const std::string head = event_frame_head("presets", revision);
    if (head.size() + committed.list_event_bytes() + kFrameEnd.size() > kFrameLimitBytes)
        return Frame(refetch_frame("presets"));
    return committed.list_event_frame(head, kFrameEnd);
}

}  // namespace

std::string save_failure(const std::filesystem::path& path, const std::string& reason) {
    return "save " + path.string() + ": " + reason;
}

StoreService::StoreService(std::filesystem::path state_file, Hub& hub)
    : state_file(std::move(state_file)), hub_(hub) {}

StoreService::Saving::Saving(StoreService& service, const Store* ahead,
                             std::optional<std::pair<std::uint64_t, Step>>& held)
    : service_(service), held_(held) {
    service_.saving_ahead_ = ahead;
    std::lock_guard guard(service_.later_lock_);
    service_.saving_ = true;
}

StoreService::Saving::~Saving() {
    service_.saving_ahead_ = nullptr;
    std::lock_guard guard(service_.later_lock_);
    service_.saving_ = false;
    held_ = std::exchange(service_.later_, std::nullopt);
}

Routed StoreService::update(const Change& change) {
    std::optional<AheadPlan> ahead;  // declared first: it ends once the store lock is given up
    auto store_guard = store_.lock();
    Store next = *store_guard;
    next.revision = store_guard->revision + 1;
    Routed outcome = change.apply(next);
    if (refused(outcome)) return outcome;
    Upkeep upkeep;
    if (auto refusal = keep_up(*store_guard, next, change, upkeep)) return *refusal;
    if (plans_ahead(change, *store_guard, next)) {
        ahead.emplace(followers_.plan, next);  // reads `next` until `wait_taken`
        // The plan has its own copy of the next store, and its ticket, before readers
        // come in: a plan beside this write (`plan_beside`) then comes after it.
        ahead->wait_taken();
    }
    // The step given while the file is written (the findings of a plan), run before the
    // lock is let go.
    std::optional<std::pair<std::uint64_t, Step>> later;
    if (auto save_error = save_among_readers(store_guard, next, ahead.has_value(), later)) {
        plan_committed_again(store_guard, ahead, later, [this] { return store_.lock(); }, followers_.plan);
        return save_refusal(state_file, *save_error);
    }
    commit(*store_guard, std::move(next), later);
    Announcement said = announce(change, upkeep, *store_guard);
    // Drawn under the store lock, so turns follow the order of revisions.
    Turn turn(turns, turns.draw());
    // The plan takes the committed store as it stands, before any later write.
    if (!ahead) followers_.plan(*store_guard, [&store_guard] { store_guard.release(); });
    store_guard.release();
    ahead.reset();  // the early plan published into the committed store

    followers_.handed(said.state);
    turn.wait();
    publish(std::move(said));
    return outcome;
}

std::optional<StatusText> StoreService::keep_up(const Store& committed, Store& next, const Change& change,
                                                Upkeep& upkeep) const {
    compare_upkeep(committed, next);
    upkeep.preview_dropped = sweep_tune::invalidates(committed, next, followers_.current_output());
    if (upkeep.preview_dropped) next.preview.reset();
    upkeep.stamped = next.stamp_sync(committed);
    if (change.own_target) {
        const OwnTarget& own = *change.own_target;
        next.sync.edit().set_token(own.kind, own.key, next.revision, own.operation);
        upkeep.stamped = true;
    }
    if (next.presets.size() > kMaxUserPresets && next.presets.size() > committed.presets.size())
        return StatusText{413, "korvel keeps at most " + std::to_string(kMaxUserPresets) +
                                   " presets of your own: delete one first"};
    return std::nullopt;
}

bool StoreService::plans_ahead(const Change& change, const Store& committed, const Store& next) {
    // The new chain is planned and handed to the engine while the file is written, so
    // that a change is heard when it is planned and not a disk's flush later; a failed
    // save plans the committed store again. The gain mover reads the output's gain
    // settings from the store planned (the volume mode among the settings, the output's
    // record), so a change of those is planned once it is committed, as is a change
    // with work after its commit that a plan reads (an audition ended). A plugin's
    // instance swapped in at the commit is not such work: the next store carries it
    // (`incoming`), and the plans of that store play it.
    return (!change.after_commit || next.incoming) && next.advanced == committed.advanced &&
           next.same_outputs(committed);
}

std::optional<std::string> StoreService::save_among_readers(Guard& store_guard, const Store& next, bool ahead,
                                                            std::optional<std::pair<std::uint64_t, Step>>& later) {
    // Begun before readers come in, and ended once this write holds the store alone again.
    const Saving saving(*this, ahead ? &next : nullptr, later);
    // Readers go on seeing the committed store while the disk works; no other write
    // gets in before this one is swapped in. The plan made ahead hands the chain
    // meanwhile.
    auto readers = store_guard.let_readers_in();
    return next.save(state_file);
}

void StoreService::commit(Store& live, Store next, std::optional<std::pair<std::uint64_t, Step>>& later) {
    live = std::move(next);
    // The incoming instance goes into the plugin list in `after_commit`, before the lock
    // is let go: the committed store's plans take it from there.
    live.incoming.reset();
    if (later) later->second(live);
    reply_revision(live.revision);
}

StoreService::Announcement StoreService::announce(const Change& change, const Upkeep& upkeep, const Store& committed) {
    Announcement said;
    said.revision = committed.revision;
    if (upkeep.stamped) said.sync = sync_snapshot(committed);
    // The follower tells every Sweep Tune tone that its preview is gone.
    if (upkeep.preview_dropped) followers_.preview_dropped();
    if (change.after_commit) change.after_commit();
    said.state = followers_.snapshot(committed);
    // The list of a thousand presets costs as much to write as to read them: with no
    // stream open it is made only if one opens before it is due.
    if (change.announces_presets) {
        if (hub_.reaches_a_stream())
            said.presets = presets_frame(committed, committed.revision);
        else
            said.unlisted.emplace(committed);
    }
    return said;
}

void StoreService::publish(Announcement said) {
    hub_.send(event_frame("state", said.revision, std::move(said.state)));
    // A stream open now was open for "state", or opened after it: either way it is owed
    // the list before what follows.
    if (said.unlisted && hub_.reaches_a_stream()) said.presets = presets_frame(*said.unlisted, said.revision);
    if (said.presets) hub_.send(std::move(*said.presets));
    if (said.sync) hub_.send(event_frame("sync", said.revision, std::move(*said.sync)));
}

void StoreService::plan_beside(const Plan& plan) {
    // A reader's guard: no write commits while it is held, and a write that saves lets
    // it in.
    auto reading = store_.read();
    Store copy = saving_ahead_ != nullptr ? *saving_ahead_ : *reading;
    plan(copy, [&reading] { reading.release(); });
}

void StoreService::with_live(std::uint64_t order, Step step) {
    {
        std::lock_guard guard(later_lock_);
        if (saving_) {
            if (!later_ || later_->first < order) later_.emplace(order, std::move(step));
            return;
        }
    }
    auto held = store_.lock();
    step(*held);
}

json::Value StoreService::publish_state() {
    auto store_guard = store_.lock();
    json::Value snapshot = followers_.snapshot(*store_guard);
    const std::uint64_t revision = store_guard->revision;
    Turn turn(turns, turns.draw());
    store_guard.release();
    turn.wait();
    hub_.send(event_frame("state", revision, snapshot));
    return snapshot;
}

json::Value StoreService::sync_snapshot(const Store& store) const {
    return zov::sync_snapshot(store, followers_.plugin_loaded);
}

void StoreService::take_turn(Guard held, bool sync) {
    std::optional<json::Value> frame;
    if (sync) frame = sync_snapshot(*held);
    const std::uint64_t revision = held->revision;
    Turn turn(turns, turns.draw());
    held.release();
    turn.wait();
    if (frame) hub_.send(event_frame("sync", revision, std::move(*frame)));
}

std::optional<StatusText> StoreService::quiet_write(const std::function<void(Store& next)>& change) {
    auto held = store_.lock();
    Store next = *held;
    next.revision = held->revision + 1;
    change(next);
    const bool stamped = next.stamp_sync(*held);
    if (auto error = next.save(state_file)) return save_refusal(state_file, *error);
    *held = std::move(next);
    reply_revision(held->revision);
    if (stamped) publish_sync(std::move(held));
    return std::nullopt;
}

}  // namespace zov
