// Carrying a plan out on a running engine without rebuilding it: the global tap is
// widened first, so an app's processes leave it before a slot taps them; then each
// slot is retapped and armed; the global tap is narrowed last. The arming token makes
// the IO procedure wait until the slot really carries the app, so its sound is never
// lost or doubled while it moves.

#include <algorithm>

#include "eq-macos/apps/plan.h"
#include "eq-macos/engine/engine.h"
#include "eq-macos/engine/tap_watch.h"
#include "eq-macos/support/log.h"

namespace korvel::engine {

namespace {

// The top bit of an arming token. retap sets it when a slot's tap must move from one set of
// processes to another; the low 31 bits are the running number.
constexpr std::uint32_t kMustConfirm = 0x8000'0000u;

std::optional<Error> write_tap(audio::Server& server, audio::ObjectId tap, audio::TapDescription d) {
    const audio::Status st = server.set(tap, audio::Address{audio::Selector::tap_description},
                                        audio::Value{std::make_shared<const audio::TapDescription>(std::move(d))});
    if (st != audio::status::ok) return Error{"change a tap", st};
    return std::nullopt;
}

// An app without a group yields the static empty list, so the reference is valid either way; a
// group's own list lives only as long as `groups`.
const std::vector<audio::ObjectId>& objects_of(const apps::Groups& groups, const std::string& id) {
    static const std::vector<audio::ObjectId> none;
    auto it = groups.find(id);
    return it == groups.end() ? none : it->second.objects;
}

void append(std::vector<std::string>& to, const std::vector<std::string>& from) {
    to.insert(to.end(), from.begin(), from.end());
}

}  // namespace

// Writes to the server only. The caller updates `exclusions` after success, so that field keeps
// matching the last list the server accepted.
std::optional<Error> Engine::set_global_exclusions(const std::vector<audio::ObjectId>& excluded) {
    return write_tap(server_, tap, global_tap(own_process, excluded, true, tap_uuid));
}

Engine::Placement Engine::place(const apps::Plan& plan, const apps::Groups& groups) {
    const std::size_t n = slots.size();
    // `plan.held` may be shorter than the engine's slots; a slot past its end reads as empty.
    auto entry = [&](std::size_t i) -> const apps::Held* {
        return i < plan.held.size() && plan.held[i] ? &*plan.held[i] : nullptr;
    };
    Placement out;
    std::vector<std::string> beyond;  // held where the engine has no slot
    for (std::size_t i = n; i < plan.held.size(); ++i)
        if (plan.held[i]) beyond.push_back(plan.held[i]->id);
    // retap and keep_untapped both dereference `shared`, so without it nothing may go further than
    // reporting.
    if (!shared) {
        out.not_applied = beyond;
        append(out.not_applied, plan.unplaced);
        return out;
    }
    std::vector<audio::ObjectId> direct;
    for (const std::string& id : plan.direct) {
        const auto& objects = objects_of(groups, id);
        direct.insert(direct.end(), objects.begin(), objects.end());
    }

    // Widen the global tap first.
    std::vector<audio::ObjectId> wider = direct;
    for (std::size_t i = 0; i < n; ++i)
        if (const apps::Held* e = entry(i)) {
            const auto& objects = objects_of(groups, e->id);
            wider.insert(wider.end(), objects.begin(), objects.end());
        }
    // Vector comparison depends on order, so the list is sorted first: direct {40} with held {31,
    // 12} becomes {12, 31, 40}, and an unchanged set costs no write.
    std::sort(wider.begin(), wider.end());
    if (wider != exclusions) {
        if (auto error = set_global_exclusions(wider)) {
            log::line("korvel apps: " + error->text());
            // No slot may be retapped now: a process still in the global tap would be heard
            // through both. Only settings that need no tap change are stored.
            for (std::size_t i = 0; i < n; ++i)
                if (const apps::Held* e = entry(i)) keep_untapped(i, *e, groups, out);
            append(out.not_applied, beyond);
            append(out.not_applied, plan.unplaced);
            out.failed = true;
            return out;
        }
        exclusions = wider;
    }

    // Retap and arm each slot.
    out.not_applied = beyond;
    // Empty slots go through retap too, which is how a slot whose app has left gives up its
    // processes.
    for (std::size_t i = 0; i < n; ++i) retap(i, entry(i), groups, out);

    // Narrow the global tap last; on failure the wider list stays and nothing is lost.
    std::vector<audio::ObjectId> narrower = engine::exclusions(slots, direct);
    // Worked out from the slots as retap left them, not from the plan, so a slot whose write
    // failed is judged by its real state.
    if (narrower != exclusions) {
        if (auto error = set_global_exclusions(narrower))
            log::line("korvel apps: " + error->text());
        else
            exclusions = narrower;
    }
    append(out.not_applied, plan.unplaced);
    return out;
}

// Gain and mode still reach an app that already holds the slot. It is reported all the same if one
// of its processes is not tapped: with {12} tapped and {12, 31} in the group, 31 would miss the
// new gain.
void Engine::keep_untapped(std::size_t i, const apps::Held& e, const apps::Groups& groups, Placement& out) {
    if (slots[i].holder != e.id) {
        out.not_applied.push_back(e.id);
        return;
    }
    Slot& io = shared->slots[i];
    io.gain.store(e.gain);
    io.mode.store(e.mode);
    const auto& objects = objects_of(groups, e.id);
    const auto& tapped = slots[i].processes;
    if (!std::all_of(objects.begin(), objects.end(),
                     [&](audio::ObjectId p) { return std::find(tapped.begin(), tapped.end(), p) != tapped.end(); }))
        out.not_applied.push_back(e.id);
}

// Token, gain, mode and the expected processes are all set before the tap is written, so they are
// in place when the change takes effect.
void Engine::retap(std::size_t i, const apps::Held* e, const apps::Groups& groups, Placement& out) {
    SlotTap& tap_of_slot = slots[i];
    Slot& io = shared->slots[i];
    const std::vector<audio::ObjectId> planned = e ? objects_of(groups, e->id) : std::vector<audio::ObjectId>{};
    bool fresh_token = false;
    std::uint32_t token = 0;
    // Only a change of holder makes a new token; an app that stays keeps its own, even when its
    // processes change.
    if (e && tap_of_slot.holder != e->id) {
        // The mask keeps the count out of the top bit, and zero is skipped because a failed slot
        // stores it: after 0x7FFFFFFF the sum masks to 0 and becomes 1.
        token = (last_token + 1) & ~kMustConfirm;
        if (token == 0) token = 1;
        last_token = token;
        // An empty tap carries no other app's sound, and one that already has the planned
        // processes does not change, so neither needs the bit.
        if (!tap_of_slot.processes.empty() && tap_of_slot.processes != planned) token |= kMustConfirm;
        io.token.store(token);
        fresh_token = true;
    } else if (e) {
        token = io.token.load();
    }
    if (e) io.gain.store(e->gain);
    io.mode.store(e ? e->mode : 0);
    tap_of_slot.holder = e ? std::optional<std::string>(e->id) : std::nullopt;
    // A change of gain or mode alone ends here, without touching the server.
    if (tap_of_slot.processes == planned) return;
    if (landing && (token & kMustConfirm)) {
        std::lock_guard lock(landing->mutex);
        auto& wanted = landing->wanted.slots[i];
        // A new holder replaces the expectation. The same app with new processes only updates one
        // still pending under its token; a cleared one is not brought back.
        if (fresh_token)
            wanted = Landing::Expected{planned, token};
        else if (wanted && wanted->token == token)
            wanted->processes = planned;
    }
    if (auto error = write_tap(server_, tap_of_slot.tap, mixdown(planned, tap_of_slot.uuid))) {
        log::line("korvel apps: " + error->text());
        // Silences the slot and drops its holder, but leaves `processes` as it was, since the tap
        // did not change. With no holder, the next plan that puts the app here starts over with a
        // fresh token.
        io.mode.store(0);
        io.token.store(0);
        if (landing) {
            std::lock_guard lock(landing->mutex);
            landing->wanted.slots[i].reset();
        }
        if (tap_of_slot.holder) out.not_applied.push_back(*std::exchange(tap_of_slot.holder, std::nullopt));
        out.failed = true;
        return;
    }
    tap_of_slot.processes = planned;
}

}  // namespace korvel::engine
