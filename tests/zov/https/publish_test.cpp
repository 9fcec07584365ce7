// Installing a certificate: publishing stages, reads back and compares before it
// replaces "tls"; an issued certificate that begins later waits and is installed when
// its time comes.

#include <gtest/gtest.h>

#include "tests/support/temp_folder.h"
#include "tests/zov/https/support/manual_clock.h"
#include "tests/zov/https/support/offline_config.h"
#include "tests/zov/https/support/pki.h"
#include "zov/https/encoding.h"
#include "zov/https/https.h"

namespace zov::remote_tls {
namespace {
namespace publish_test {
using testing::CertSpec;
using testing::make_cert;
using testing::TestCert;

// Publishes generated certificates into a store whose pending item can be made to read back
// wrongly, and checks both the stored text and the served leaf. One test installs a good
// certificate, then tries replacements that must leave it in place. The other plants a pending
// certificate in the engine's memo and moves the manual clock to its start and then to its end.
// Times are offsets from kT, and the fixture's root, which signs the leaves, outlives them on both
// sides.
constexpr std::uint64_t kT = 1'800'000'000;
const std::string kHost = "mac-1.remote.test";

// The store, with a hand on what "tls-pending" reads back as.
struct TamperingKeychain : Keychain {
    explicit TamperingKeychain(std::filesystem::path folder) : inner(std::move(folder)) {}
    Result<std::optional<std::string>> get(std::string_view name) override {
        if (name == "tls-pending" && read_back) return *read_back;
        return inner.get(name);
    }
    // Writes and removals reach the real folder; only the reading of tls-pending is altered.
    Outcome put(std::string_view name, std::string_view bytes) override { return inner.put(name, bytes); }
    Outcome remove(std::string_view name) override { return inner.remove(name); }
    FolderKeychain inner;
    // The outer optional says whether to tamper and the inner one is the answer: unset passes the
    // read on, set with an empty inner value makes the item look missing, and set with text
    // replaces what was stored.
    std::optional<std::optional<std::string>> read_back;
};

struct Fixture {
    // Comes first because the keychain's folder is built from it, and so it is also destroyed
    // last.
    zov::testing::TempFolder temp;
    std::shared_ptr<TamperingKeychain> keychain = std::make_shared<TamperingKeychain>(temp / "store");
    std::shared_ptr<testing::ManualClock> clock = std::make_shared<testing::ManualClock>(kT);
    TestCert root = make_cert(CertSpec{{}, {}, true, kT - 400 * 86400, kT + 400 * 86400, "80", false});

