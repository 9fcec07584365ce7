/*
 * Reads, writes and applies the remote's settings: the phones and guests, their invites, and the
 * port and access choices. `from_json` goes through `read_fields`, which walks a record and hands
 * each value by field index to a typed reader; a value that doesn't fit throws `json::Error`. The
 * stored-phone searches work on the JSON itself and decode only the record that matches. Times
 * come from the caller as `now`. Nothing here takes a lock, and the pointers handed out lead into
 * the settings' own lists, so they last only until those lists change.
 */
#include "zov/remote/settings.h"

#include <unicode/uchar.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <span>

#include "base/json.h"
#include "zov/remote/secrets.h"
#include "zov/support/utf8.h"

namespace zov::remote {
namespace json = korvel::json;

namespace {

// A word's position is its enumerator's number: reading casts the index to the enum, and
// `spelling` indexes with the enum. Reordering a list or its enum alone would change what stored
// settings mean. `kAccesses` is `kLevels` with "ask" put in front, which `level_of` relies on.
constexpr std::array<std::string_view, 3> kLevels = {"music", "music_controls", "full"};
constexpr std::array<std::string_view, 2> kRoles = {"member", "guest"};
constexpr std::array<std::string_view, 4> kAccesses = {"ask", "music", "music_controls", "full"};

// Words for an error message: three give "`music`, `music_controls` or `full`", two give "`member`
// or `guest`". The separator is chosen before the word it precedes, so " or " comes only before
// the last.
std::string joined(std::span<const std::string_view> words) {
    std::string text;
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (i) text += i + 1 == words.size() ? " or " : ", ";
        text += '`';
        text += words[i];
        text += '`';
    }
    return text;
}

[[noreturn]] void wrong_type(const json::Value& value, std::string_view expected, std::string_view key) {
    throw json::Error("invalid type: " + std::string(json::kind_name(value)) + ", expected " + std::string(expected) +
                      " for `" + std::string(key) + "`");
}

// A spelling, or an object with one member named by the spelling whose value is null.
std::size_t read_variant(const json::Value& value, std::span<const std::string_view> words, std::string_view key) {
    std::string text;
    if (value.is_string()) {
        text = value.get<std::string>();
    } else if (value.is_object() && value.size() == 1 && value.begin().value().is_null()) {
        text = value.begin().key();
    } else {
        wrong_type(value, "one of " + joined(words), key);
    }
    // The comparison is exact, so "Music" is refused where "music" is read. The index returned is
    // what callers cast to their enum.
    for (std::size_t i = 0; i < words.size(); ++i)
        if (words[i] == text) return i;
    throw json::Error("unknown variant `" + text + "`, expected " + joined(words) + " for `" + std::string(key) + "`");
}

bool read_bool(const json::Value& value, std::string_view key) {
    if (!value.is_boolean()) wrong_type(value, "a boolean", key);
    return value.get<bool>();
}

// An integer written without fraction or exponent, 0 to `max`.
std::uint64_t read_whole(const json::Value& value, std::uint64_t max, std::string_view key) {
    if (value.is_number_unsigned()) {
        std::uint64_t number = value.get<std::uint64_t>();
        if (number <= max) return number;
        throw json::Error("invalid value: integer `" + std::to_string(number) + "`, expected at most " + std::to_string(max) +
                          " for `" + std::string(key) + "`");
    }
    // Unsigned numbers have been dealt with above, so what arrives here is held as signed, such as
    // -1. A number with a fraction, such as 1.5, goes on to the type error.
    if (value.is_number_integer())
        throw json::Error("invalid value: integer `" + std::to_string(value.get<std::int64_t>()) +
                          "`, expected a non-negative integer for `" + std::string(key) + "`");
    wrong_type(value, "an integer", key);
}

std::uint16_t read_port(const json::Value& value, std::string_view key) {
    // The bound is what makes the narrowing lossless: 65535 passes, 65536 throws. Zero passes too.
    return static_cast<std::uint16_t>(read_whole(value, 65535, key));
}

std::uint64_t read_time(const json::Value& value, std::string_view key) {
    return read_whole(value, UINT64_MAX, key);
}

std::string read_text(const json::Value& value, std::string_view key) {
    if (!value.is_string()) wrong_type(value, "a string", key);
    return value.get<std::string>();
}

std::optional<std::string> read_optional_text(const json::Value& value, std::string_view key) {
    if (value.is_null()) return std::nullopt;
    return read_text(value, key);
}

// Returns the same value once its type is checked, so callers can loop over it in place. The
// reference lasts no longer than `value`.
const json::Value& read_array(const json::Value& value, std::string_view key) {
    if (!value.is_array()) wrong_type(value, "a sequence", key);
    return value;
}

// Walks a record given as an object (keys among `fields`) or as an array of its values
// in field order; calls `set(field index, value)` for each and returns which were seen.
template <class Set>
std::vector<bool> read_fields(const json::Value& value, std::string_view record, std::span<const std::string_view> fields,
                              Set set) {
    std::vector<bool> seen(fields.size(), false);
    if (value.is_array()) {
        // Only a longer array is refused here. A shorter one leaves its last fields unseen for
        // `require` to judge: an invite given as two strings fills `sha256` and `phone`, then
        // fails on the missing `expires_at`.
        if (value.size() > fields.size())
            throw json::Error("invalid length " + std::to_string(value.size()) + ", expected " + std::string(record) + " with " +
                              std::to_string(fields.size()) + " elements");
        for (std::size_t i = 0; i < value.size(); ++i) {
            set(i, value[i]);
            seen[i] = true;
        }
        return seen;
    }
    if (!value.is_object())
        throw json::Error("invalid type: " + std::string(json::kind_name(value)) + ", expected " + std::string(record));
    for (auto it = value.begin(); it != value.end(); ++it) {
        // The index comes from the position in `fields`, so the order of an object's members
        // doesn't matter.
        auto at = std::find(fields.begin(), fields.end(), it.key());
        if (at == fields.end()) throw json::Error("unknown field `" + it.key() + "`, expected one of " + joined(fields));
        std::size_t i = static_cast<std::size_t>(at - fields.begin());
        set(i, it.value());
        seen[i] = true;
    }
    return seen;
}

// Checks the first `required` fields only, so the required ones must stand at the front of the
// list. The error names the first one missing in list order.
void require(const std::vector<bool>& seen, std::span<const std::string_view> fields, std::size_t required) {
    for (std::size_t i = 0; i < required; ++i)
        if (!seen[i]) throw json::Error("missing field `" + std::string(fields[i]) + "`");
}

// The order of these lists is fixed in three ways: the `case` numbers of the readers, the meaning
// of a record written as an array, and the count given to `require`. A new optional field belongs
// at the end, with its own `case`.
constexpr std::array<std::string_view, 9> kPhoneFields = {"id",     "name", "paired_at",  "last_seen", "secret_sha256",
                                                          "linked_sha256", "role", "expires_at", "level"};
constexpr std::array<std::string_view, 5> kInviteFields = {"sha256", "phone", "expires_at", "level", "joined"};
constexpr std::array<std::string_view, 10> kSettingsFields = {
    "enabled", "port", "phones", "invites", "guest_access", "guests_browse_library", "hostname", "fallback", "fallback_port",
    "interface"};

// Fields not given keep the values a new `Phone` starts with. The lambda fills the phone in place,
// and a fault in one field throws out of the whole read, so no half-read phone is returned.
Phone read_phone(const json::Value& value) {
    Phone phone;
    auto seen = read_fields(value, "struct Phone", kPhoneFields, [&](std::size_t field, const json::Value& v) {
        std::string_view key = kPhoneFields[field];
        switch (field) {
        case 0: phone.id = read_text(v, key); break;
        case 1: phone.name = read_text(v, key); break;
        case 2: phone.paired_at = read_time(v, key); break;
        case 3: phone.last_seen = read_time(v, key); break;
        case 4: phone.secret_sha256 = read_text(v, key); break;
        case 5:
            phone.linked_sha256.clear();
            for (const json::Value& hash : read_array(v, key)) phone.linked_sha256.push_back(read_text(hash, key));
            break;
        case 6: phone.role = static_cast<Role>(read_variant(v, kRoles, key)); break;
        case 7:
            if (v.is_null()) phone.expires_at.reset();
            else phone.expires_at = read_time(v, key);
            break;
        case 8:
            // A null level stays empty here rather than becoming a level; `guest_level` supplies
            // one when asked.
            if (v.is_null()) phone.level.reset();
            else phone.level = read_level(v, key);
            break;
        }
    });
    // Everything up to `secret_sha256` must be present. The other four may be missing, as
    // `Settings::to_json` leaves them out when there is nothing to say.
    require(seen, kPhoneFields, 5);
    return phone;
}

Invite read_invite(const json::Value& value) {
    Invite invite;
    auto seen = read_fields(value, "struct Invite", kInviteFields, [&](std::size_t field, const json::Value& v) {
        std::string_view key = kInviteFields[field];
        switch (field) {
        case 0: invite.sha256 = read_text(v, key); break;
        case 1: invite.phone = read_text(v, key); break;
        case 2: invite.expires_at = read_time(v, key); break;
        case 3: invite.level = read_level(v, key); break;
        case 4: invite.joined = read_whole(v, UINT64_MAX, key); break;
        }
    });
    // `joined` isn't required, since it is written only when above zero.
    require(seen, kInviteFields, 4);
    return invite;
}

// Gives null for no time, so the member is still present in the answer. The stored form instead
// leaves `expires_at` out.
json::Value optional_time(const std::optional<std::uint64_t>& time) {
    return time ? json::Value(*time) : json::Value();
}

// White space by the Unicode property, at both ends.
std::string trimmed_name(std::string_view name) {
    // One pass: `start` is set at the first character that isn't blank, and `end` moves past each
    // later one, so inner blanks stay. For "  Al B " `start` is 2 and `end` is 6, which gives "Al
    // B".
    std::optional<std::size_t> start;
    std::size_t end = 0;
    for (std::size_t at = 0; at < name.size();) {
        std::size_t before = at;
        auto point = utf8::next(name, at);
        // Where `next` yields no code point, the bytes count as not blank and are kept.
        if (point && u_hasBinaryProperty(static_cast<UChar32>(*point), UCHAR_WHITE_SPACE)) continue;
        if (!start) start = before;
        end = at;
    }
    if (!start) return {};
    return std::string(name.substr(*start, end - *start));
}

std::string lowered(std::string_view text) {
    // Lower-cased by Unicode rules under the root locale, so two names compare the same whatever
    // language the system is set to. A Turkish locale, for one, would lower "I" to a dotless
    // letter.
    icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    unicode.toLower(icu::Locale::getRoot());
    std::string out;
    unicode.toUTF8String(out);
    return out;
}

}  // namespace

