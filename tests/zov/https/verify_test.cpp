// Certificate checks: names, key, chain up to the chain's own last certificate, and the
// served certificate's handshake rule.

#include <gtest/gtest.h>

#include "tests/zov/https/support/manual_clock.h"
#include "tests/zov/https/support/pki.h"
#include "zov/https/encoding.h"
#include "zov/https/served.h"
#include "zov/https/verify.h"

namespace zov::remote_tls {
namespace {
namespace verify_test {
using testing::CertSpec;
using testing::make_cert;
using testing::TestCert;

constexpr std::int64_t kDay = 86400;
constexpr std::int64_t kT = 1'800'000'000;  // the tests' "now"
const std::string kHost = "mac-1.remote.test";

struct Pki {
    // The anchor is valid for 400 days either side of `kT`, so the tests that use it at `kT` don't
    // depend on its dates.
    TestCert root = make_cert(CertSpec{{}, {}, true, kT - 400 * kDay, kT + 400 * kDay, "10", false});
    // Each leaf is signed by this root and comes with its own key, even when two specs are equal;
    // the row with a stranger's key relies on that.
    TestCert leaf(CertSpec spec) { return make_cert(spec, &root); }
};

// A valid leaf with a 90-day window, one day of it gone at `kT`. The tests change one field at a
// time, so a refusal can be traced to that field. Serial "ff" has its top bit set, which makes DER
// put a zero byte before it.
CertSpec leaf_spec() { return CertSpec{{kHost}, {}, false, kT - kDay, kT + 89 * kDay, "ff", true}; }

// `chain_tail` is PEM text appended after the leaf: the issuers in order, or "" for a chain of the
// leaf alone.
Generation generation(const TestCert& leaf, const std::string& chain_tail) {
    return Generation{kHost, Ca::zerossl, leaf.pem + chain_tail, leaf.key_b64url};
}

TEST(Verify, AcceptsTheEnrolledHostAndReadsTheLeaf) {
    Pki pki;
    TestCert leaf = pki.leaf(leaf_spec());
    auto verified = verify(generation(leaf, pki.root.pem), kHost, kT);
    ASSERT_FALSE(failed(verified)) << sentence(verified);
    const Verified& v = std::get<Verified>(verified);
    EXPECT_EQ(hex(v.info.serial), "00ff");  // the DER content keeps its leading zero
    EXPECT_EQ(v.info.not_before, static_cast<std::uint64_t>(kT - kDay));
    ASSERT_TRUE(v.info.authority_key_id);
    // The id is the authority key id and the serial, each in base64url, joined by a dot. The
    // serial's bytes 00 ff give AP8; without the leading zero they would give _w.
    EXPECT_EQ(v.certificate_id(), b64url(*v.info.authority_key_id) + ".AP8");
    EXPECT_EQ(begins(v, true), "the renewed certificate begins at " + std::to_string(kT - kDay) + "; the current one serves until then");

    // The leaf's own dates never fail the chain: callers judge them.
    EXPECT_FALSE(failed(verify(generation(leaf, pki.root.pem), kHost, kT + 1000 * kDay)));
    // Host names compare without regard to case.
    EXPECT_FALSE(failed(verify(generation(leaf, pki.root.pem), "MAC-1.remote.TEST", kT)));

    // Without an authority key id the certificate still verifies, but half of the id is missing,
    // so there is none.
    CertSpec no_aki = leaf_spec();
    no_aki.authority_key_id = false;
    EXPECT_FALSE(std::get<Verified>(verify(generation(pki.leaf(no_aki), pki.root.pem), kHost, kT)).certificate_id());
}

TEST(Verify, RefusesWithTheStepsSentence) {
    Pki pki;
    TestCert leaf = pki.leaf(leaf_spec());
    // Same names and dates as `leaf`, so only the key can tell the two apart.
    TestCert stranger = pki.leaf(leaf_spec());
    CertSpec with_ip = leaf_spec();
    with_ip.ips = {"192.168.1.2"};
    CertSpec no_names = leaf_spec();
    no_names.dns = {};
    CertSpec never = leaf_spec();
    // The end of the window is exclusive, so equal dates leave no second in which the certificate
    // is valid.
    never.not_after = never.not_before;
    // Valid at `kT`, so its row is refused because this root didn't sign the leaf, not because of
    // dates.
    TestCert other_root = make_cert(CertSpec{{}, {}, true, kT - kDay, kT + kDay, "11", false});

    struct Row {
        std::string name;
        Generation generation;
        std::string host;
        std::string expected;  // the whole sentence, or its beginning with "..."
    };
    // Each row spoils one thing and leaves the rest valid. In "a+b" the plus sign belongs to plain
    // base64 but not to base64url.
    std::vector<Row> rows{
        {"another host", generation(leaf, pki.root.pem), "other.remote.test", "the certificate is for " + kHost + ", not other.remote.test"},
        {"no issuer", generation(leaf, ""), kHost, "the chain has no issuer"},
        {"broken PEM", generation(leaf, "-----BEGIN CERTIFICATE-----\nAAAA"), kHost, "the chain isn't PEM certificates"},
        {"an IP name as well", generation(pki.leaf(with_ip), pki.root.pem), kHost, "the certificate names [\"" + kHost + "\"], not just " + kHost},
        {"no names", generation(pki.leaf(no_names), pki.root.pem), kHost, "the certificate names [], not just " + kHost},
        {"never valid", generation(pki.leaf(never), pki.root.pem), kHost, "the certificate is never valid"},
        {"key not base64url", Generation{kHost, Ca::zerossl, leaf.pem + pki.root.pem, "a+b"}, kHost, "the key isn't base64url"},
        {"key of another certificate", Generation{kHost, Ca::zerossl, leaf.pem + pki.root.pem, stranger.key_b64url}, kHost,
         "the key isn't the certificate's: ..."},
        {"another issuer", generation(leaf, other_root.pem), kHost, "the chain doesn't verify: ..."},
    };
    for (const Row& row : rows) {
        auto result = verify(row.generation, row.host, kT);
        ASSERT_TRUE(failed(result)) << row.name;
        if (row.expected.ends_with("...")) {
            // Searching backwards from position 0 can match only at the start, so a result of 0
            // means that the sentence begins with the expected text less its three dots.
            EXPECT_EQ(sentence(result).rfind(row.expected.substr(0, row.expected.size() - 3), 0), 0u) << row.name << ": " << sentence(result);
        } else {
            EXPECT_EQ(sentence(result), row.expected) << row.name;
        }
    }
}

TEST(Verify, AnchorDatesAreIgnoredIntermediateDatesAreNot) {
    // An anchor long expired still anchors; an intermediate that expired before the
    // leaf's window makes the chain fail.
    TestCert old_root = make_cert(CertSpec{{}, {}, true, kT - 900 * kDay, kT - 500 * kDay, "20", false});
    TestCert leaf = make_cert(leaf_spec(), &old_root);
    EXPECT_FALSE(failed(verify(generation(leaf, old_root.pem), kHost, kT)));

    TestCert root = make_cert(CertSpec{{}, {}, true, kT - 900 * kDay, kT + 900 * kDay, "21", false});
    // Expired at `kT` - 10 days, nine days before the leaf's window opens, while its root is valid
    // throughout: the intermediate's dates are the only cause left for a refusal.
    TestCert expired_middle = make_cert(CertSpec{{}, {}, true, kT - 900 * kDay, kT - 10 * kDay, "22", true}, &root);
    TestCert leaf2 = make_cert(leaf_spec(), &expired_middle);
    auto result = verify(generation(leaf2, expired_middle.pem + root.pem), kHost, kT);
    ASSERT_TRUE(failed(result));
    // The ending is OpenSSL's own text for an expired certificate, so the whole sentence shows
    // that dates failed and not a signature.
    EXPECT_EQ(sentence(result), "the chain doesn't verify: certificate has expired");
}

TEST(Served, HandsTheKeyOnlyForTheHostWithinItsWindow) {
    Pki pki;
    auto clock = std::make_shared<testing::ManualClock>(kT);
    Served served("Mac-1.Remote.test", clock);
    // Until the first `swap` there is nothing to serve, even for the right host.
    EXPECT_FALSE(served.resolve(kHost));
    EXPECT_FALSE(served.leaf());
    auto verified = std::get<Verified>(verify(generation(pki.leaf(leaf_spec()), pki.root.pem), kHost, kT));
    served.swap(verified);
    EXPECT_TRUE(served.resolve(kHost));
    EXPECT_TRUE(served.resolve("MAC-1.REMOTE.TEST"));
    // Apart from case the match is exact: no trailing dot, no wildcard, and no fallback for a
    // client that sends no name.
    for (const char* name : {"", "mac-1.remote.test.", "other.remote.test", "*.remote.test"}) EXPECT_FALSE(served.resolve(name)) << name;
    // The window includes its first second and excludes its last: the key is given at 1799913600
    // (`kT` - 1 day) and withheld at 1807689600 (`kT` + 89 days).
    clock->set_now(verified.info.not_before);
    EXPECT_TRUE(served.resolve(kHost));
    clock->set_now(verified.info.not_after);
    EXPECT_FALSE(served.resolve(kHost));
    EXPECT_FALSE(served.leaf());
    // `expiry` goes on reporting the date after the certificate has lapsed, though `leaf` and
    // `resolve` give nothing any more.
    EXPECT_EQ(served.expiry(), verified.info.not_after);
}

}  // namespace verify_test
}  // namespace
}  // namespace zov::remote_tls
