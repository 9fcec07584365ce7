/*
 * Builds errors from reply bodies and follows the chosen sentence through `message`, `what()` and
 * the AppMessage made from the error. In these rows the daemon's sentence is used when the body is
 * an object with a string `error` and a `code` that is a string or null.
 */
#include "app/client/zov_error.h"

#include <gtest/gtest.h>

using namespace korvel::app;

TEST(ZovError, TheDaemonsSentenceOrTheFallback) {
    const std::string fallback = "korvel's sound engine couldn't do that. Try again.";
    struct Case {
        std::string body;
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
        // `shown` is filled exactly when the fallback stands in for the daemon's sentence.
        EXPECT_EQ(e.shown.has_value(), !c.sentence.has_value());
        EXPECT_EQ(e.what(), c.sentence.value_or(fallback));
        AppMessage shown = AppMessage::failure(e);
        EXPECT_EQ(shown.english, c.sentence.value_or(fallback));
    }
    // Status 0 is kept as given.
    EXPECT_EQ(ZovError::reply(0, "").status, 0);
}