// The views point at constant text and stay valid for the whole run. The casts are unchecked, so
// the value must be one of the named enumerators.
std::string_view spelling(Level level) { return kLevels[static_cast<std::size_t>(level)]; }
std::string_view spelling(Role role) { return kRoles[static_cast<std::size_t>(role)]; }
std::string_view spelling(GuestAccess access) { return kAccesses[static_cast<std::size_t>(access)]; }

std::optional<Level> level_of(GuestAccess access) {
    // "ask" has no level and must be taken out first, since 0 - 1 is no index. The rest move down
    // by one: `music_controls` is 2 among the accesses and 1 among the levels.
    if (access == GuestAccess::Ask) return std::nullopt;
    return static_cast<Level>(static_cast<int>(access) - 1);
}

Level read_level(const json::Value& value, std::string_view key) {
    return static_cast<Level>(read_variant(value, kLevels, key));
}

GuestAccess read_guest_access(const json::Value& value, std::string_view key) {
    return static_cast<GuestAccess>(read_variant(value, kAccesses, key));
}

// --- Phone ------------------------------------------------------------------------

std::optional<Level> Phone::guest_level() const {
    // None for a member, even if a level is stored; a guest without one counts as `Music`. The
    // JSON writers below use the result to tell guests from members.
    if (role != Role::Guest) return std::nullopt;
    return level.value_or(Level::Music);
}

