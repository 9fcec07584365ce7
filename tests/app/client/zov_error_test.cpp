/*
 * Follows an error from where it arises to the sentence the user reads. `ZovError::reply` and
 * `OutsideWords::fromReply` take the words out of a server's JSON, and `AppMessage::make` puts
 * values into the app's own texts. `AppMessage::failure` then decides by the type of an exception
 * whether its own text or a general sentence is shown. Most checks are tables whose empty optional
 * stands for "no usable words", or for the error's own text in the last one.
 */
#include "app/client/zov_error.h"

#include <filesystem>
#include <system_error>

#include <gtest/gtest.h>

#include "app/client/account_error.h"
#include "app/client/engine_hold.h"
#include "app/json/coding.h"
#include "app/system/live_effects.h"
#include "app/wire/first_outcome.h"

using namespace korvel::app;

TEST(ZovError, TheDaemonsSentenceOrTheFallback) {
    const std::string fallback = "korvel's sound engine couldn't do that. Try again.";
    struct Case {
        std::string body;
        // One bad field spoils the whole reply: with a number as "code" even a readable "error" is
        // passed over. A null "code" and unknown keys do no harm.
        std::optional<std::string> sentence;  // none: the fallback
    } cases[] = {
        {R"({"error":"stale preset","code":"stale_precondition"})", "stale preset"},
        {R"({"error":"no preset \"x\"","code":null,"extra":[1]})", "no preset \"x\""},
        {R"({"error":"x","code":7})", std::nullopt},
        {R"({"code":"c"})", std::nullopt},
        {R"({"error":3})", std::nullopt},
        {R"(["error"])", std::nullopt},
        {"null", std::nullopt},
        {"", std::nullopt},
        {"<html>bad gateway</html>", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        ZovError e = ZovError::reply(409, c.body);
        EXPECT_EQ(e.status, 409);
        EXPECT_EQ(e.body, c.body);
        EXPECT_EQ(e.message, c.sentence.value_or(fallback));
        // `shown` is set only when the fallback stands in; the daemon's own sentence leaves it
        // empty.
        EXPECT_EQ(e.shown.has_value(), !c.sentence.has_value());
        EXPECT_EQ(e.what(), c.sentence.value_or(fallback));
        AppMessage shown = AppMessage::failure(e);
        EXPECT_EQ(shown.english, c.sentence.value_or(fallback));
    }
    // A status of 0 is kept as it is; `ZovClient` gives it to an exchange that wasn't HTTP.
    EXPECT_EQ(ZovError::reply(0, "").status, 0);
}

TEST(AppMessages, KeysFillTheirMarksInOrderAndOnlyWithValues) {
    EXPECT_EQ(rawValue(AppText::filterFileTooBig), "%@ is over 256 KiB, too big to be a filter file.");
    EXPECT_EQ(rawValue(AppText::goBackFailed), "Couldn't go back. Your changes are still here.");
    // Without values the text stays as it is, marks included; a value is never read as a mark.
    EXPECT_EQ(AppMessage::make(AppText::deletedName).english, "Deleted %@.");
    // The first value holds a mark itself. Filling one mark after another in the growing text
    // would put "1.3" into that one and give "(1.3 1.2, this app %@)"; the marks have to be found
    // in the template alone.
    EXPECT_EQ(AppMessage::make(AppText::engineOtherVersion, {"%@ 1.2", "1.3"}).english,
              "korvel's sound engine is from another version (%@ 1.2, this app 1.3). Restart korvel.");
    // 24 characters reach just past the line break: 21 for the first line, the break, and "It".
    EXPECT_EQ(AppMessage::make(AppText::updateNotInstalled).english.substr(0, 24), "korvel wasn't updated\nIt");
    EXPECT_EQ(AppMessage::signedIn("ann@example.com").english, "Signed in as ann@example.com.");
    EXPECT_EQ(AppMessage::changedRestart("Tone").english, "Tone changed: restart korvel to finish.");
    // Only a count of exactly 1 takes the singular text; 0 goes with the plural, as 2 does.
    for (auto [count, singular] : {std::pair{0, false}, {1, true}, {2, false}})
        EXPECT_EQ(AppMessage::removedRestart("Tone", count),
                  AppMessage::make(singular ? AppText::removedUntilRestartOne : AppText::removedUntilRestartMany, {"Tone"}))
            << count;

    // Nothing to say gives no message, not an empty one.
    EXPECT_EQ(AppMessage::sentences({}), std::nullopt);
    AppMessage one{"Eins.", "One."};
    EXPECT_EQ(AppMessage::sentences({one}), one);
    // Each language is joined by itself, with one space between the sentences.
    EXPECT_EQ(AppMessage::sentences({one, AppMessage{"Zwei.", "Two."}}), (AppMessage{"Eins. Zwei.", "One. Two."}));
}

