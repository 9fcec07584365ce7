// The sign-in's messages: the page's items in order, the token forms in order of their
// names with a "+" that survives form decoding, and the check of where the browser came
// back to, state before anything the service says.
#include <gtest/gtest.h>

#include <QUrlQuery>

#include "app/player/tidal_auth.h"

using namespace korvel::app;

namespace tidal_auth_test {

// The names alone, in the order they are sent and with any repeats, so that one comparison shows a
// missing, extra or misplaced item.
std::vector<std::string> names(const std::string& query) {
    std::vector<std::string> out;
    for (const auto& [name, value] : QUrlQuery(QString::fromStdString(query)).queryItems()) out.push_back(name.toStdString());
    return out;
}

std::string field(const std::string& body, const char* name) {
    // As a form decoder reads it: "+" is a blank, "%2B" a plus.
    QString text = QString::fromStdString(body);
    // Has to come before the percent decoding: a bare "+" becomes a blank while "%2B" is still
    // three characters. The other way round, an encoded plus would turn into a blank as well.
    // QUrlQuery doesn't do this itself; it leaves "+" as it is.
    text.replace('+', ' ');
    return QUrlQuery(text).queryItemValue(name, QUrl::FullyDecoded).toStdString();
}

}  // namespace tidal_auth_test

TEST(TidalAuth, ThePageAndTheFormsCarryTheirItemsInOrder) {
    using tidal_auth_test::field;
    using tidal_auth_test::names;
    const QUrl page = TidalAuth::authorizeURL(QUrl("https://login.example/authorize"), TidalAuth::kClientID, "ch+al",
                                              "st", "korvel://tidal", "user.read search.read");
    const std::string query = page.query(QUrl::FullyEncoded).toStdString();
    // The page's items have a fixed order of their own, not an alphabetical one: "response_type"
    // comes before "client_id". The two forms below are the ones sorted by name.
    EXPECT_EQ(names(query), (std::vector<std::string>{"response_type", "client_id", "redirect_uri", "scope",
                                                      "code_challenge_method", "code_challenge", "state"}));
    const QUrlQuery items(page);
    EXPECT_EQ(items.queryItemValue("scope", QUrl::FullyDecoded), "user.read search.read");  // one item, blank kept
    EXPECT_EQ(items.queryItemValue("client_id", QUrl::FullyDecoded), "Qe7ZtuPd2mKrBx4W");
    EXPECT_EQ(items.queryItemValue("code_challenge", QUrl::FullyDecoded), "ch+al");

    const HttpRequest code = TidalAuth::codeRequest(QUrl("https://auth.example/v1/oauth2/token"), TidalAuth::kClientID,
                                                    "c0de", "ver", "korvel://tidal");
    EXPECT_EQ(code.method, "POST");
    // A missing body is read as an empty one, which gives no names and fails the comparison
    // instead of throwing.
    EXPECT_EQ(names(code.body.value_or("")), (std::vector<std::string>{"client_id", "code", "code_verifier", "grant_type", "redirect_uri"}));
    EXPECT_EQ(field(code.body.value_or(""), "redirect_uri"), "korvel://tidal");
    const HttpRequest refresh =
        TidalAuth::refreshRequest(QUrl("https://auth.example/v1/oauth2/token"), TidalAuth::kClientID, "a+b/c=");
    EXPECT_EQ(names(refresh.body.value_or("")), (std::vector<std::string>{"client_id", "grant_type", "refresh_token"}));
    // The token has the characters that a form can damage. Had its "+" been sent bare, this would
    // read "a b/c=" and the service would be given a token it never issued.
    EXPECT_EQ(field(refresh.body.value_or(""), "refresh_token"), "a+b/c=");
    EXPECT_EQ(refresh.body.value_or("").find('+'), std::string::npos) << refresh.body.value_or("");
}

TEST(TidalAuth, WhereTheBrowserCameBackToIsCheckedStateFirst) {
    using Kind = TidalAuth::Callback::Kind;
    // The address is checked first, then the state, then an error, then the code, and each failure
    // has its own sentence, so comparing the sentence shows which check stopped the sign-in.
    const std::string elsewhere = "TIDAL sent korvel somewhere unexpected. Sign in again.";
    const std::string notOurs = "That sign-in didn't come from korvel. Sign in again.";
    const std::string noCode = "TIDAL's answer had no code. Sign in again.";
    struct Row {
        const char* address;
        TidalAuth::Callback outcome;
    };
    const Row rows[] = {
        {"korvel://tidal?state=s1&code=abc", {Kind::code, "abc"}},
        {"korvel://tidal?code=abc&state=s2", {Kind::failed, notOurs}},
        {"korvel://tidal?code=abc", {Kind::failed, notOurs}},
        {"korvel://tidal?state=s1&state=s2&code=abc", {Kind::code, "abc"}},  // the first counts
        {"korvel://tidal?state=s2&state=s1&code=abc", {Kind::failed, notOurs}},
        {"korvel://tidal?state=s1&error=access_denied", {Kind::declined, ""}},
        {"korvel://tidal?state=s1&error=invalid_scope&code=abc", {Kind::failed, "TIDAL refused the sign-in (invalid_scope)."}},
        {"korvel://tidal?error=server_error", {Kind::failed, notOurs}},  // an error without our state isn't ours
        {"korvel://tidal?state=s1&code=", {Kind::failed, noCode}},
        {"korvel://tidal?state=s1", {Kind::failed, noCode}},
        {"korvel://elsewhere?state=s1&code=abc", {Kind::failed, elsewhere}},
        {"https://tidal?state=s1&code=abc", {Kind::failed, elsewhere}},
        {"KORVEL://tidal?state=s1&code=abc", {Kind::failed, elsewhere}},
        {"korvel://TIDAL?state=s1&code=abc", {Kind::failed, elsewhere}},
        {"korvel://tidal.example?state=s1&code=abc", {Kind::failed, elsewhere}},
        {"korvel://tidal/?state=s1&code=abc", {Kind::code, "abc"}},
        {"tidal?state=s1&code=abc", {Kind::failed, elsewhere}},
        {"", {Kind::failed, elsewhere}},
    };
    // "s1" is the state this sign-in is waiting for. The address is printed with a mismatch, since
    // the rows have no names.
    for (const Row& row : rows) EXPECT_EQ(TidalAuth::callback(row.address, "s1"), row.outcome) << row.address;
}
