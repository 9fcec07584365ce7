// The key ledger's order of versions, its file read back whole and refused when it is off
// its shape, and a damaged file set aside rather than lost.
#include <gtest/gtest.h>

#include <fstream>

#include "app/sync/key_file.h"
#include "tests/support/temp_folder.h"

using namespace korvel::app;

namespace {

// Writer ids in rising order are k9, kA, kA9, kAA: a digit sorts before a letter. kAA and kA9
// differ only in their second character, so a comparison has to get past the first to tell them
// apart.
const std::string kA = "a0000000-0000-4000-8000-000000000000";
const std::string k9 = "90000000-0000-4000-8000-000000000000";
const std::string kAA = "aa000000-0000-4000-8000-000000000000";
const std::string kA9 = "a9000000-0000-4000-8000-000000000000";

// The version's fields come in the order of rank: seed, time, writer, sequence. A removal ranks
// between time and writer, but is read from the write itself.
KeyLedger::Intent intent(KeyWrite write, bool seed, double modified, std::string writer, std::int64_t sequence,
                         KeyLedger::Origin origin = KeyLedger::Origin::local) {
    return {std::move(write), {seed, modified, std::move(writer), sequence}, origin};
}

}  // namespace

TEST(KeyLedgerOrder, TheSeedThenTheTimeThenARemovalThenTheWriterThenTheSequenceDecide) {
    const KeyWrite on = KeyWrite::set(SyncField::limiter, true), off = KeyWrite::set(SyncField::limiter, false);
    const KeyWrite assign = KeyWrite::assign(ContextScope::track, "k", "p"), unassign = KeyWrite::unassign(ContextScope::track, "k");
    // A false `aWins` says only that `a` does not beat `b`; it covers ties as well as losses.
    struct Case {
        KeyLedger::Intent a, b;
        bool aWins;
    };
    // In the rows that `a` wins, the fields ranked above the deciding one are equal, and lower
    // ones that differ favour `b`. In the second, time 10 beats 5 although writer and sequence (1
    // against 9) point the other way.
    const std::vector<Case> cases = {
        {intent(on, false, 1, kA, 1), intent(off, true, 500, kA, 9), true},     // a seed never wins over a choice
        {intent(on, false, 10, k9, 1), intent(off, false, 5, kA, 9), true},      // later time, lower sequence and writer
        {intent(unassign, false, 5, k9, 1), intent(assign, false, 5, kA, 9), true},  // a removal at the same time
        {intent(assign, true, kSeedTime, k9, 0), intent(unassign, true, kSeedTime, kA, 0), false},
        {intent(on, false, 5, kAA, 1), intent(off, false, 5, kA9, 9), true},    // "A" sorts after "9"
        {intent(on, false, 5, kA, 2), intent(off, false, 5, kA, 1), true},
        {intent(on, false, 5, kA, 1), intent(off, false, 5, kA, 1), false},     // the same version: neither
        {intent(on, false, 5, kA, 1, KeyLedger::Origin::remote), intent(on, false, 5, kA, 1), false},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(cases[i].a.beats(cases[i].b), cases[i].aWins) << "case " << i;
        // The reverse is checked only for a win, since in a tie neither side beats the other.
        if (cases[i].aWins) {
            EXPECT_FALSE(cases[i].b.beats(cases[i].a)) << "case " << i;
        }
    }
}

