// The record of one synced key: its name made from the key alone (checked against
// digests computed by sha256sum), its body read back into the same write and version,
// and the bodies that are refused.
#include <gtest/gtest.h>

#include "app/sync/sync_entry.h"

using namespace korvel::app;

namespace {

// A synced key becomes a record in two steps: its identity alone gives the record name, and its
// value and version go into a JSON body. The tests pin the names to fixed digests, send each kind
// of write through record() and read(), and then give read() faulty bodies. The version is shared
// by the round trips and by the hand-written JSON. Its fraction of .25 is exact in binary, so it
// can be compared and printed without rounding.
const KeyLedger::Version kVersion{false, 800000000.25, "0f8fad5b-d9cb-469f-a165-70867728950e", 7};

// The name comes from the target and not from the body, so a test can put one key's body under
// another key's name.
korvel::platform::records::CloudRecord recordOf(const SyncTarget& target, const std::string& body) {
    return {SyncEntry::name(target), kSyncEntryType, body, 1.0, std::string("tag")};
}

// The inner text supplies the kind, the identity and the value or deletion, with no comma at
// either end. The keys are not in sorted order, which the reader must accept although the writer
// sorts them.
std::string body(const std::string& inner) {
    return R"({"sync_v2":{"schema":2,)" + inner +
           R"(,"version":{"seed":false,"modified":800000000.25,"writer":"0F8FAD5B-D9CB-469F-A165-70867728950E","sequence":7}}})";
}

}  // namespace

TEST(SyncEntryNames, NamesAreTheDigestOfTheLengthPrefixedIdentity) {
    EXPECT_EQ(SyncEntry::name(SyncTarget::setting(SyncField::limiter)),
              "sync-v2:e256d5e86034e52bd913bd4e44f5a9698e6a499eb235def8486fcc4ba84f3fb6");
    EXPECT_EQ(SyncEntry::name(SyncTarget::assignment(ContextScope::album, "a b")),
              "sync-v2:d2d89e9bb2a52ece84c7873ce6b113119d0f7539feabb7db9ec0e450a54aff31");
    EXPECT_EQ(SyncEntry::canonical(SyncEntry::identity(SyncTarget::setting(SyncField::limiter))).size(), 38u);
    // The same characters split otherwise, case and spaces: other names.
    EXPECT_NE(SyncEntry::canonical({"a", "b c"}), SyncEntry::canonical({"a b", "c"}));
    SyncTarget colours;
    colours.kind = SyncTarget::Kind::graphColours;
    std::set<std::string> names{SyncEntry::name(colours)};
    for (SyncField f : kSyncFields) names.insert(SyncEntry::name(SyncTarget::setting(f)));
    // The last two keys look alike on screen, but one spells é as e plus a combining accent and
    // the other as a single character. Keys are hashed as given, without Unicode normalisation.
    for (const char* key : {"Key", "key", " key", "ke\u0301y", "k\u00e9y"})
        names.insert(SyncEntry::name(SyncTarget::assignment(ContextScope::track, key)));
    // One name for the colours, five for the settings and five for the track keys. The set merges
    // equal names, so a collision would lower the count.
    EXPECT_EQ(names.size(), 11u);
    for (const std::string& name : names) {
        // The prefix "sync-v2:" takes 8 characters and the SHA-256 digest 64 in hexadecimal, which
        // must be lower case.
        EXPECT_EQ(name.size(), 72u);
        EXPECT_EQ(name.find_first_of("ABCDEF"), std::string::npos);
    }
}

TEST(SyncEntryBodies, EveryKindOfWriteReadsBackFromItsRecord) {
    for (const KeyWrite& write : {KeyWrite::assign(ContextScope::artist, "Ωmega \"x\"", "preset-1"),
                                  KeyWrite::unassign(ContextScope::track, "t"), KeyWrite::set(SyncField::limiter, true),
                                  KeyWrite::set(SyncField::crossfeed, std::string("medium")), KeyWrite::coloursOf("perBand")}) {
        const SyncEntry entry{write, kVersion};
        const auto record = entry.record(std::string("t1"));
        EXPECT_EQ(record.type, "SyncEntry");
        EXPECT_EQ(record.modified, kVersion.modified);
        EXPECT_EQ(record.tag, "t1");
        // The version holds its writer in lower case while the body spells it in upper case, so
        // this equality also shows that the change of case does not matter.
        EXPECT_EQ(SyncEntry::read(record), entry) << *record.body;
    }
    const SyncEntry removal{KeyWrite::unassign(ContextScope::track, "t"), kVersion};
    // Written compactly with every object's keys sorted.
    EXPECT_EQ(*removal.record(std::nullopt).body,
              R"({"sync_v2":{"deleted":true,"identity":{"key":"t","scope":"track"},"kind":"assignment","schema":2,)"
              R"("version":{"modified":800000000.25,"seed":false,"sequence":7,"writer":"0F8FAD5B-D9CB-469F-A165-70867728950E"}}})");
}