bool Phone::holds(std::string_view hash) const {
    // Every hash is compared, even after a match: `same_hash` stands left of `||`, so it runs
    // before `found` could cut it short. The time taken then doesn't tell which hash matched.
    bool found = same_hash(secret_sha256, hash);
    for (const std::string& linked : linked_sha256) found = same_hash(linked, hash) || found;
    return found;
}

// With an old hash, the new one takes its place, be it the phone's own or a linked one. Without
// one, the new hash is added as a further link and those already held go on working.
void Phone::rekey(const std::optional<std::string>& old_hash, std::string new_hash) {
    if (old_hash) {
        if (same_hash(secret_sha256, *old_hash)) {
            secret_sha256 = std::move(new_hash);
            return;
        }
        for (std::string& linked : linked_sha256) {
            if (same_hash(linked, *old_hash)) {
                linked = std::move(new_hash);
                return;
            }
        }
        // An old hash this phone doesn't hold changes nothing; the new hash is dropped rather than
        // added as a link.
        return;
    }
    // Links are appended, so the front one has been there longest and makes room. The phone's own
    // `secret_sha256` is not touched by this.
    if (linked_sha256.size() >= kMaxLinked) linked_sha256.erase(linked_sha256.begin());
    linked_sha256.push_back(std::move(new_hash));
}