TEST(KeyLedgerFile, AFileReadsBackWholeAndOneOffItsShapeIsRefused) {
    KeyFile file = KeyFile::fresh();
    file.phase = KeyFile::Phase::seeded;
    KeyLedger::Key key;
    // The quotes and the non-ASCII letter in the name must survive the file's escaping.
    key.winner = intent(KeyWrite::assign(ContextScope::album, "Ω \"x\"", "p"), false, 12.5, file.writer, 3,
                        KeyLedger::Origin::remote);
    key.applied = key.winner->version;
    key.watermark = 12.5;
    // This differs from the winner, an unassign against an assign, so a reader that mixed up the
    // two would fail the comparison.
    key.confirmed = KeyLedger::Confirmed{KeyWrite::unassign(ContextScope::album, "Ω \"x\""), {std::string(32, 'a'), 4}};
    key.pending = KeyLedger::Pending{newUuid(), KeyLedger::Token{std::string(32, 'a'), 4}};
    key.sent = {*key.pending};
    key.blocked = KeyLedger::Blocked{KeyLedger::Blocked::Kind::invalid, 428};
    key.upload = true;
    // The explicit length keeps the leading NUL, at which a plain C string would end: NUL, 0xff
    // and four characters make 6. The 0xff byte is not valid UTF-8, so JSON text cannot hold the
    // tag as it is.
    key.system = std::string("\0\xff tag", 6);
    key.generation = 2;
    file.ledger.keys[key.winner->write.target()] = key;
    // A key with no winner must read back too, here with the other kind of block.
    KeyLedger::Key unavailable;
    unavailable.blocked = KeyLedger::Blocked{KeyLedger::Blocked::Kind::unavailable, 0};
    file.ledger.keys[SyncTarget::setting(SyncField::crossfeed)] = unavailable;
    file.ledger.sequence = 3;
    file.setAside("sync-v2:x", {KeyFile::Quarantined::Reason::conflicting, std::string("{}")});
    EXPECT_EQ(KeyFile::read(file.text()), file);
    // The file spells the writer in upper case, yet the round trip above must return it as it was
    // in memory.
    std::string upperWriter = file.writer;
    for (char& c : upperWriter) c = char(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_NE(file.text().find("\"writer\":\"" + upperWriter + "\""), std::string::npos);

    const std::string good = file.text();
    // Each copy gets one change, at the first match. If the pattern is absent, `replace` throws
    // while the list below is being built, outside EXPECT_THROW, so a changed format cannot pass
    // for a refusal.
    auto broken = [&](const std::string& from, const std::string& to) {
        std::string text = good;
        const auto at = text.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return text.replace(at, from.size(), to);
    };
    // In turn: a phase in the wrong case, an unknown member name, two kinds of block at once, a
    // fractional sequence, and a key whose target is empty.
    for (const std::string& text :
         {broken("\"phase\":\"seeded\"", "\"phase\":\"Seeded\""), broken("\"upload\":true", "\"uploaded\":true"),
          broken("{\"invalid\":{\"status\":428}}", "{\"invalid\":{\"status\":428},\"unavailable\":{}}"),
          broken("\"sequence\":3}", "\"sequence\":3.5}"), broken("\"keys\":[", "\"keys\":[{\"graphColours\":{}},")}) {
        EXPECT_THROW(KeyFile::read(text), std::exception) << text;
    }
}

TEST(KeyLedgerFile, ADamagedFileIsSetAsideAndTheQuarantineIsBounded) {
    zov::testing::TempFolder dir;
    const auto path = dir.path() / "keys.json";
    std::vector<std::string> log;
    // A missing file is no error: the result holds the optional, and that is empty.
    auto none = readKeyFile(path, [&](const std::string& line) { log.push_back(line); });
    ASSERT_TRUE(std::holds_alternative<std::optional<KeyFile>>(none));
    EXPECT_FALSE(std::get<std::optional<KeyFile>>(none));

    KeyFile file = KeyFile::fresh();
    // The write returns something only when it fails.
    ASSERT_FALSE(writeKeyFile(path, file));
    auto read = readKeyFile(path, nullptr);
    ASSERT_TRUE(std::holds_alternative<std::optional<KeyFile>>(read));
    EXPECT_EQ(std::get<std::optional<KeyFile>>(read), file);  // the writer is kept

    // The outer closing brace is left out, as in a write cut short. The temporary stream closes at
    // the end of the statement, so the text is on disk before the read.
    std::ofstream(path, std::ios::trunc) << "{\"ledger\": {\"keys\": [], \"sequence\": 1}, \"phase\": \"done\"";
    // Damage gives the same empty result as a missing file, but the bytes move unchanged to a
    // neighbouring name.
    auto damaged = readKeyFile(path, [&](const std::string& line) { log.push_back(line); });
    ASSERT_TRUE(std::holds_alternative<std::optional<KeyFile>>(damaged));
    EXPECT_FALSE(std::get<std::optional<KeyFile>>(damaged));
    EXPECT_FALSE(std::filesystem::exists(path));
    std::ifstream aside(dir.path() / "keys.json.unreadable");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(aside), {}), "{\"ledger\": {\"keys\": [], \"sequence\": 1}, \"phase\": \"done\"");
    // Both reads that were given a logger share this list, so one line is the total for the
    // missing and the damaged file.
    ASSERT_EQ(log.size(), 1u);

    for (std::size_t i = 0; i < kMaxQuarantine; ++i) EXPECT_TRUE(file.setAside("r" + std::to_string(i), {}));
    EXPECT_FALSE(file.setAside("one more", {}));
    // A name already held is accepted even at the limit, because it adds no entry; only a new name
    // is turned away.
    EXPECT_TRUE(file.setAside("r0", {KeyFile::Quarantined::Reason::conflicting, std::nullopt}));
    EXPECT_EQ(file.quarantine.size(), kMaxQuarantine);
}
