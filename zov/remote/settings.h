#pragma once
// The phone remote's stored records: its settings (the member "remote" of "zov.json"),
// the paired phones and guests, and the guests' invites. Plain values: the store is
// copied before every change, and every function here works on the copy the caller
// holds under the store lock; none of them locks anything.
//
// Times are whole seconds since 1970. Secrets are never held here, only their hashes
// (secrets.h).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/json_fwd.h"

namespace zov::remote {

// A guest's access level. Written "music", "music_controls", "full".
enum class Level : std::uint8_t { Music = 0, MusicControls = 1, Full = 2 };
// Written "member", "guest".
enum class Role : std::uint8_t { Member = 0, Guest = 1 };
// The level an invite gets when the inviting phone names none; ask: it must name one.
// Written "ask", "music", "music_controls", "full".
enum class GuestAccess : std::uint8_t { Ask = 0, Music = 1, MusicControls = 2, Full = 3 };

std::string_view spelling(Level level);
std::string_view spelling(Role role);
std::string_view spelling(GuestAccess access);
// The level a guest access names; none for ask.
std::optional<Level> level_of(GuestAccess access);

// Reads a spelling (or the one-member object {"spelling": null}); throws json::Error
// "unknown variant ..." for another text and "invalid type ..." for another kind.
Level read_level(const korvel::json::Value& value, std::string_view key);
GuestAccess read_guest_access(const korvel::json::Value& value, std::string_view key);

inline constexpr std::uint16_t kDefaultPort = 7532;
inline constexpr std::uint16_t kDefaultFallbackPort = 7533;
// A guest's stay after joining, an invite's life, and a guest cookie's Max-Age.
inline constexpr std::uint64_t kGuestSeconds = 43200;
// Further browsers one phone may link.
inline constexpr std::size_t kMaxLinked = 4;
// Live invites one member phone may hold.
inline constexpr std::size_t kMaxInvites = 4;
inline constexpr std::size_t kMaxNameChars = 40;
// Guests that may join through one invite, and live guests in all.
inline constexpr std::size_t kMaxGuestsPerInvite = 8;
inline constexpr std::size_t kMaxGuests = 32;

struct Phone {
    std::string id;    // 16 lowercase hexadecimal characters
    std::string name;
    std::uint64_t paired_at = 0;  // the join time of a guest
    std::uint64_t last_seen = 0;
    std::string secret_sha256;
    std::vector<std::string> linked_sha256;  // oldest first, at most kMaxLinked
    Role role = Role::Member;
    std::optional<std::uint64_t> expires_at;  // guests only
    std::optional<Level> level;               // guests only

    // Expired: has an expiry and `now` has reached it.
    bool expired(std::uint64_t now) const { return expires_at && now >= *expires_at; }
    // A guest's level, music when none is stored; none for a member.
    std::optional<Level> guest_level() const;
    // Whether the hash is the phone's secret hash or one of its linked hashes.
    bool holds(std::string_view hash) const;
    // With an old hash: replaces the first held hash equal to it (nothing when none
    // is). Without: adds a linked hash, dropping the oldest when kMaxLinked are held.
    void rekey(const std::optional<std::string>& old_hash, std::string new_hash);

    // The records a phone is shown in (keys sorted when written): the pairing reply's,
    // the one of GET /remote/me, and the one in the status's "phones" or "guests".
    korvel::json::Value paired() const;
    korvel::json::Value me(GuestAccess access) const;
    korvel::json::Value public_record() const;
};

struct Invite {
    std::string sha256;  // of the invite token
    std::string phone;   // id of the member phone that made it
    std::uint64_t expires_at = 0;
    Level level = Level::Music;
    // Guests who joined through it so far, kept with it so that a restart lets in no more
    // than its bound ("joined", absent while none has).
    std::uint64_t joined = 0;
};

// A phone as the member "remote" holds it (in its written form): its record read alone
// and its place in "phones".
struct StoredPhone {
    Phone phone;
    std::size_t index = 0;
};
// The first phone whose hashes hold `hash`, found without reading the other records;
// none when no phone holds it. Throws json::Error as the reader does for a record
// that does not read.
std::optional<StoredPhone> stored_phone_holding(const korvel::json::Value& remote, std::string_view hash);
// The phone of that id, found the same way; none when no phone has it.
std::optional<Phone> stored_phone_of(const korvel::json::Value& remote, std::string_view id);
// Sets the last-seen time of the phone at `index` in the member as held, touching
// nothing else of it.
void mark_seen(korvel::json::Value& remote, std::size_t index, std::uint64_t now);

// Why a rename was refused, with its status and sentence.
struct RenameRefusal {
    std::uint16_t status;
    std::string sentence;
};

struct Settings {
    bool enabled = false;
    std::uint16_t port = kDefaultPort;
    std::vector<Phone> phones;  // members and guests, in pairing order
    std::vector<Invite> invites;
    GuestAccess guest_access = GuestAccess::Ask;
    bool guests_browse_library = false;
    std::optional<std::string> hostname;
    bool fallback = false;
    std::uint16_t fallback_port = kDefaultFallbackPort;
    std::optional<std::string> interface;

    // The strict reader of the member "remote": throws json::Error naming the key or
    // value at fault ("unknown field", "missing field", "unknown variant", "invalid
    // type", "invalid value"). Nothing of a partly read value survives.
    static Settings from_json(const korvel::json::Value& value);
    // The member as written: what equals its default is left out where the format
    // says so; members in their declared order.
    korvel::json::Value to_json() const;
    bool is_default() const;

    // Removes expired phones, then invites that expired or whose maker is no longer a
    // member. True when anything went.
    bool purge(std::uint64_t now);
    // The member phones, in list order.
    std::vector<const Phone*> members() const;
    // Ids of the phones that have not expired, in list order.
    std::vector<std::string> paired_ids(std::uint64_t now) const;
    // The live guests by join time (stable for equal times).
    std::vector<const Phone*> guests(std::uint64_t now) const;
    const Phone* find(std::string_view id) const;
    Phone* find(std::string_view id);
    bool is_member(std::string_view id) const;

    // Adds an invite of `phone` for the token, after the purge's two clean-ups of
    // guests and invites, dropping that phone's oldest when it has kMaxInvites.
    void add_invite(std::string_view phone, std::string_view token, Level level, bool secure, std::uint64_t now);
    // Removes every invite of that phone.
    void end_invites(std::string_view phone);
    // The live invite whose hash the token matches; none otherwise.
    const Invite* invite_for(std::string_view token, bool secure, std::uint64_t now) const;
    // That invite's level.
    std::optional<Level> invited(std::string_view token, bool secure, std::uint64_t now) const;
    // Renames the phone (member or guest) to the trimmed name: unique among all
    // phones ignoring letter case, 1 to 40 characters, no control characters.
    std::variant<std::string, RenameRefusal> rename(std::string_view id, std::string_view name);
};

}  // namespace zov::remote
