// The plugin chain's reads and actions: the hosted list read with generations, so that a
// slower fetch cannot undo a newer one and a local change made while a fetch ran survives
// it; what runs; bypass and retry, one plugin or all waiting ones under one deadline; and
// the phone remote following the "remote" plugin's switch.
#include "app/store/domains/plugins_domain.h"

#include <algorithm>

#include "app/client/path_segment.h"
#include "app/store/domains/remote_domain.h"
#include "app/store/domains/volume_domain.h"
#include "app/store/sound_cards.h"

namespace korvel::app {

namespace {
// The body of POST /plugins/{id}/bypass.
struct BypassRequest {
    bool bypass = false;
};
}  // namespace
}  // namespace korvel::app

namespace korvel::app::json {
KORVEL_APP_KEYS(BypassRequest, key("bypass", &T::bypass));
}  // namespace korvel::app::json

namespace korvel::app {


PluginsDomain::PluginsDomain(StoreShared& shared, Around around) : shared_(shared), around_(std::move(around)) {}

Task<void> PluginsDomain::fetchPluginVersions() {
    // Taken before the request goes out, so that everything numbered higher is known to have
    // happened after it. Example: this fetch takes 5 and a bypass reply then takes 6; when the
    // list arrives, 6 > 5 keeps the local entry of that plugin.
    const std::int64_t generation = pluginsGeneration_.peek() + 1;
    pluginsGeneration_.set(generation);
    auto reading = shared_.client().revisioned<std::vector<PluginInfo>>("GET", "/plugins");
    std::optional<std::vector<PluginInfo>> fetched;
    try {
        auto got = co_await std::move(reading);
        fetched = std::move(got.reply);
    } catch (const Cancelled&) {
        // A cancelled fetch leaves without touching `pluginsRead_` or the versions; any other
        // failure goes on below with `fetched` empty.
        throw;
    } catch (...) {
    }
    // Example: fetches 5 and 7 run together and 7 ends first, setting the read mark to 7; when 5
    // arrives, 7 >= 5 drops it.
    if (pluginsRead_.peek() >= generation) co_return;  // a later fetch was taken
    pluginsRead_.set(generation);
    // A failed fetch has still taken its generation, so an earlier one that ends after it is
    // dropped too. The versions become unknown, while the hosted and listed plugins stay as they
    // were.
    if (!fetched) {
        toneVersion_.set(std::nullopt);
        dacSyncVersion_.set(std::nullopt);
        co_return;
    }
    std::vector<PluginInfo> merged = std::move(*fetched);
    const auto& written = pluginsWritten_.peek();
    for (const PluginInfo& local : hostedPlugins_.peek()) {
        auto at = written.find(local.id);
        // Never changed here, or changed before this fetch began: the daemon's list decides, also
        // when it no longer has the plugin.
        if (at == written.end() || at->second <= generation) continue;
        bool replaced = false;
        for (PluginInfo& p : merged)
            if (p.id == local.id) {
                p = local;
                replaced = true;
            }
        // The reply lacks a plugin that was changed here after the request left, so the local
        // entry is added back.
        if (!replaced) merged.push_back(local);
    }
    std::set<std::string> ids;
    for (const PluginInfo& p : merged) ids.insert(p.id);
    listedPlugins_.set(ids);
    received(merged);
    auto versionOf = [&](const std::string& id) -> std::optional<std::string> {
        for (const PluginInfo& p : merged)
            if (p.id == id) return p.version;
        return std::nullopt;
    };
    toneVersion_.set(versionOf("tone"));
    dacSyncVersion_.set(versionOf("dac-sync"));
}

void PluginsDomain::hosted(const PluginInfo& plugin) {
    const std::int64_t generation = pluginsGeneration_.peek() + 1;
    pluginsGeneration_.set(generation);
    // Marks the entry as newer than every fetch already under way; `fetchPluginVersions` compares
    // this number with its own.
    pluginsWritten_.modify([&](std::map<std::string, std::int64_t>& w) { w[plugin.id] = generation; });
    auto list = hostedPlugins_.peek();
    bool found = false;
    for (PluginInfo& p : list)
        if (p.id == plugin.id && !found) {
            p = plugin;
            found = true;
        }
    if (!found) list.push_back(plugin);
    hostedPlugins_.set(list);
}

void PluginsDomain::received(const std::vector<PluginInfo>& list) {
    const auto& now = hostedPlugins_.get();
    if (list == now) return;
    auto waits = [](const std::vector<PluginInfo>& l) {
        return std::any_of(l.begin(), l.end(), [](const PluginInfo& p) { return p.state == "manual_retry"; });
    };
    // Worked out before the list is replaced: true only when one of the two lists has a plugin
    // waiting for a retry and the other has none.
    hostedAnimated_ = waits(list) != waits(now);
    hostedPlugins_.set(list);
}

void PluginsDomain::listedCame(std::set<std::string> ids) {
    for (const PluginInfo& p : hostedPlugins_.peek()) ids.insert(p.id);
    if (listedPlugins_.peek() != ids) listedPlugins_.set(std::move(ids));
}

void PluginsDomain::showContextSettings(const std::optional<ContextEQSettings>& shown) {
    const auto& p = plugins_.peek();
    if (p && p->contextEQ != shown) plugins_.modify([&](std::optional<Plugins>& q) { q->contextEQ = shown; });
}

Plugins PluginsDomain::settingsCame(const Plugins& daemon, std::optional<std::int64_t> revision,
                                    const std::function<bool(SyncField)>& uploading) {
    // Example: a write landed at revision 12, so a snapshot at 10 is older and one at 12 is not. A
    // snapshot without a revision never counts as older.
    auto older = [&](const PluginHold& hold) { return revision && *revision < hold.landed; };
    // What the engine runs: a newer write reply already showed the daemon's value.
    Plugins engine = daemon;
    // Reads the previous `engineSaid_`, so this loop must run before the new value is stored
    // below.
    for (auto& [path, hold] : pluginHolds_)
        if (older(hold) && hold.adopt) hold.adopt(engine, engineSaid_);
    engineSaid_ = engine;
    // What is shown: the user's value while its write is in flight or landed later.
    Plugins shown = daemon;
    const auto& current = plugins_.peek();
    for (auto& [path, hold] : pluginHolds_) {
        // A slot is busy while its own write is in flight, or while the ledger still uploads the
        // synced setting it is keyed to.
        const bool sending = hold.sending.has_value() || (hold.keyed && uploading && uploading(*hold.keyed));
        if (sending) {
            // Parks the daemon's settings for the time after the write. A snapshot older than the
            // slot's last landed write is not parked, and does not replace one parked before.
            if (!older(hold)) hold.held = PluginHold::Held{daemon, revision};
            if (hold.adopt && current) hold.adopt(shown, *current);
        } else {
            hold.held.reset();
            // Nothing is in flight, but the snapshot was taken before the last write landed: the
            // shown value stays. With a newer snapshot the daemon's value shows.
            if (older(hold) && hold.adopt && current) hold.adopt(shown, *current);
        }
    }
    // Only answered, not shown: `plugins_` changes when the caller passes the result to
    // `showSettings`.
    return shown;
}

void PluginsDomain::showSettings(const std::optional<Plugins>& shown) { plugins_.set(shown); }

void PluginsDomain::errorsCame(const std::map<std::string, std::string>& errors) {
    if (pluginErrors_.peek() != errors) pluginErrors_.set(errors);
}

void PluginsDomain::showTone(const std::optional<ToneSettings>& tone) {
    // Before any settings were read this starts from empty ones, so the tone can show alone.
    Plugins next = plugins_.peek().value_or(Plugins{});
    next.tone = tone;
    plugins_.set(next);
}

bool PluginsDomain::pluginEnabled(const std::string& id) {
    // A missing bypass flag counts as not bypassed.
    for (const PluginInfo& p : hostedPlugins_.get())
        if (p.id == id) return !p.bypass.value_or(false);
    return true;
}

void PluginsDomain::switchPlugin(const std::string& id, bool on) {
    setBypass(id, !on);
    // Does not wait for the bypass reply: the remote follows the switch at once, even if the
    // daemon then refuses the bypass.
    if (id == "remote") remoteFollows(on);
}

std::vector<PluginInfo> PluginsDomain::waitingPlugins() {
    std::vector<PluginInfo> out;
    for (const PluginInfo& p : hostedPlugins_.get())
        if (p.state == "manual_retry") out.push_back(p);
    return out;
}

void PluginsDomain::note(const std::string& id, bool on) {
    // Returns when the set already says so, so observers are not called for nothing.
    if (on == turnedOnNow_.peek().contains(id)) return;
    turnedOnNow_.modify([&](std::set<std::string>& ids) {
        if (on)
            ids.insert(id);
        else
            ids.erase(id);
    });
}

bool PluginsDomain::stageRuns(const std::string& id, bool here) {
    const auto card = soundCard(id);
    // An id without a sound card answers false, and so do linear phase and the convolver, whatever
    // their settings.
    if (!card || *card == SoundCard::linearPhase || *card == SoundCard::convolver) return false;
    const auto& p = plugins_.get();
    if (!p || !soundCardOn(*card, *p)) return false;
    // The settings say on; a hosted entry can still say that the stage does not run. A stage with
    // no hosted entry passes.
    for (const PluginInfo& hosted : hostedPlugins_.get()) {
        if (hosted.id != id) continue;
        if (hosted.bypass.value_or(false)) return false;
        if (hosted.state == "bypassed" || hosted.state == "failed" || hosted.state == "manual_retry") return false;
        break;
    }
    if (!here) return true;
    const auto& o = around_.output.get();
    // With no output known, nothing is gated and the stage counts as running. Example: an output
    // whose `gated` list has "crossfeed" answers false with `here` and true without it.
    return !o || std::find(o->gated.begin(), o->gated.end(), id) == o->gated.end();
}

bool PluginsDomain::limiterOn() {
    const auto& p = plugins_.get();
    return p && p->limiter && p->limiter->enabled.value_or(false);
}

void PluginsDomain::setBypass(const std::string& id, bool bypass) {
    // The values are parameters and not captures: a coroutine copies its parameters into its own
    // frame, whereas captures would be gone with the lambda object once `setBypass` returns.
    auto run = [](PluginsDomain* domain, std::string id, bool bypass) -> Task<void> {
        std::exception_ptr failure;
        std::optional<PluginInfo> reply;
        try {
            auto request = domain->shared_.client().revisioned<PluginInfo, BypassRequest>(
                "POST", "/plugins/" + pathSegment(id) + "/bypass", BypassRequest{bypass});
            reply = (co_await std::move(request)).reply;
        } catch (const Cancelled&) {
            throw;
        } catch (...) {
            failure = std::current_exception();
        }
        // Goes through `hosted` to take a new generation, so that a list read already under way
        // cannot undo the reply.
        if (reply) domain->hosted(*reply);
        if (failure) domain->reportFailure(failure, std::nullopt);
    };
    shared_.start(run(this, id, bypass));
}

Task<void> PluginsDomain::retry(std::string id) {
    std::exception_ptr failure;
    std::optional<PluginInfo> reply;
    try {
        auto request = shared_.client().revisioned<PluginInfo>("POST", "/plugins/" + pathSegment(id) + "/retry");
        reply = (co_await std::move(request)).reply;
    } catch (const Cancelled&) {
        throw;
    } catch (...) {
        failure = std::current_exception();
    }
    if (reply) hosted(*reply);
    // Reported here and not thrown, so callers go on after a failed retry: `tryAll` takes the next
    // plugin and `tryAgain` still reads the list. Only a cancellation leaves this task as an
    // exception.
    if (failure) reportFailure(failure, std::nullopt);
}

Task<bool> PluginsDomain::within(std::shared_ptr<Task<void>> work, Executor::TimePoint deadline) {
    // Shared by this coroutine and the abort function, since either may have to cancel the job,
    // which is started only inside the race.
    auto job = std::make_shared<std::optional<Job>>();
    auto race = Async<bool>([this, work, job, deadline](Completion<bool> done, Executor& ex) -> Async<bool>::Abort {
        // The timer and the work both resolve the same completion: false from the deadline, true
        // from the work's end.
        ex.schedule(deadline, [done] { done.resolve(false); });
        auto run = [](std::shared_ptr<Task<void>> work, Completion<bool> done) -> Task<void> {
            co_await std::move(*work);
            done.resolve(true);
        };
        *job = shared_.start(run(work, done));
        return [job] {
            if (*job) (*job)->cancel();
        };
    });
    const bool finished = co_await std::move(race);
    if (!finished && *job) (*job)->cancel();  // the request behind it is dropped
    co_return finished;
}

void PluginsDomain::tryAgain(const std::string& id) {
    auto run = [](PluginsDomain* domain, std::string id) -> Task<void> {
        co_await domain->retry(id);
        co_await domain->fetchPluginVersions();
    };
    shared_.start(run(this, id));
}

void PluginsDomain::tryAll() {
    // The ids are copied first, because each retry's reply changes the hosted list while the run
    // goes on.
    std::vector<std::string> ids;
    for (const PluginInfo& p : waitingPlugins()) ids.push_back(p.id);
    // One deadline for the whole run: a daemon that stalls on one plugin cannot hold the
    // others, nor the list read that follows, for ever.
    const Executor::TimePoint deadline = shared_.main().now() + tryAllWithin;
    auto run = [](PluginsDomain* domain, std::vector<std::string> ids, Executor::TimePoint deadline) -> Task<void> {
        for (const std::string& id : ids) {
            // The time can run out between two plugins; the next request is then not started at
            // all.
            if (domain->shared_.main().now() >= deadline) {
                domain->shared_.report(std::runtime_error("The plugins took too long to retry."), std::nullopt);
                break;
            }
            // Each plugin gets only what is left of the common time. Example: with the default 60
            // seconds, if the first retry takes 45, the second is stopped after 15.
            if (!co_await domain->within(std::make_shared<Task<void>>(domain->retry(id)), deadline)) {
                domain->shared_.report(std::runtime_error("The plugins took too long to retry."), std::nullopt);
                break;
            }
        }
        // Also runs after a timeout, so the list shows what the retries made so far have changed.
        co_await domain->fetchPluginVersions();
    };
    shared_.start(run(this, std::move(ids), deadline));
}

void PluginsDomain::remoteFollows(bool enabled) {
    Defaults* defaults = shared_.userDefaults();
    if (enabled) {
        if (defaults && defaults->boolean("remoteOnBeforeDisabled").value_or(false)) {
            // The mark is removed as it is used, so it brings the remote back once.
            defaults->set("remoteOnBeforeDisabled", nullptr);
            around_.remotes.setRemoteEnabled(true);
        }
        return;
    }
    const auto& r = around_.remotes.remote().peek();
    // Only a remote that is on is switched off and marked. Example: a remote the user had already
    // turned off gets no mark here.
    if (r && r->enabled) {
        // Without defaults the remote is still switched off, but no mark is kept to bring it back.
        if (defaults) defaults->set("remoteOnBeforeDisabled", true);
        around_.remotes.setRemoteEnabled(false);
    }
}

void PluginsDomain::follow(Followers f) {
    // The copied `f` keeps references to the volumes and the restarts, so both must outlive this
    // observer.
    plugins_.onChange([this, f](const std::optional<Plugins>& previous) {
        const auto& now = plugins_.peek();
        // `showSettings` announces equal settings too, so the gain is dropped only on a real
        // difference, while the streaming is followed on every announcement.
        if (previous != now) f.volumes.dropEngineGain();
        f.followStreaming();
        // Missing settings, a missing limiter and a missing flag all count as off. `limiterOff` is
        // called on each announcement while it is off, not only at the switch, so it must bear
        // repeated calls.
        const bool limiterOn = now && now->limiter && now->limiter->enabled.value_or(false);
        if (!limiterOn && f.limiterOff) f.limiterOff();
        if (now && now->dacSync && !now->dacSync->enabled.value_or(false)) note("dac-sync", false);
        // A crossfeed without a level counts as off; settings with no crossfeed at all leave the
        // note alone.
        if (now && now->crossfeed && now->crossfeed->level.value_or(Crossfeed::off) == Crossfeed::off)
            note("crossfeed", false);
    });
    hostedPlugins_.onChange([this, f](const std::vector<PluginInfo>& previous) {
        if (previous != hostedPlugins_.peek()) f.volumes.dropEngineGain();
        // `engine` is asked anew at each change, so the restarts are judged against the daemon's
        // run at that moment.
        f.restarts.follow(hostedPlugins_.peek(), f.engine());
    });
}

}  // namespace korvel::app
