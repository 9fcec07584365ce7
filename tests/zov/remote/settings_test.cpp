// The remote's stored records: the strict reader, the writer's omissions, the purge,
// invites and renaming.

#include <gtest/gtest.h>

#include "base/json.h"
#include "zov/remote/secrets.h"
#include "zov/remote/settings.h"

namespace {
namespace settings_test {
namespace json = korvel::json;
using namespace zov::remote;

Settings read(std::string_view text) { return Settings::from_json(json::parse(text)); }

// Returns the reader's message, or "read" if the text was accepted. No expected message begins
// with that word, so a wrongly accepted text shows up as a mismatch.
std::string refusal(std::string_view text) {
    try {
        read(text);
    } catch (const json::Error& error) {
        return error.what();
    }
    return "read";
}

Phone member(std::string id, std::string name = "iPhone") {
    Phone phone;
    phone.id = std::move(id);
    phone.name = std::move(name);
    // Uses phone.id because id has been moved from by now. Building the secret from the id gives
    // phones with different ids different hashes.
    phone.secret_sha256 = secret_sha256("secret-" + phone.id, false);
    return phone;
}

// Starts from a member and sets what makes a guest: the role, an end time and a level.
Phone guest(std::string id, std::uint64_t expires_at, std::string name = "Guest") {
    Phone phone = member(std::move(id), std::move(name));
    phone.role = Role::Guest;
    phone.expires_at = expires_at;
    phone.level = Level::Music;
    return phone;
}

TEST(RemoteSettings, DefaultsReadFromNothingAndAreLeftOut) {
    EXPECT_TRUE(read("{}").is_default());
    Settings on;
    on.enabled = true;
    EXPECT_FALSE(on.is_default());
    // These five fields are written even at their default values, while hostname, the fallback
    // fields and invites are left out until they are set. The order is fixed and not alphabetical.
    EXPECT_EQ(json::write(on.to_json()),
              R"({"enabled":true,"port":7532,"phones":[],"guest_access":"ask","guests_browse_library":false})");
    Settings port;
    port.port = 7540;
    EXPECT_EQ(json::write(port.to_json()),
              R"({"enabled":false,"port":7540,"phones":[],"guest_access":"ask","guests_browse_library":false})");
}

TEST(RemoteSettings, WritesOptionalMembersOnlyWhenSetAndReadsThemBack) {
    Settings settings;
    settings.fallback = true;
    settings.fallback_port = 7534;
    settings.hostname = "abc";
    settings.phones = {member("m1"), guest("g1", 100)};
    settings.invites = {Invite{"h", "m1", 50, Level::Full}};
    json::Value written = settings.to_json();
    // A member is written without role, expires_at, level or linked hashes, since none of them
    // differs from its default.
    EXPECT_EQ(json::write(written["phones"][0]),
              R"({"id":"m1","name":"iPhone","paired_at":0,"last_seen":0,"secret_sha256":")" +
                  settings.phones[0].secret_sha256 + R"("})");
    EXPECT_EQ(written["phones"][1]["role"], "guest");
    EXPECT_EQ(written["phones"][1]["expires_at"], 100);
    EXPECT_EQ(written["phones"][1]["level"], "music");
    EXPECT_EQ(written["fallback"], true);
    EXPECT_EQ(written["fallback_port"], 7534);
    EXPECT_EQ(json::write(written["invites"]), R"([{"sha256":"h","phone":"m1","expires_at":50,"level":"full"}])");

    // Settings are compared by their written text, so a field lost on reading would be missing
    // from the second text.
    Settings again = Settings::from_json(json::parse(json::write(written)));
    EXPECT_EQ(json::write(again.to_json()), json::write(written));
}

TEST(RemoteSettings, ReaderAcceptsTheUnwrittenForms) {
    // Records may come as lists in field order: id, name, paired_at, last_seen, hash. The fields
    // left off the end take their defaults. An access value may also be an object with one key and
    // null, and a null hostname means there is none.
    Settings settings = read(R"({"phones":[["a","n",1,2,"h"]],"guest_access":{"full":null},"hostname":null})");
    ASSERT_EQ(settings.phones.size(), 1u);
    EXPECT_EQ(settings.phones[0].role, Role::Member);
    EXPECT_FALSE(settings.phones[0].expires_at);
    EXPECT_TRUE(settings.phones[0].linked_sha256.empty());
    EXPECT_EQ(settings.guest_access, GuestAccess::Full);
    EXPECT_FALSE(settings.hostname);
    // By position, the first element is enabled and the second is port.
    EXPECT_EQ(read(R"([true, 8000])").port, 8000);
}

