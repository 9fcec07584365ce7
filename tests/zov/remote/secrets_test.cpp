// Cookies, hashes, rekeying and the members index.

#include <gtest/gtest.h>

#include "base/json.h"
#include "zov/remote/members.h"
#include "zov/remote/secrets.h"

namespace {
namespace secrets_test {
using namespace zov::remote;
using zov::request::Header;

TEST(RemoteSecrets, HashesAreHexSha256AndKeepTheKindsOfConnectionApart) {
    // SHA-256 of "abc", an independent reference value.
    EXPECT_EQ(secret_sha256("abc", false), "ba7636373b41d9e2f21ad155e806639ad2ece9a3b7841b1c721466f4d865d212");
    // The same secret gives different hashes for the two kinds of connection, so a hash stored for
    // one doesn't match a cookie sent over the other.
    EXPECT_NE(secret_sha256("abc", true), secret_sha256("abc", false));
    EXPECT_EQ(secret_sha256("abc", true).size(), 64u);
    EXPECT_TRUE(same_hash("abcd", "abcd"));
    EXPECT_FALSE(same_hash("abcd", "abce"));
    // Hashes of unequal length differ even when one is the start of the other.
    EXPECT_FALSE(same_hash("abc", "abcd"));
}

TEST(RemoteSecrets, CookieNamed) {
    const std::string secret(32, 'a');
    struct Case {
        std::string header;
        std::optional<std::string> value;
    } cases[] = {
        {"theme=dark;  korvel_remote=" + secret + " ; other=1", secret},
        {"korvel_remote_x=" + secret, std::nullopt},
        {"Korvel_remote=" + secret, std::nullopt},
        {"korvel_remote=; korvel_remote=" + secret, std::nullopt},  // the first piece decides
        {"a=1;korvel_remote=" + secret, secret},
        {"", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(cookie_named(c.header, "korvel_remote"), c.value) << c.header;
}

TEST(RemoteSecrets, RequestCookieTakesTheFirstHeaderThatYieldsOneOfItsKind) {
    // Header names match in any case. The first header has no such cookie, so the search goes on;
    // the second supplies "plain", which keeps "later" from being used.
    std::vector<Header> headers = {{"cookie", "a=1"}, {"Cookie", "korvel_remote=plain"}, {"COOKIE", "korvel_remote=later"}};
    EXPECT_EQ(request_cookie(headers, false), "plain");
    EXPECT_EQ(request_cookie(headers, true), std::nullopt);  // over HTTPS only the __Host- cookie counts
    headers.push_back({"Cookie", "__Host-korvel_remote=tls"});
    EXPECT_EQ(request_cookie(headers, true), "tls");
    EXPECT_EQ(cookie_hash(headers, true), secret_sha256("tls", true));
}

TEST(RemoteSecrets, SetCookieValues) {
    // Browsers take a __Host- cookie only with Secure, Path=/ and no Domain, so the name and these
    // attributes must change together. A plain connection gets neither the prefix nor Secure.
    EXPECT_EQ(set_cookie("s3cr3t", true, 43200), "__Host-korvel_remote=s3cr3t; Secure; HttpOnly; SameSite=Strict; Path=/; Max-Age=43200");
    // 315,360,000 seconds are ten years of 365 days.
    EXPECT_EQ(set_cookie("s3cr3t", false, kMemberCookieSeconds),
              "korvel_remote=s3cr3t; HttpOnly; SameSite=Strict; Path=/; Max-Age=315360000");
}

TEST(RemoteSecrets, RekeyReplacesInPlaceOrLinksAFurtherBrowser) {
    Phone phone;
    phone.secret_sha256 = "s";
    // With no old hash, each new one is added as a further browser. Four are kept, so the fifth
    // pushes out l1, while the phone's first hash isn't counted and stays.
    for (std::string hash : {"l1", "l2", "l3", "l4", "l5"}) phone.rekey(std::nullopt, hash);
    EXPECT_EQ(phone.secret_sha256, "s");
    EXPECT_EQ(phone.linked_sha256, (std::vector<std::string>{"l2", "l3", "l4", "l5"}));
    // A known old hash is replaced at its own position, so the order that decides which one is
    // pushed out next stays the same.
    phone.rekey(std::string("l3"), "n3");
    EXPECT_EQ(phone.linked_sha256, (std::vector<std::string>{"l2", "n3", "l4", "l5"}));
    phone.rekey(std::string("s"), "n");
    EXPECT_EQ(phone.secret_sha256, "n");
    // An old hash the phone doesn't hold changes nothing, and the new one is not added either.
    phone.rekey(std::string("unknown"), "dropped");
    EXPECT_FALSE(phone.holds("dropped"));
    EXPECT_TRUE(phone.holds("n3"));
}

TEST(RemoteMembers, FindsHoldersOnlyOfThePublishedPhones) {
    Members members;
    EXPECT_FALSE(members.find("h1"));
    Phone m;
    m.secret_sha256 = "h1";
    m.linked_sha256 = {"h2"};
    Phone g;
    g.secret_sha256 = "h3";
    g.role = Role::Guest;  // no level stored: music
    members.publish({m, g});
    // A linked hash finds the phone just as its first hash does.
    ASSERT_TRUE(members.find("h2"));
    EXPECT_EQ(members.find("h2")->role, Role::Member);
    EXPECT_FALSE(members.find("h2")->level);
    EXPECT_EQ(members.find("h3")->level, Level::Music);
    // Publishing replaces the whole list, so a phone left out of it is no longer found.
    members.publish({g});
    EXPECT_FALSE(members.find("h1"));
}

}  // namespace secrets_test
}  // namespace