// No hash goes into this record, nor into `me` or `public_record`; of the writers here only
// `Settings::to_json` puts them out. `level` is present for guests only.
json::Value Phone::paired() const {
    json::Value out = json::Value::object();
    out["expires_at"] = optional_time(expires_at);
    out["id"] = id;
    if (auto guest = guest_level()) out["level"] = spelling(*guest);
    out["name"] = name;
    out["role"] = spelling(role);
    return out;
}

// Like `paired`, but without the id and with the guest access passed in, which belongs to the
// settings and not to the phone.
json::Value Phone::me(GuestAccess access) const {
    json::Value out = json::Value::object();
    out["expires_at"] = optional_time(expires_at);
    out["guest_access"] = spelling(access);
    if (auto guest = guest_level()) out["level"] = spelling(*guest);
    out["name"] = name;
    out["role"] = spelling(role);
    return out;
}

json::Value Phone::public_record() const {
    json::Value out = json::Value::object();
    // The two shapes differ: a guest's `paired_at` goes out as `joined_at`, and its `last_seen` is
    // not told. No role is written, so a reader has to know which list the record came from.
    if (auto guest = guest_level()) {
        out["expires_at"] = optional_time(expires_at);
        out["id"] = id;
        out["joined_at"] = paired_at;
        out["level"] = spelling(*guest);
        out["name"] = name;
    } else {
        out["id"] = id;
        out["last_seen"] = last_seen;
        out["name"] = name;
        out["paired_at"] = paired_at;
    }
    return out;
}

