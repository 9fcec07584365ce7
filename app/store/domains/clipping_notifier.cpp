/*
 * Gathers clipping reports per output, posts a notification once they are sustained, and withdraws
 * it after quiet or a change of output. saw files a report under the current output, startPost
 * asks for permission and adds the notice, and watchQuiet later takes it away. States are kept by
 * output key and never erased, so an episode outlasts a switch to another output and back. Answers
 * and timers arrive later, so they find their state again by key; posts and departures also carry
 * a number from serial_ that exposes an outdated one.
 */
#include "app/store/domains/clipping_notifier.h"

#include <algorithm>

#include "app/client/app_message.h"

namespace korvel::app {

namespace {
constexpr double kWindow = 10;     // seconds within which three reports are sustained clipping
constexpr double kQuiet = 300;     // seconds without a report that take the notice away
constexpr double kRearm = 600;     // awake seconds without a report that end an episode
constexpr double kGrace = 2;       // seconds an output may be away and keep its notice
const std::string kPrefix = "clipping.";
}  // namespace

// in_ is declared before gate_ and so is filled first; gate_ must read from it, as inputs has been
// moved from. The clock is required, while defaults may be null.
LiveClippingNotifier::LiveClippingNotifier(Inputs inputs)
    : in_(std::move(inputs)), gate_(in_.notifications, in_.panelOpen, *in_.clock) {
    // An older build's record of its last notice: read by nothing now.
    if (in_.defaults) in_.defaults->remove("clippingNotifiedAt");
}

// Pending callbacks test whether their weak pointer has expired, which happens when this member is
// destroyed right after.
LiveClippingNotifier::~LiveClippingNotifier() { *alive_ = false; }

std::string LiveClippingNotifier::title(const std::optional<std::string>& name, std::optional<OutputKind> kind) {
    // A name wins over the kind. Without one, everything but headphones, an unknown kind included,
    // reads as speakers.
    if (name) return AppMessage::filled("Sound is clipping on %@", {*name}).text;
    if (kind == OutputKind::headphones) return localized("Sound is clipping on your headphones");
    return localized("Sound is clipping on your speakers");
}

NotificationRequest LiveClippingNotifier::request(const Output& output) {
    std::optional<std::string> name;
    if (!output.name.empty()) name = output.name;
    // The identifier is the prefix and the output's key, which is how withdraw finds the notice
    // and clear recognises it.
    return NotificationGate::request(kPrefix + output.key, "problem", title(name, output.kind),
                                     localized("Open korvel to turn it down a little."));
}

void LiveClippingNotifier::later(double seconds, std::function<void()> check) {
    std::weak_ptr<bool> alive = alive_;
    // A delayed check cannot be cancelled: it finds its own reason to do nothing.
    (void)in_.clock->after(seconds, [alive, check = std::move(check)] {
        if (!alive.expired()) check();
    });
}

bool LiveClippingNotifier::sustained(const State& state) const {
    const double now = in_.uptime();
    // Counted against the present time, because startPost asks again after a wait. Reports at 0, 4
    // and 9 s are sustained at 10 s but no longer at 11 s.
    return std::count_if(state.clips.begin(), state.clips.end(), [now](double t) { return now - t <= kWindow; }) >= 3;
}

bool LiveClippingNotifier::showable(const std::string& key) {
    const auto service = in_.notifications();
    if (!service || !service->on(NotificationKind::problem) || gate_.panelOpen() || gate_.windowOpen()) return false;
    const auto output = in_.output();
    return output && output->key == key;
}

void LiveClippingNotifier::saw(const Clipping& report) {
    // Brings current_ up to date first, so the report is filed under the output in use now.
    follow();
    if (!report.active.value_or(false) || !current_) return;
    const std::string key = *current_;
    const double now = in_.uptime();
    const double awakeNow = in_.awake();
    State& state = states_[key];
    // Must be tested before lastClipAwake is overwritten. With the last report at 100 awake
    // seconds, one at 700 begins a new episode; time asleep does not count.
    if (state.episode && awakeNow - state.lastClipAwake >= kRearm) state.episode = false;
    state.lastClip = now;
    state.lastClipAwake = awakeNow;
    // Reports less than a second after the last one kept are not counted: of 0, 0.4 and 1.0 s, the
    // first and the last stay.
    if (state.clips.empty() || now - state.clips.back() >= 1) state.clips.push_back(now);
    std::erase_if(state.clips, [now](double t) { return now - t > kWindow; });
    // One attempt at a time and one notice per episode; the times above are still recorded, since
    // watchQuiet needs them.
    if (!sustained(state) || state.post || state.episode) return;
    const auto service = in_.notifications();
    const bool switchedOn = service && service->on(NotificationKind::problem);
    const auto output = in_.output();
    if ((gate_.panelOpen() || gate_.windowOpen()) && switchedOn && in_.running() && output && output->key == key) {
        state.episode = true;  // the user sees it in the application
        return;
    }
    if (showable(key) && in_.running() && output) {
        const std::int64_t n = ++serial_;
        state.post = Post{n, Stage::lookingUp};
        startPost(key, n);
    }
}

void LiveClippingNotifier::startPost(const std::string& key, std::int64_t n) {
    const auto service = in_.notifications();
    if (!service) return;
    std::weak_ptr<bool> alive = alive_;
    service->status([this, alive, key, n](NotificationPermission status) {
        if (alive.expired()) return;
        auto found = states_.find(key);
        // withdraw, woke or clear may have dropped this attempt, and a later one would carry
        // another number.
        if (found == states_.end() || found->second.post != Post{n, Stage::lookingUp}) return;
        State& state = found->second;
        const auto output = in_.output();
        const bool allowed = status == NotificationPermission::authorized || status == NotificationPermission::provisional;
        // All conditions are tested again: while the permission was looked up, the panel may have
        // opened, the output changed or the reports grown old.
        if (!(allowed && sustained(state) && !state.episode && showable(key) && in_.running() && output)) {
            state.post.reset();  // a later report tries again
            return;
        }
        // Set before the notice is added and kept even if adding fails, so one episode makes no
        // second attempt.
        state.episode = true;
        state.post->stage = Stage::adding;
        // Lets the gate ask whether the notice is still wanted: the attempt must stand and its
        // output still be the current one.
        auto still = [this, alive, key, n] {
            if (alive.expired()) return false;
            auto at = states_.find(key);
            const auto now = in_.output();
            return at != states_.end() && at->second.post == Post{n, Stage::adding} && now && now->key == key;
        };
        gate_.post(NotificationKind::problem, request(*output), still, [this, alive, key, n](bool ok) {
            if (alive.expired()) return;
            auto at = states_.find(key);
            if (at == states_.end() || at->second.post != Post{n, Stage::adding}) return;
            at->second.post.reset();
            if (!ok) return;
            at->second.shown = true;
            watchQuiet(key);
        });
    });
}

void LiveClippingNotifier::watchQuiet(const std::string& key) {
    auto found = states_.find(key);
    // One pending check per output is enough, as it reads lastClip afresh when it runs.
    if (found == states_.end() || !found->second.shown || found->second.watching) return;
    found->second.watching = true;
    // With the last report at 1000 s and the time now 1100 s, the check comes in 200 s. If another
    // report came at 1250 s, the check at 1300 s waits 250 s more.
    const double delay = std::max(found->second.lastClip + kQuiet - in_.uptime(), 0.0);
    later(delay, [this, key] {
        auto at = states_.find(key);
        if (at == states_.end()) return;
        at->second.watching = false;
        if (!at->second.shown) return;
        if (in_.uptime() - at->second.lastClip >= kQuiet)
            withdraw(key);
        else
            watchQuiet(key);
    });
}

void LiveClippingNotifier::withdraw(const std::string& key) {
    auto found = states_.find(key);
    if (found == states_.end()) return;
    const bool was = found->second.shown;
    // Dropping the post makes callbacks still under way return without effect. The episode is left
    // as it is, so a withdrawn notice does not come straight back.
    found->second.post.reset();
    found->second.shown = false;
    if (was)
        if (const auto service = in_.notifications()) service->remove(kPrefix + key);
}

void LiveClippingNotifier::follow() {
    const auto output = in_.output();
    std::optional<std::string> next;
    if (output) next = output->key;
    if (next == current_) return;
    if (current_) {
        if (auto found = states_.find(*current_); found != states_.end()) {
            // Reports from before the change no longer count if the output returns.
            found->second.clips.clear();
            // The number ties the delayed check to this departure: if the output returns and
            // leaves again, the older check does nothing.
            const std::int64_t s = ++serial_;
            found->second.leaving = std::make_pair(s, in_.uptime());
            later(kGrace, [this, key = *current_, s] {
                auto at = states_.find(key);
                if (at == states_.end() || !at->second.leaving || at->second.leaving->first != s) return;
                at->second.leaving.reset();
                withdraw(key);
            });
        }
    }
    if (next) {
        if (auto found = states_.find(*next); found != states_.end() && found->second.leaving) {
            const double since = found->second.leaving->second;
            found->second.leaving.reset();
            // Back within the grace the notice stays: left at 50 s, it survives a return at 51.5 s
            // but not one at 52 s. Tested here too, because the delayed check may not have run
            // yet.
            if (in_.uptime() - since >= kGrace) withdraw(*next);
        }
    }
    current_ = next;
}

void LiveClippingNotifier::woke() {
    const double now = in_.uptime();
    for (auto& [key, state] : states_) {
        // Does at once what the check of watchQuiet would do; that check later finds shown false
        // and stops.
        if (!state.shown || now - state.lastClip < kQuiet) continue;
        state.post.reset();
        state.shown = false;
        if (const auto service = in_.notifications()) service->remove(kPrefix + key);
    }
}

void LiveClippingNotifier::clear() {
    const auto service = in_.notifications();
    for (auto& [key, state] : states_) {
        const bool was = state.shown;
        state.post.reset();
        state.shown = false;
        if (was && service) service->remove(kPrefix + key);
    }
    if (!service) return;
    std::weak_ptr<bool> alive = alive_;
    // Also finds notices that states_ knows nothing of, such as those left from an earlier run.
    service->delivered([this, alive, service](std::vector<std::string> identifiers) {
        if (alive.expired()) return;
        for (const std::string& id : identifiers) {
            if (id.rfind(kPrefix, 0) != 0) continue;
            auto found = states_.find(id.substr(kPrefix.size()));
            // The list arrives later, so a notice shown or being added since then is kept.
            if (found != states_.end() &&
                (found->second.shown || (found->second.post && found->second.post->stage == Stage::adding)))
                continue;
            service->remove(id);
        }
    });
}

void LiveClippingNotifier::acted() {
    // The next sustained clipping may give a notice without the wait of kRearm.
    for (auto& [key, state] : states_) state.episode = false;
}

void LiveClippingNotifier::forget() {
    // Only the counted reports go, so three new ones are needed; notices and episodes stay.
    for (auto& [key, state] : states_) state.clips.clear();
}

}  // namespace korvel::app