TEST(RemoteSettings, ReaderRefusesWhatBreaksTheRules) {
    struct Case {
        const char* text;
        const char* begins;
    } cases[] = {
        {R"({"enabled":null})", "invalid type: null"},
        {R"({"port":7532.0})", "invalid type: floating point"},
        {R"({"port":7e3})", "invalid type: floating point"},
        {R"({"port":70000})", "invalid value"},
        {R"({"port":-1})", "invalid value"},
        {R"({"Port":7532})", "unknown field `Port`"},
        {R"({"guest_access":"Full"})", "unknown variant `Full`"},
        {R"({"guest_access":null})", "invalid type: null"},
        {R"({"phones":null})", "invalid type: null"},
        {R"({"phones":[{"id":"a","name":"n","paired_at":1,"secret_sha256":"h"}]})", "missing field `last_seen`"},
        {R"({"phones":[{"id":"a","name":"n","paired_at":1,"last_seen":1,"secret_sha256":"h","x":1}]})", "unknown field `x`"},
        {R"({"phones":[{"id":"a","name":null,"paired_at":1,"last_seen":1,"secret_sha256":"h"}]})", "invalid type: null"},
        {R"({"invites":[{"sha256":"h","phone":"p","expires_at":1}]})", "missing field `level`"},
        {R"({"invites":[{"sha256":"h","phone":"p","expires_at":1,"level":null}]})", "invalid type: null"},
        {R"({"phones":[["a","n",1,2,"h",[],"member",null,null,"extra"]]})", "invalid length"},
        {R"("on")", "invalid type: string"},
    };
    for (const Case& c : cases) {
        std::string message = refusal(c.text);
        // rfind with position 0 can match only at the start, so this tests how the message begins
        // and leaves the rest of its wording free.
        EXPECT_EQ(message.rfind(c.begins, 0), 0u) << c.text << " gave " << message;
    }
}

TEST(RemoteSettings, PurgeDropsExpiredPhonesAndDeadInvites) {
    Settings settings;
    settings.phones = {member("m1"), guest("g1", 100), member("m2")};
    settings.phones[2].expires_at = 10;  // a member with a past expiry goes too
    settings.invites = {Invite{"a", "m1", 100, Level::Music}, Invite{"b", "g1", 500, Level::Music},
                        Invite{"c", "gone", 500, Level::Music}, Invite{"d", "m1", 500, Level::Full}};

    // The copy is taken before either purge, so times 99 and 100 are tried on the same records.
    Settings before = settings;
    EXPECT_TRUE(before.purge(99));
    ASSERT_EQ(before.phones.size(), 2u);  // g1 stays one second before its end
    // At 99, invite "a" still has a second left. "c" goes because no phone has its maker's id, and
    // "b" goes although g1 is still there and the invite runs to 500: g1 is a guest, and only
    // members' invites are kept.
    ASSERT_EQ(before.invites.size(), 2u);
    EXPECT_EQ(before.invites[0].sha256, "a");
    EXPECT_EQ(before.invites[1].sha256, "d");

    // An expiry equal to the current time counts as past, so g1 and invite "a", which both end at
    // 100, go now.
    EXPECT_TRUE(settings.purge(100));
    ASSERT_EQ(settings.phones.size(), 1u);
    EXPECT_EQ(settings.phones[0].id, "m1");
    ASSERT_EQ(settings.invites.size(), 1u);
    EXPECT_EQ(settings.invites[0].sha256, "d");
    // The result says whether anything was removed, and a second purge at the same time finds
    // nothing.
    EXPECT_FALSE(settings.purge(100));
}

TEST(RemoteSettings, ListsForTheStatus) {
    Settings settings;
    settings.phones = {guest("g1", 100), member("m1"), guest("g0", 200)};
    settings.phones[0].paired_at = 20;
    settings.phones[2].paired_at = 10;
    // g1 ends at exactly 100, so it is no longer listed at that time.
    EXPECT_EQ(settings.paired_ids(100), (std::vector<std::string>{"m1", "g0"}));
    auto guests = settings.guests(50);
    ASSERT_EQ(guests.size(), 2u);
    // Guests come in order of pairing, not of storage: g0 paired at 10 and stands before g1, which
    // paired at 20.
    EXPECT_EQ(guests[0]->id, "g0");
    ASSERT_EQ(settings.members().size(), 1u);
    EXPECT_EQ(settings.members()[0]->id, "m1");
}