// Searches the raw JSON, so records that don't match are never decoded and a malformed one
// elsewhere in the list doesn't stop the search. The matching record is read strictly and may
// still throw.
std::optional<StoredPhone> stored_phone_holding(const json::Value& remote, std::string_view hash) {
    const json::Value* phones = remote.is_object() ? json::find(remote, "phones") : nullptr;
    if (!phones || !phones->is_array()) return std::nullopt;
    // The same test as `Phone::holds`, made on a record not yet checked: a member that is missing
    // or of the wrong type simply doesn't match.
    auto holds = [&](const json::Value& record) {
        bool found = false;
        if (const json::Value* secret = json::find(record, "secret_sha256"); secret && secret->is_string())
            found = same_hash(secret->get_ref<const std::string&>(), hash);
        if (const json::Value* linked = json::find(record, "linked_sha256"); linked && linked->is_array())
            for (const json::Value& each : *linked)
                if (each.is_string()) found = same_hash(each.get_ref<const std::string&>(), hash) || found;
        return found;
    };
    for (std::size_t i = 0; i < phones->size(); ++i) {
        const json::Value& record = (*phones)[i];
        // The index returned is the place in the stored array, skipped records included, as
        // `mark_seen` needs it.
        if (record.is_object() && holds(record)) return StoredPhone{read_phone(record), i};
    }
    return std::nullopt;
}

// The first record with this id decides. As above, only that record is decoded, and a fault in it
// throws.
std::optional<Phone> stored_phone_of(const json::Value& remote, std::string_view id) {
    const json::Value* phones = remote.is_object() ? json::find(remote, "phones") : nullptr;
    if (!phones || !phones->is_array()) return std::nullopt;
    for (const json::Value& record : *phones) {
        const json::Value* stored = record.is_object() ? json::find(record, "id") : nullptr;
        if (stored && stored->is_string() && stored->get_ref<const std::string&>() == id) return read_phone(record);
    }
    return std::nullopt;
}

void mark_seen(json::Value& remote, std::size_t index, std::uint64_t now) {
    // `index` must come from a search of this same value, with the list unchanged since. Writing
    // the one member in place spares decoding and rewriting the rest.
    remote["phones"][index]["last_seen"] = now;
}

// --- Settings ---------------------------------------------------------------------

Settings Settings::from_json(const json::Value& value) {
    // The fields seen are not passed to `require`: each setting may be missing and then keeps its
    // default, so an empty object reads as default settings.
    Settings settings;
    read_fields(value, "struct Settings", kSettingsFields, [&](std::size_t field, const json::Value& v) {
        std::string_view key = kSettingsFields[field];
        switch (field) {
        case 0: settings.enabled = read_bool(v, key); break;
        case 1: settings.port = read_port(v, key); break;
        case 2:
            settings.phones.clear();
            for (const json::Value& phone : read_array(v, key)) settings.phones.push_back(read_phone(phone));
            break;
        case 3:
            settings.invites.clear();
            for (const json::Value& invite : read_array(v, key)) settings.invites.push_back(read_invite(invite));
            break;
        case 4: settings.guest_access = read_guest_access(v, key); break;
        case 5: settings.guests_browse_library = read_bool(v, key); break;
        case 6: settings.hostname = read_optional_text(v, key); break;
        case 7: settings.fallback = read_bool(v, key); break;
        case 8: settings.fallback_port = read_port(v, key); break;
        case 9: settings.interface = read_optional_text(v, key); break;
        }
    });
    return settings;
}

