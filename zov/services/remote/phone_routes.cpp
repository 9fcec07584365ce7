// Invites from member phones, and the application's management of guests and phones.

#include "zov/support/quoted.h"
#include "zov/support/random_hex.h"
#include "zov/services/remote/remote.h"
#include "zov/http/reply.h"
#include "zov/playback/streaming/player.h"
#include "zov/remote/phone_rename.h"

namespace zov::remote {
namespace json = korvel::json;

namespace {

// No level is a valid answer: `{}` and `{"level": null}` both return none, and `invite` then falls
// back to the stored guest access. Only the object form is taken here.
std::optional<Level> read_invite_body(std::string_view bytes) {
    json::Value value = json::parse(bytes);
    json::expect_object(value, "struct Body");
    std::optional<Level> level;
    for (auto it = value.begin(); it != value.end(); ++it) {
        if (it.key() != "level") throw json::Error("unknown field `" + it.key() + "`, expected `level`");
        if (!it.value().is_null()) level = read_level(it.value(), "level");
    }
    return level;
}

}  // namespace

void invite(Remote& remote, request::Request request, const std::string& caller_id) {
    auto body = request.read_body(4096);
    if (body.error) return respond(std::move(request), StatusText{400, "read body: " + *body.error});
    const std::string* host = request.header("Host");
    const std::string scheme = request.secure() ? "https" : "http";
    // Read once, so the invite stored and the `expires_at` in the reply count from the same
    // second.
    const std::uint64_t now = now_seconds();
    std::optional<Level> level;
    try {
        level = read_invite_body(body.bytes);
    } catch (const json::Error& e) {
        return respond(std::move(request), StatusText{400, std::string("invalid JSON: ") + e.what()});
    }
    if (!level) {
        auto store = remote.store.lock();
        // The stored setting stands in for a level the phone did not send. It may name none
        // itself, and then the phone has to choose. The lock ends with this block, before
        // `write_settings` takes it.
        level = level_of(settings_of(*store).guest_access);
    }
    if (!level) return respond(std::move(request), StatusText{400, "Choose what guests can do."});
    std::string token;
    try {
        token = random_hex(16);
    } catch (const std::exception& e) {
        return respond(std::move(request), StatusText{500, e.what()});
    }
    const bool secure = request.secure();
    Routed written = write_settings(remote, [&](Settings& next, Store&) -> Routed {
        // `secure` is stored with the invite, and `pair_guest` searches with its own request's
        // value, so an invite made over HTTPS is looked up as an HTTPS one.
        next.add_invite(caller_id, token, *level, secure, now);
        return json::Value();
    });
    if (auto* failure = std::get_if<StatusText>(&written)) return respond(std::move(request), *failure);
    respond_json(std::move(request), 200,
                 json::Value{{"expires_at", now + kGuestSeconds},
                             {"level", spelling(*level)},
                             {"url", scheme + "://" + (host ? *host : std::string()) + "/#g=" + token}},
                 std::nullopt);
}

// The empty object returned by the change passes through `write_settings` and becomes the reply.
// The write is saved with a new revision even when the caller had no invites.
void end_invites(Remote& remote, request::Request request, const std::string& caller_id) {
    Routed written = write_settings(remote, [&](Settings& next, Store&) -> Routed {
        next.end_invites(caller_id);
        return json::Value::object();
    });
    respond(std::move(request), std::move(written));
}

// Removes one guest, or every guest when `id` is none. Without an id there is no 404: an empty
// guest list still counts as success.
Routed remove_guests(Remote& remote, std::optional<std::string_view> id) {
    const std::uint64_t now = now_seconds();
    if (id) {
        auto store = remote.store.lock();
        const Settings settings = settings_of(*store);
        // These are pointers into `settings`, which therefore has to stay alive beside them.
        auto guests = settings.guests(now);
        if (std::none_of(guests.begin(), guests.end(), [&](const Phone* guest) { return guest->id == *id; }))
            return StatusText{404, "no guest " + quote(*id)};
    }
    Routed written = write_settings(remote, [&](Settings& next, Store&) -> Routed {
        // The role is tested along with the id, so a member's id cannot remove a member here. A
        // guest that went away after the check above leaves nothing to erase, and the write still
        // succeeds.
        std::erase_if(next.phones, [&](const Phone& phone) { return phone.role == Role::Guest && (!id || phone.id == *id); });
        next.purge(now);
        return json::Value();
    });
    if (refused(written)) return written;
    // Must follow the write: `paired_ids` reads the store again, and before the save it would
    // still list the removed guests.
    if (remote.playback.player) remote.playback.player->paired(paired_ids(remote.store));
    return send_remote(remote);
}

// Unpairs a member phone; a guest's id gets the 404 and goes through `remove_guests`. Links the
// phone made are not cleared here, but `pair_by_link_route` refuses them once the maker's record
// is gone.
Routed revoke(Remote& remote, std::string_view id) {
    if (!is_member(remote.store, id)) return StatusText{404, "no phone " + quote(id)};
    const std::uint64_t now = now_seconds();
    Routed written = write_settings(remote, [&](Settings& next, Store&) -> Routed {
        std::erase_if(next.phones, [&](const Phone& phone) { return phone.id == id; });
        next.purge(now);
        return json::Value();
    });
    if (refused(written)) return written;
    if (remote.playback.player) remote.playback.player->paired(paired_ids(remote.store));
    return send_remote(remote);
}

std::optional<StatusText> rename(Remote& remote, std::string_view id, std::string_view body) {
    std::string name;
    try {
        name = read_rename_body(body);
    } catch (const json::Error& e) {
        return StatusText{400, std::string("invalid JSON: ") + e.what()};
    }
    const std::uint64_t now = now_seconds();
    std::optional<StatusText> refusal;
    // The purge is written whether or not the new name is taken.
    Routed written = write_settings(
        remote,
        [&](Settings& next, Store&) -> Routed {
            next.purge(now);
            auto renamed = next.rename(id, name);
            // Kept outside the change on purpose: returned as its outcome, the refusal would make
            // `write_settings` drop the copy and the purge with it.
            if (auto* no = std::get_if<RenameRefusal>(&renamed)) refusal = StatusText{no->status, no->sentence};
            return json::Value();
        });
    // A failed save is reported ahead of a refused name, and neither one sends the status.
    if (auto* failure = std::get_if<StatusText>(&written)) return *failure;
    if (refusal) return refusal;
    send_remote(remote);
    return std::nullopt;
}

void me(Remote& remote, request::Request request, const std::string& id) {
    std::optional<json::Value> record;
    {
        auto store = remote.store.lock();
        const Settings settings = settings_of(*store);
        // The record is built under the lock, since `phone` points into settings that end with
        // this block.
        if (const Phone* phone = settings.find(id)) record = phone->me(settings.guest_access);
    }
    // The phone was identified earlier in the request and may have been unpaired since, so a
    // missing record gets the same answer as an unknown cookie.
    if (!record) return respond(std::move(request), StatusText{401, std::string(kNotPaired)});
    respond_json(std::move(request), 200, std::move(*record), std::nullopt);
}

void rename_me(Remote& remote, request::Request request, const std::string& id) {
    auto body = request.read_body(4096);
    if (body.error) return respond(std::move(request), StatusText{400, "read body: " + *body.error});
    if (auto refusal = rename(remote, id, body.bytes)) return respond(std::move(request), *refusal);
    // Reads the store again, so the reply shows the name as it was saved and not as it was sent.
    me(remote, std::move(request), id);
}

}  // namespace zov::remote