TEST(RemoteSettings, InvitesKeepFourPerPhoneAndMatchTheirKindOfConnection) {
    Settings settings;
    settings.phones = {member("m1"), member("m2")};
    // Made by another phone before the five below, so it shows that the limit counts for each
    // phone alone.
    settings.add_invite("m2", "other", Level::Full, false, 1000);
    for (int i = 0; i < 5; ++i) settings.add_invite("m1", "token" + std::to_string(i), Level::Music, false, 1000 + i);
    // Four of m1's five and the one from m2. The one dropped is the oldest, token0.
    ASSERT_EQ(settings.invites.size(), 5u);
    EXPECT_FALSE(settings.invited("token0", false, 1010));
    EXPECT_EQ(settings.invited("token4", false, 1010), Level::Music);
    EXPECT_EQ(settings.invited("other", false, 1010), Level::Full);
    // An invite made for a plain connection doesn't count over a secure one, and the lines below
    // show the reverse.
    EXPECT_FALSE(settings.invited("token4", true, 1010));
    settings.add_invite("m1", "secure", Level::Full, true, 1000);
    EXPECT_FALSE(settings.invited("secure", false, 1010));
    EXPECT_EQ(settings.invited("secure", true, 1010), Level::Full);
    // The invite lasts kGuestSeconds from the moment it was made and is refused at that very
    // second.
    EXPECT_FALSE(settings.invited("secure", true, 1000 + kGuestSeconds));
    EXPECT_EQ(settings.invites.back().expires_at, 1000 + kGuestSeconds);

    settings.end_invites("m1");
    ASSERT_EQ(settings.invites.size(), 1u);
    EXPECT_EQ(settings.invites[0].phone, "m2");
    // Removes only the phone. The invite is still in the list, and it no longer counts because its
    // maker can't be found.
    std::erase_if(settings.phones, [](const Phone& p) { return p.id == "m2"; });
    EXPECT_FALSE(settings.invited("other", false, 1010));  // its maker is gone
}

TEST(RemoteSettings, RenameRules) {
    Settings settings;
    settings.phones = {member("a", "kitchen"), guest("b", 100, "Guest")};
    struct Case {
        const char* id;
        std::string name;
        int status;  // 0: accepted
        const char* result;
    } cases[] = {
        {"b", "  Kitchen  ", 409, "Another phone is called that."},
        {"a", "  KITCHEN\u00a0", 0, "KITCHEN"},
        {"a", "   ", 400, "Give it a name."},
        {"a", std::string(40, 'x'), 0, nullptr},
        {"a", std::string(41, 'x'), 400, "That name is too long: 40 characters at most."},
        {"a", std::string(39, 'x') + "\U0001F600", 0, nullptr},
        {"a", "Two\tWords", 400, "A name can't have line breaks or control characters."},
        {"a", "Line\nBreak", 400, "A name can't have line breaks or control characters."},
        {"zz", "Fine", 404, "No such phone or guest."},
        {"b", "\u00c9cole", 0, "\u00c9cole"},
        {"a", "\u00e9COLE", 409, "Another phone is called that."},
    };
    for (const Case& c : cases) {
        auto result = settings.rename(c.id, c.name);
        if (c.status == 0) {
            // ASSERT ends the test here, before std::get could throw on the wrong alternative.
            ASSERT_TRUE(std::holds_alternative<std::string>(result)) << c.name;
            // A null result means that only acceptance is checked, not the name that comes back.
            if (c.result) {
                EXPECT_EQ(std::get<std::string>(result), c.result);
            }
        } else {
            ASSERT_TRUE(std::holds_alternative<RenameRefusal>(result)) << c.name;
            EXPECT_EQ(std::get<RenameRefusal>(result).status, c.status) << c.name;
            EXPECT_EQ(std::get<RenameRefusal>(result).sentence, c.result);
        }
    }
}

TEST(RemoteSettings, PhoneRecords) {
    Phone m = member("m1");
    m.paired_at = 5;
    m.last_seen = 7;
    // Each record shows a different selection, with its keys in alphabetical order. paired()
    // carries the id and the role, me() swaps the id for the guest access setting passed in, and
    // public_record() has the times but no role. None of them contains the hash.
    EXPECT_EQ(json::write(m.paired()), R"({"expires_at":null,"id":"m1","name":"iPhone","role":"member"})");
    EXPECT_EQ(json::write(m.me(GuestAccess::Full)),
              R"({"expires_at":null,"guest_access":"full","name":"iPhone","role":"member"})");
    EXPECT_EQ(json::write(m.public_record()), R"({"id":"m1","last_seen":7,"name":"iPhone","paired_at":5})");
    Phone g = guest("g1", 99);
    g.level.reset();  // a guest without a level is shown as music
    g.paired_at = 3;
    EXPECT_EQ(json::write(g.paired()), R"({"expires_at":99,"id":"g1","level":"music","name":"Guest","role":"guest"})");
    // For a guest, paired_at appears under the key joined_at, and last_seen is left out.
    EXPECT_EQ(json::write(g.public_record()), R"({"expires_at":99,"id":"g1","joined_at":3,"level":"music","name":"Guest"})");
}

}  // namespace settings_test
}  // namespace