json::Value Settings::to_json() const {
    json::Value out = json::Value::object();
    out["enabled"] = enabled;
    out["port"] = port;
    json::Value list = json::Value::array();
    for (const Phone& phone : phones) {
        json::Value record = json::Value::object();
        record["id"] = phone.id;
        record["name"] = phone.name;
        record["paired_at"] = phone.paired_at;
        record["last_seen"] = phone.last_seen;
        record["secret_sha256"] = phone.secret_sha256;
        // From here on a member is written only when it says something: no empty list, no member
        // role, no absent expiry or level. `read_phone` requires none of these four.
        if (!phone.linked_sha256.empty()) record["linked_sha256"] = phone.linked_sha256;
        if (phone.role != Role::Member) record["role"] = spelling(phone.role);
        if (phone.expires_at) record["expires_at"] = *phone.expires_at;
        if (phone.level) record["level"] = spelling(*phone.level);
        list.push_back(std::move(record));
    }
    out["phones"] = std::move(list);
    // Unlike `phones`, which is written even when empty, an empty invite list is left out.
    if (!invites.empty()) {
        json::Value written = json::Value::array();
        for (const Invite& invite : invites) {
            json::Value record = json::Value::object();
            record["sha256"] = invite.sha256;
            record["phone"] = invite.phone;
            record["expires_at"] = invite.expires_at;
            record["level"] = spelling(invite.level);
            if (invite.joined > 0) record["joined"] = invite.joined;
            written.push_back(std::move(record));
        }
        out["invites"] = std::move(written);
    }
    // These two are written whatever they hold; the four after them only when they differ from
    // what `is_default` expects.
    out["guest_access"] = spelling(guest_access);
    out["guests_browse_library"] = guests_browse_library;
    if (hostname) out["hostname"] = *hostname;
    if (fallback) out["fallback"] = true;
    if (fallback_port != kDefaultFallbackPort) out["fallback_port"] = fallback_port;
    if (interface) out["interface"] = *interface;
    return out;
}

// A setting added to the record must be tested here as well, or settings that differ in it alone
// would pass for the default.
bool Settings::is_default() const {
    return !enabled && port == kDefaultPort && phones.empty() && invites.empty() && guest_access == GuestAccess::Ask &&
           !guests_browse_library && !fallback && fallback_port == kDefaultFallbackPort && !hostname && !interface;
}

namespace {
// The purge's two clean-ups, shared with adding an invite.
bool clean(Settings& settings, std::uint64_t now) {
    std::size_t phones = settings.phones.size();
    std::size_t invites = settings.invites.size();
    // Phones go first, because the invite test below asks `is_member` of the list just cleaned: an
    // invite whose phone has been removed here goes in the same run.
    std::erase_if(settings.phones, [&](const Phone& phone) { return phone.expired(now); });
    std::erase_if(settings.invites, [&](const Invite& invite) {
        // The end time itself is already too late: an invite ending at 100 stays at 99 and goes at
        // 100.
        return now >= invite.expires_at || !settings.is_member(invite.phone);
    });
    // Erasing can only shrink the lists, so comparing sizes is enough to tell whether anything was
    // removed.
    return settings.phones.size() != phones || settings.invites.size() != invites;
}
}  // namespace

bool Settings::purge(std::uint64_t now) { return clean(*this, now); }

// The pointers lead into `phones` and are void once a phone is added or removed. Expiry isn't
// looked at here, unlike in `guests`.
std::vector<const Phone*> Settings::members() const {
    std::vector<const Phone*> out;
    for (const Phone& phone : phones)
        if (phone.role == Role::Member) out.push_back(&phone);
    return out;
}

// Members and guests alike, in stored order. The ids are copies, so they outlast changes to the
// list.
std::vector<std::string> Settings::paired_ids(std::uint64_t now) const {
    std::vector<std::string> out;
    for (const Phone& phone : phones)
        if (!phone.expired(now)) out.push_back(phone.id);
    return out;
}

std::vector<const Phone*> Settings::guests(std::uint64_t now) const {
    std::vector<const Phone*> out;
    for (const Phone& phone : phones)
        if (phone.role == Role::Guest && !phone.expired(now)) out.push_back(&phone);
    // Earliest joined first; the stable sort keeps guests with the same `paired_at` in stored
    // order, so the list doesn't shuffle between calls.
    std::stable_sort(out.begin(), out.end(), [](const Phone* a, const Phone* b) { return a->paired_at < b->paired_at; });
    return out;
}

const Phone* Settings::find(std::string_view id) const {
    for (const Phone& phone : phones)
        if (phone.id == id) return &phone;
    return nullptr;
}

// The twin for changing a phone, as `rename` does. The pointer must not be kept across changes to
// `phones`.
Phone* Settings::find(std::string_view id) {
    for (Phone& phone : phones)
        if (phone.id == id) return &phone;
    return nullptr;
}

