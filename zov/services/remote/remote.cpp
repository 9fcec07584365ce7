/*
 * Keeps the paired phones in the store and tells which phone a request comes from. Changes go
 * through `write_settings`, which edits a copy under the store lock, saves it, swaps it in and
 * republishes the members index. `caller` turns a cookie into a phone on each request, reading one
 * record and marking it seen in memory, with a save to disk now and then. The small queries answer
 * from the store as it stands, each taking the lock itself, so they must be called without it.
 * `install_remote` ties this to the daemon's start and way out.
 */
#include "zov/support/log.h"
#include "zov/services/remote/remote.h"

#include <cstdio>
#include <limits>

#include "zov/services/remote/engine.h"
#include "zov/remote/secrets.h"
#include "zov/http/reply_slots.h"
#include "zov/services/write_transaction.h"

namespace zov::remote {
namespace json = korvel::json;

// The services and the network are kept by reference and must outlive this object. Starting
// `last_seen_saved` at now puts the first periodic save at least 300 seconds after the start.
Remote::Remote(StoreService& store_service, Hub& event_hub, PlaybackService& playback_service,
               std::optional<FixedAddress> fixed, std::optional<std::filesystem::path> page_path, const Network& net,
               HttpsFactory https)
    : store(store_service),
      hub(event_hub),
      playback(playback_service),
      fixed_address(std::move(fixed)),
      page(std::move(page_path)),
      network(net),
      https_factory(std::move(https)),
      last_seen_saved(std::chrono::steady_clock::now()) {
    // A failing entropy source ends the start here, as it should: no secret could be drawn.
    code.digits = random_code();
}

// `install_remote` also calls `stop_remote` on the way out, so it can run twice for one `Remote`
// and has to bear the repeat.
Remote::~Remote() { stop_remote(*this); }

std::uint64_t now_seconds() {
    auto since = std::chrono::system_clock::now().time_since_epoch();
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
    return seconds > 0 ? static_cast<std::uint64_t>(seconds) : 0;
}

Settings settings_of(const Store& store) {
    // The store's reader has checked the member; a value that no longer reads is a fault
    // of this process, and the defaults are the safe reading of it.
    if (store.remote->is_null()) return {};
    try {
        return Settings::from_json(store.remote);
    } catch (const json::Error& error) {
        std::fprintf(stderr, "zov: remote: the remote settings don't read: %s\n", error.what());
        return {};
    }
}

void publish_members(Remote& remote) {
    // Held while publishing, so a write on another thread cannot publish a newer list that this
    // one then replaces.
    auto store = remote.store.lock();
    remote.members.publish(settings_of(*store).phones);
}

Routed write_settings(Remote& remote, const SettingsChange& change, bool write_refused) {
    auto guard = remote.store.lock();
    // All changes are made on this copy, so a refusal or a failed save leaves the live store as it
    // was. `change` runs with the store lock held and must not call anything that takes it.
    Store next = *guard;
    next.revision = guard->revision + 1;
    Settings settings = settings_of(next);
    Routed outcome = change(settings, next);
    if (refused(outcome) && !write_refused) return outcome;
    // Default settings are stored as null, which `settings_of` reads back as defaults.
    next.remote = settings.is_default() ? json::Value() : settings.to_json();
    // Compares with the store still in place, so it has to come before the swap.
    const bool stamped = next.stamp_sync(*guard);
    if (auto error = next.save(remote.store.state_file)) return StatusText{500, save_failure(remote.store.state_file, *error)};
    *guard = std::move(next);
    remote.members.publish(settings.phones);
    if (!refused(outcome)) reply_revision(guard->revision);
    // The lock is handed over here, so `guard` must not be used after this line.
    remote.store.take_turn(std::move(guard), stamped);
    return outcome;
}

std::variant<Caller, std::string> caller(Remote& remote, const request::Request& request) {
    auto hash = cookie_hash(request.headers(), request.secure());
    if (!hash) return std::string(kNotPaired);
    const std::uint64_t now = now_seconds();
    auto guard = remote.store.lock();
    // Only the caller's own record is read, and only its last-seen time changes: a
    // phone's request costs the same however many phones are paired.
    std::optional<StoredPhone> stored;
    try {
        stored = stored_phone_holding(*guard->remote, *hash);
    } catch (const json::Error& error) {
        std::fprintf(stderr, "zov: remote: the remote settings don't read: %s\n", error.what());
    }
    // A cookie no phone holds and settings that do not read end the same way, as not paired.
    if (!stored) return std::string(kNotPaired);
    // Points into the local `stored`, so it stays good when the store's settings are replaced
    // below.
    const Phone* phone = &stored->phone;
    if (phone->expired(now)) {
        Settings settings = settings_of(*guard);
        settings.purge(now);
        guard->remote = settings.is_default() ? json::Value() : settings.to_json();
        if (auto error = guard->save(remote.store.state_file))
            std::fprintf(stderr, "zov: dropping guests: %s\n", error->c_str());
        else
            remote.members.publish(settings.phones);
        // Released first because the lock order puts `send_lock`, which belongs to sending, ahead
        // of the store lock.
        guard.release();
        send_remote(remote);
        return std::string(kGuestOver);
    }
    Caller found{phone->id, phone->role, phone->guest_level()};
    // The index was found under this same lock, so it still names the same phone.
    mark_seen(guard->remote.edit(), stored->index, now);
    {
        std::lock_guard mark(remote.last_seen_lock);
        const auto mono = std::chrono::steady_clock::now();
        if (mono - remote.last_seen_saved >= std::chrono::seconds(300)) {
            // Set before the save, so a failing disk is tried again after another 300 seconds and
            // not on each request. A request 299 seconds after the last save changes memory alone;
            // one at 300 saves.
            remote.last_seen_saved = mono;
            if (auto error = guard->save(remote.store.state_file))
                std::fprintf(stderr, "zov: saving phones' last seen: %s\n", error->c_str());
        }
    }
    return found;
}

void install_remote(Daemon& daemon, std::optional<FixedAddress> fixed_address) {
    daemon.remote = std::make_shared<Remote>(daemon.store, daemon.hub, daemon.playback, std::move(fixed_address),
                                             daemon.phone_page, system_network(), production_https());
    // Fills the members index from the stored phones; without this it would stay empty until the
    // first write.
    publish_members(*daemon.remote);
    daemon.add_cleanup(Daemon::WayOut::phones, [&daemon] {
        // While phones can reach the listener their last-seen times change in memory.
        if (daemon.remote->listener_port.load() != 0) {
            // The lock ends with this block, before `stop_remote` runs.
            auto store = daemon.store.lock();
            if (auto error = store->save(daemon.store.state_file))
                log::line("zov: saving phones' last seen on the way out: " + *error);
        }
        stop_remote(*daemon.remote);
    });
}

namespace {

// The phone of that id in the store, its record read alone; none when there is none
// (or, a fault of this process, it does not read).
std::optional<Phone> phone_of(StoreService& store, std::string_view id) {
    auto guard = store.lock();
    try {
        return stored_phone_of(*guard->remote, id);
    } catch (const json::Error& error) {
        std::fprintf(stderr, "zov: remote: the remote settings don't read: %s\n", error.what());
        return std::nullopt;
    }
}

}  // namespace

bool still_paired(StoreService& store, std::string_view id) {
    const std::uint64_t now = now_seconds();
    const std::optional<Phone> phone = phone_of(store, id);
    return phone && !phone->expired(now);
}

std::optional<std::uint64_t> paired_until(StoreService& store, std::string_view id) {
    const std::uint64_t now = now_seconds();
    const std::optional<Phone> phone = phone_of(store, id);
    if (!phone || phone->expired(now)) return std::nullopt;
    return phone->expires_at.value_or(std::numeric_limits<std::uint64_t>::max());
}

// Looks at the role and not at expiry; `still_paired` is the check for that.
bool is_member(StoreService& store, std::string_view id) {
    const std::optional<Phone> phone = phone_of(store, id);
    return phone && phone->role == Role::Member;
}

std::optional<Level> guest_level(StoreService& store, std::string_view id) {
    const std::optional<Phone> phone = phone_of(store, id);
    return phone ? phone->guest_level() : std::nullopt;
}

std::vector<std::string> paired_ids(StoreService& store) {
    const std::uint64_t now = now_seconds();
    auto guard = store.lock();
    return settings_of(*guard).paired_ids(now);
}

std::optional<StatusText> check_owner(std::string_view token) {
    // Emptiness is tested here because the loop below has nothing to refuse in an empty token.
    // "a-1" passes and "a_1" is refused; none returned means the token is accepted.
    bool ok = !token.empty() && token.size() <= 64;
    for (char c : token)
        ok = ok && ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-');
    if (ok) return std::nullopt;
    return StatusText{400, "audition owner must be 1 to 64 ASCII letters, digits or hyphens"};
}

}  // namespace zov::remote