TEST(SyncEntryBodies, BodiesThatDoNotSayOneValidValueOfTheirOwnKeyAreRefused) {
    const SyncTarget track = SyncTarget::assignment(ContextScope::track, "t");
    const SyncTarget limiter = SyncTarget::setting(SyncField::limiter);
    const SyncTarget crossfeed = SyncTarget::setting(SyncField::crossfeed);
    SyncTarget colours;
    colours.kind = SyncTarget::Kind::graphColours;
    struct Case {
        SyncTarget target;
        std::string body;
        std::string error;  // empty: the reader's own error
    };
    // An assignment needs either a value or a deletion: the first case has both and the second has
    // neither. The middle cases give a field a value of the wrong type, such as true for the
    // crossfeed level, which is text.
    const std::vector<Case> cases = {
        {track, body(R"("deleted":true,"value":"p","identity":{"key":"t","scope":"track"},"kind":"assignment")"), "not a valid entry"},
        {track, body(R"("identity":{"key":"t","scope":"track"},"kind":"assignment")"), "not a valid entry"},
        {track, body(R"("deleted":false,"value":"","identity":{"key":"t","scope":"track"},"kind":"assignment")"), "not a valid entry"},
        {track, body(R"("value":"p","identity":{"key":"t","scope":"track","x":"y"},"kind":"assignment")"), "not a valid entry"},
        {track, body(R"("value":"p","identity":{"key":"","scope":"track"},"kind":"assignment")"), "not a valid entry"},
        {crossfeed, body(R"("value":true,"identity":{"field":"crossfeed.level"},"kind":"setting")"), "not a valid entry"},
        {limiter, body(R"("value":"light","identity":{"field":"limiter.enabled"},"kind":"setting")"), "not a valid entry"},
        {colours, body(R"("value":true,"identity":{"field":"graph_colours"},"kind":"setting")"), "not a valid entry"},
        // A valid body under another key's name never changes that key.
        {limiter, body(R"("value":"p","identity":{"key":"t","scope":"track"},"kind":"assignment")"), "not a valid entry"},
        {limiter, R"({"sync_v2":{"schema":3,"kind":"setting","identity":{"field":"limiter.enabled"},"value":true,"version":{"seed":false,"modified":1,"writer":"0F8FAD5B-D9CB-469F-A165-70867728950E","sequence":1}}})", "schema 3"},
        {limiter, R"({"sync_v3":{}})", ""},
    };
    for (const Case& c : cases) {
        try {
            SyncEntry::read(recordOf(c.target, c.body));
            // Reached only when read() returns, which means a faulty body was accepted.
            ADD_FAILURE() << "read: " << c.body;
        } catch (const SyncInvalid& e) {
            // A SyncInvalid must carry the exact text of its case. Any other exception passes only
            // where the case left its error empty, as the body without "sync_v2" does.
            EXPECT_EQ(e.what(), c.error) << c.body;
        } catch (const std::exception& e) {
            EXPECT_EQ(c.error, "") << c.body << ": " << e.what();
        }
    }
    auto preset = recordOf(limiter, body(R"("value":true,"identity":{"field":"limiter.enabled"},"kind":"setting")"));
    // The same wrapper with a sound inner part is accepted, so the refusals above come from the
    // inner parts. The record's own time of 1.0 differs from the version's and does not matter
    // here.
    EXPECT_NO_THROW(SyncEntry::read(preset));
    // Only the type changes; name and body stay valid, so the refusal can come from nothing else.
    preset.type = "Preset";
    EXPECT_THROW(
        try { SyncEntry::read(preset); } catch (const SyncInvalid& e) {
            // The message is checked inside, then the exception is thrown again so that
            // EXPECT_THROW still sees it.
            EXPECT_STREQ(e.what(), "not an entry");
            throw;
        },
        SyncInvalid);
}