bool Settings::is_member(std::string_view id) const {
    for (const Phone& phone : phones)
        if (phone.id == id && phone.role == Role::Member) return true;
    return false;
}

void Settings::add_invite(std::string_view phone, std::string_view token, Level level, bool secure, std::uint64_t now) {
    // Cleaning comes before counting, so that invites already over don't use up the phone's
    // allowance and push out one that still works.
    clean(*this, now);
    std::size_t own = static_cast<std::size_t>(
        std::count_if(invites.begin(), invites.end(), [&](const Invite& invite) { return invite.phone == phone; }));
    if (own >= kMaxInvites) {
        // New invites go to the back, so the first of this phone's is the one added longest ago.
        // Other phones' invites are neither counted nor removed.
        auto oldest = std::find_if(invites.begin(), invites.end(), [&](const Invite& invite) { return invite.phone == phone; });
        invites.erase(oldest);
    }
    // Only the token's hash is kept, so the token can't be read back from the settings. The phone
    // isn't checked here: an invite from one that is no member is refused by `invite_for` and
    // dropped at the next clean.
    invites.push_back(Invite{secret_sha256(token, secure), std::string(phone), now + kGuestSeconds, level});
}

void Settings::end_invites(std::string_view phone) {
    std::erase_if(invites, [&](const Invite& invite) { return invite.phone == phone; });
}

const Invite* Settings::invite_for(std::string_view token, bool secure, std::uint64_t now) const {
    // `secure` must be as it was in `add_invite`; the other kind of connection gives another hash
    // and finds nothing.
    std::string hash = secret_sha256(token, secure);
    for (const Invite& invite : invites) {
        if (!same_hash(invite.sha256, hash)) continue;
        // Asked again at each use, since an invite can run out or lose its member between two
        // purges. The first invite with this hash decides; the search doesn't go on after a
        // refusal.
        if (!is_member(invite.phone) || now >= invite.expires_at) return nullptr;
        return &invite;
    }
    return nullptr;
}

// Gives the level by value, so the caller holds no pointer into the invites.
std::optional<Level> Settings::invited(std::string_view token, bool secure, std::uint64_t now) const {
    const Invite* invite = invite_for(token, secure, now);
    return invite ? std::optional<Level>(invite->level) : std::nullopt;
}

// The tests run in a fixed order: the name itself (400), then the phone (404), then the clash with
// others (409). Nothing is changed until all have passed, and the name returned is the trimmed one
// that was stored.
std::variant<std::string, RenameRefusal> Settings::rename(std::string_view id, std::string_view name) {
    std::string trimmed = trimmed_name(name);
    std::size_t chars = 0;
    bool control = false;
    for (std::size_t at = 0; at < trimmed.size();) {
        auto point = utf8::next(trimmed, at);
        // Counts characters and not bytes, so a two-byte letter such as "é" takes one place of the
        // limit.
        ++chars;
        // The ranges are the control characters below the space, and DEL with the block after it.
        // As the name is trimmed first, "Al\n" passes as "Al" while "A\nl" is refused.
        if (point && (*point <= 0x1f || (*point >= 0x7f && *point <= 0x9f))) control = true;
    }
    if (chars == 0) return RenameRefusal{400, "Give it a name."};
    if (chars > kMaxNameChars) return RenameRefusal{400, "That name is too long: 40 characters at most."};
    if (control) return RenameRefusal{400, "A name can't have line breaks or control characters."};
    Phone* phone = find(id);
    if (!phone) return RenameRefusal{404, "No such phone or guest."};
    // Names are compared without regard to case, so "Kitchen" clashes with "kitchen". The phone's
    // own id is passed over, which lets it change just the case of its name.
    std::string wanted = lowered(trimmed);
    for (const Phone& other : phones)
        if (other.id != id && lowered(other.name) == wanted) return RenameRefusal{409, "Another phone is called that."};
    phone->name = trimmed;
    return trimmed;
}

}  // namespace zov::remote