TEST(AppMessages, AServersRefusalIsItsOwnWords) {
    struct Case {
        const char* body;
        // None when "error" is missing or isn't a string; a missing "code" only leaves the code
        // empty.
        std::optional<OutsideWords> words;
    } cases[] = {
        {R"({"error":"slow down","code":"rate"})", OutsideWords{"slow down", 429, "rate"}},
        {R"({"error":"slow down","other":1})", OutsideWords{"slow down", 429, std::nullopt}},
        {R"({"code":"rate"})", std::nullopt},
        {R"({"error":7})", std::nullopt},
        {"not json", std::nullopt},
    };
    // The status isn't in the body: the 429 passed in is the one the words carry.
    for (const Case& c : cases) EXPECT_EQ(OutsideWords::fromReply(c.body, 429), c.words) << c.body;
}

TEST(AppMessages, AFailureShowsOnlyWordsMeantForTheUser) {
    const std::string fallback = "Something went wrong. Try again.";
    // The library puts this error's text together, and its exact form differs between
    // implementations, so its row compares with `what()` instead of a fixed sentence.
    const std::filesystem::filesystem_error fileError("cannot write", "/tmp/x.zip",
                                                      std::make_error_code(std::errc::read_only_file_system));
    struct Case {
        const char* kind;
        // Keeps the error with its full type, which a copy into a `std::exception` would cut off.
        std::exception_ptr error;
        std::optional<std::string> shown;  // none: the error's own text
    } cases[] = {
        {"a thrown message", std::make_exception_ptr(AppMessage{"Eins.", "One."}), "One."},
        {"the daemon's sentence", std::make_exception_ptr(ZovError::reply(409, R"({"error":"stale preset"})")),
         "stale preset"},
        {"the account service's limit", std::make_exception_ptr(AccountError::limited(30)),
         "Too many requests. Try again in a few minutes."},
        {"too many account requests", std::make_exception_ptr(AccountError::tooManyRequests()),
         "Too many requests. Try again in a few minutes."},
        {"the account server's words", std::make_exception_ptr(AccountError::reply(400, R"({"error":"Ce code a expiré."})")),
         "Ce code a expiré."},
        {"an account reply without words", std::make_exception_ptr(AccountError::reply(502, "<html>")),
         "We couldn't reach our account server. Try again soon."},
        {"a session the account service refuses", std::make_exception_ptr(AccountError::signedOut()),
         "You're signed out. Sign in again."},
        {"a reply that does not decode", std::make_exception_ptr(json::CodingError("missing key `id` at the top")),
         std::nullopt},
        {"a failed exchange", std::make_exception_ptr(TransportError("Could not connect to the server.")), std::nullopt},
        {"a refused connection", std::make_exception_ptr(ConnectionRefused("Connection refused")), std::nullopt},
        {"a time-out", std::make_exception_ptr(TimedOut()), std::nullopt},
        {"an address that is no URL", std::make_exception_ptr(UnsupportedUrl()), std::nullopt},
        {"an error code of the system",
         std::make_exception_ptr(std::system_error(ENOENT, std::generic_category(), "starting /opt/korveld")),
         std::nullopt},
        {"a file error", std::make_exception_ptr(fileError), std::nullopt},
        {"a system call told in words", std::make_exception_ptr(SystemFailure("pipe.txt: it isn't a file")),
         std::nullopt},
        {"any other error's text", std::make_exception_ptr(std::runtime_error("map::at")), fallback},
        {"an argument refused by the code", std::make_exception_ptr(std::invalid_argument("empty name")), fallback},
        {"a refused call of the effects table", std::make_exception_ptr(LiveEffects::NotAvailable()), fallback},
        {"a write while the engine is held", std::make_exception_ptr(EngineHold::Held()), fallback},
    };
    // The standard makes `filesystem_error` a `system_error`, and that a `runtime_error`. The
    // first two show their own text and a plain `runtime_error` gets the fallback, so `failure`
    // must know the narrower types before it settles for the general one.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        try {
            // Caught below as a plain `std::exception`, so `failure` has only the dynamic type to
            // go by. An entry of a type not derived from it would leave the test body.
            std::rethrow_exception(c.error);
        } catch (const std::exception& e) {
            AppMessage shown = AppMessage::failure(e);
            EXPECT_EQ(shown.english, c.shown.value_or(e.what()));
            // These rows compare the whole message, not just its English half.
            if (c.shown == fallback) {
                EXPECT_EQ(shown, AppMessage::make(AppText::somethingWentWrong));
            }
        }
    }
}