    std::shared_ptr<Https> engine() { return Https::create(testing::offline_config(kHost, keychain, clock)); }
    Generation generation(std::uint64_t not_before, std::uint64_t not_after, const std::string& serial) {
        TestCert leaf = make_cert(CertSpec{{kHost}, {}, false, static_cast<std::int64_t>(not_before),
                                           static_cast<std::int64_t>(not_after), serial, true}, &root);
        return Generation{kHost, Ca::zerossl, leaf.pem + root.pem, leaf.key_b64url};
    }
    // Reads the inner store, so a row's read_back does not colour what the test sees.
    std::optional<std::string> item(const std::string& name) { return std::get<std::optional<std::string>>(keychain->inner.get(name)); }
};

TEST(Publish, RefusesAndKeepsTheCurrentCertificate) {
    Fixture f;
    Generation current = f.generation(kT - 86400, kT + 89 * 86400, "81");
    auto engine = f.engine();
    ASSERT_FALSE(failed(engine->publish(current, kT)));
    const std::string stored = *f.item("tls");
    EXPECT_FALSE(f.item("tls-pending"));

    Generation next = f.generation(kT - 60, kT + 90 * 86400, "82");
    Generation altered = next;
    // Only the CA differs, so this text parses well and can fail only on the comparison with what
    // was staged.
    altered.ca = Ca::letsencrypt;
    struct Row {
        std::string name;
        // A bare nullopt leaves the outer level unset, while std::optional<std::string>() sets it
        // around an empty inner value, which is the vanished row.
        std::optional<std::optional<std::string>> read_back;
        Generation generation;
        std::string expected;
    };
    std::vector<Row> rows{
        {"not valid yet", std::nullopt, f.generation(kT + 10, kT + 90 * 86400, "83"),
         "the CA issued a certificate that isn't valid now: kept the current one"},
        {"vanished", std::optional<std::string>(), next, "the pending certificate vanished"},
        {"unreadable", std::optional<std::string>("{"), next, "the pending certificate: not JSON at line 1 column 1"},
        {"changed", std::optional<std::string>(write(altered)), next, "the pending certificate came back changed"},
    };
    for (const Row& row : rows) {
        f.keychain->read_back = row.read_back;
        auto result = engine->publish(row.generation, kT);
        ASSERT_TRUE(failed(result)) << row.name;
        EXPECT_EQ(sentence(result), row.expected) << row.name;
        EXPECT_EQ(f.item("tls"), stored) << row.name;
        // Serial 81 reads as 0081; 82 or 83 here would mean a refused certificate had reached the
        // served state.
        EXPECT_EQ(hex(parse_cert(*engine->served()->leaf())->serial), "0081") << row.name;
    }
    // With tampering off, the next refusal can come only from the stop.
    f.keychain->read_back.reset();
    engine->stop();
    EXPECT_EQ(sentence(engine->publish(next, kT)), "the certificate engine stopped");
    EXPECT_EQ(f.item("tls"), stored);
}

TEST(Publish, AnIssuedCertificateWaitsForItsStart) {
    Fixture f;
    Generation later = f.generation(kT + 300, kT + 90 * 86400, "84");
    auto engine = f.engine();
    {
        // The memo is changed under its lock, and the block lets go of it before tick runs.
        auto lock = engine->memo_lock();
        engine->memo().pending = Pending{std::nullopt, later, 0};
    }
    engine->tick(true);
    Status waiting = engine->status();
    EXPECT_EQ(waiting.state, State::issuing);
    EXPECT_EQ(waiting.error, "the renewed certificate begins at " + std::to_string(kT + 300) + "; no certificate serves until then");
    EXPECT_EQ(waiting.next_retry_at, kT + 300);
    EXPECT_FALSE(f.item("tls"));
    EXPECT_FALSE(engine->served()->leaf());

    // This lands exactly on the certificate's first valid second, which already counts as valid.
    f.clock->advance(300);
    engine->tick(false);
    EXPECT_EQ(engine->status().state, State::ready) << engine->status().error.value_or("");
    EXPECT_EQ(read_generation(*f.item("tls")), later);
    EXPECT_TRUE(engine->served()->leaf());
    Schedule schedule = read_schedule(*f.item("renewal"));
    EXPECT_EQ(schedule.serial, "0084");  // the DER content: a leading zero before a high bit
    // Renewal at 60 % + 10 % × r of the life; r = 0.5.
    EXPECT_GE(schedule.next_at, kT + 300 + (90 * 86400 - 300) * 64 / 100);
    EXPECT_LE(schedule.next_at, kT + 300 + (90 * 86400 - 300) * 66 / 100);
    {
        auto lock = engine->memo_lock();
        EXPECT_FALSE(engine->memo().pending);
    }

    // Past its end it is no longer served; the report keeps its expiry, and a failed
    // renewal reports "expired".
    f.clock->set_now(kT + 90 * 86400);
    // No tick has run since the clock moved, so the report itself must weigh the expiry against
    // the present time. The clock stands exactly at the end, which already counts as expired.
    korvel::json::Value report = engine->json(443);
    EXPECT_EQ(report["url_base"], nullptr);
    EXPECT_EQ(report["ca"], nullptr);
    EXPECT_EQ(report["certificate_expires_at"], kT + 90 * 86400);
    engine->tick(false);
    EXPECT_EQ(engine->status().state, State::expired);
    EXPECT_EQ(engine->status().error, "not enrolled: the certificate store has no broker credential");
}

}  // namespace publish_test
}  // namespace
}  // namespace zov::remote_tls
