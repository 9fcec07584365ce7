// What a phone's sign-in hands back and what an Apple Music sign-in keeps, read and
// written through their key tables: a finish or a kept login of the wrong shape is
// refused with a sentence naming the place, and neither ever prints a secret.
#include <gtest/gtest.h>

#include <sstream>

#include "app/json/coding.h"
#include "app/player/apple/apple_login.h"
#include "app/wire/login_finish.h"
#include "app/wire/player_commands.h"

using namespace korvel::app;

namespace {

// Gives the CodingError's sentence, or "(read)" when decoding succeeds, so a caller can tell
// acceptance from refusal without a second try block. An exception of another type isn't caught
// here and fails the calling test.
template <class T>
std::string refusal(const std::string& text) {
    try {
        (void)json::decode<T>(text);
    } catch (const json::CodingError& e) {
        return e.what();
    }
    return "(read)";
}

template <class T>
std::string printed(const T& value) {
    std::ostringstream out;
    out << value;
    return out.str();
}

}  // namespace

TEST(SignInRecords, AFinishReadsEachServicesFieldsAndIsWrittenWithOnlyThoseGiven) {
    // The unknown key `extra` must not cause a refusal, and it is gone again when the finish is
    // encoded below.
    const auto tidal = json::decode<PlayerLoginFinish>(
        R"({"seq":4,"phone":"0123456789abcdef","guest":true,"finish":{"service":"tidal","state":"s.o","code":"k","extra":1}})");
    EXPECT_EQ(tidal.finish, (LoginFinish{.service = "tidal", .state = "s.o", .code = "k"}));
    EXPECT_TRUE(tidal.guest);
    // Absent optionals leave their keys out altogether. The account records further down do the
    // opposite and write null.
    EXPECT_EQ(json::encode(tidal.finish), R"({"service":"tidal","state":"s.o","code":"k"})");
    const LoginFinish apple{.service = "apple", .id = "i", .e = "pub", .c = "sealed"};
    EXPECT_EQ(json::encode(apple), R"({"service":"apple","id":"i","e":"pub","c":"sealed"})");
    EXPECT_EQ(json::decode<LoginFinish>(json::encode(apple)), apple);
    EXPECT_EQ(printed(apple), "LoginFinish(apple)");
    EXPECT_EQ(describe(tidal.finish), "LoginFinish(tidal)");

    struct Bad {
        const char* text;
        const char* says;
    };
    // The array row expects an empty text, which find() locates in every string, so that row
    // checks that the text is refused but not how the refusal is worded.
    for (const Bad& bad : {Bad{R"({"state":"s","code":"k"})", "missing key `service`"},
                           Bad{R"({"service":"tidal","code":5})", "at code"}, Bad{R"(["tidal"])", ""},
                           Bad{R"({"service":null})", "at service"}}) {
        const std::string why = refusal<LoginFinish>(bad.text);
        // Needed for the row with the empty expectation: without this line a decoded array would
        // return "(read)" and still pass the find() below.
        EXPECT_NE(why, "(read)") << bad.text;
        EXPECT_NE(why.find(bad.says), std::string::npos) << bad.text << ": " << why;
        // The first row carries the code "k", which the message must not repeat. The search
        // includes the quotation marks because a bare k also occurs in the word "key".
        EXPECT_EQ(why.find("\"k\""), std::string::npos) << why;
    }
    // A refusal inside a nested record names the enclosing member too, so the missing key is
    // reported "at finish" and not as if it belonged to the outer object.
    EXPECT_NE(refusal<PlayerLoginFinish>(R"({"seq":1,"phone":"p","guest":false,"finish":{"code":"k"}})")
                  .find("missing key `service` at finish"),
              std::string::npos);
}

TEST(SignInRecords, AnAppleLoginNeedsBothStringsAndPrintsItsStorefrontOnly) {
    const AppleLogin login{"user-token-secret", "gb"};
    EXPECT_EQ(json::encode(login), R"({"token":"user-token-secret","storefront":"gb"})");
    EXPECT_EQ(json::decode<AppleLogin>(R"({"storefront":"gb","token":"user-token-secret"})"), login);
    EXPECT_EQ(printed(login), "AppleLogin(gb)");
    EXPECT_EQ(describe(login), "AppleLogin(gb)");

    struct Bad {
        const char* text;
        const char* says;
    };
    // No separate check for "(read)" is needed here: none of the expected phrases occurs in it, so
    // a login that decoded by mistake would fail the find().
    for (const Bad& bad : {Bad{R"({"token":"t"})", "missing key `storefront`"},
                           Bad{R"({"storefront":"gb"})", "missing key `token`"},
                           Bad{R"({"token":7,"storefront":"gb"})", "at token"},
                           Bad{R"({"token":"t","storefront":["gb"]})", "at storefront"}}) {
        const std::string why = refusal<AppleLogin>(bad.text);
        EXPECT_NE(why.find(bad.says), std::string::npos) << bad.text << ": " << why;
    }
}

// Each row is used in both directions: the accounts must write to the given JSON, and that JSON
// must read back to equal accounts. The last row keeps an account with no fields apart from no
// account at all: the first is an object of nulls, the second is null.
TEST(SignInRecords, AnAccountIsWrittenWholeWithNullWhereAbsentAndReadBackAsWritten) {
    struct Row {
        PhoneAccounts accounts;
        const char* written;
    };
    for (const Row& row : std::vector<Row>{
             {{}, R"({"apple":null,"tidal":null})"},
             {{StreamingAccount{"Ann", "NO", std::nullopt}, std::nullopt},
              R"({"apple":{"name":"Ann","country":"NO","storefront":null},"tidal":null})"},
             {{std::nullopt, StreamingAccount{}}, R"({"apple":null,"tidal":{"name":null,"country":null,"storefront":null}})"},
         }) {
        SCOPED_TRACE(row.written);
        // Compared as JSON, whatever the order of the keys.
        EXPECT_EQ(nlohmann::json::parse(json::write(row.accounts).dump()), nlohmann::json::parse(row.written));
        EXPECT_EQ(json::read<PhoneAccounts>(korvel::json::parse(row.written)), row.accounts);
    }
    EXPECT_EQ(json::write(StreamingLoginStart{"https://sign-in.example/a"}).dump(), R"({"url":"https://sign-in.example/a"})");
    // A name of the wrong type is refused, not read as absent. Only std::exception is asked for,
    // so the exact error type is left open.
    EXPECT_THROW(json::read<StreamingAccount>(korvel::json::parse(R"({"name":7})")), std::exception);
}
