// JSON answers: sorted compact bodies, one Content-Type, the revision header only when
// a revision was recorded, and coded errors that replace the plain error body.

#include "zov/http/reply.h"

#include <gtest/gtest.h>

namespace zov {
namespace {
namespace reply_test {

namespace json = korvel::json;

// Keeps what a request was answered with.
class Captured : public request::Channel {
public:
    // The channel borrows `out`, so the caller's optional must outlive the request built around
    // it.
    explicit Captured(std::optional<request::Reply>* out) : out_(out) {}
    request::BodyRead read_body(std::size_t) override { return {}; }
    // The reply is kept in the caller's optional because the channel itself goes away with its
    // request, before the test looks at the result.
    bool respond(request::Reply reply) override {
        *out_ = std::move(reply);
        return true;
    }
    std::unique_ptr<request::Stream> take_over() override { return nullptr; }

private:
    std::optional<request::Reply>* out_;
};

request::Request captured(std::optional<request::Reply>* out) {
    return request::Request("GET", "/state", {}, 11, std::make_unique<Captured>(out));
}

// Counting, rather than finding, lets a test catch a header that was set twice as well as one that
// is missing.
int count(const request::Reply& reply, std::string_view name) {
    int n = 0;
    for (const auto& h : reply.headers) n += request::same_name(h.name, name) ? 1 : 0;
    return n;
}

// The input puts "zeta" before "alpha", "y" before "b" and, inside an array, "k" before "c", so
// the expected text shows the sort reaching through nested objects and arrays.
TEST(RespondJson, SortsMembersAtEveryLevelAndSetsTheHeaders) {
    std::optional<request::Reply> out;
    json::Value body = json::Value::object();
    body["zeta"] = 1;
    body["alpha"] = json::Value{{"y", true}, {"b", json::Value::array({json::Value{{"k", 1}, {"c", 2}}})}};
    respond_json(captured(&out), 200, body, 42);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->status, 200);
    EXPECT_EQ(out->body, R"({"alpha":{"b":[{"c":2,"k":1}],"y":true},"zeta":1})");
    EXPECT_EQ(count(*out, "content-type"), 1);
    ASSERT_EQ(count(*out, "Korvel-Revision"), 1);
    // This relies on header order: the revision comes second, after the content type.
    EXPECT_EQ(out->headers[1].value, "42");

    // Emptied so that the assertion below can't pass on the first reply.
    out.reset();
    respond(captured(&out), StatusText{404, "no preset \"x\""});
    ASSERT_TRUE(out);
    EXPECT_EQ(out->status, 404);
    EXPECT_EQ(out->body, R"({"error":"no preset \"x\""})");
    EXPECT_EQ(count(*out, "Korvel-Revision"), 0);
}

// `coded` returns a plain refusal and also leaves a fuller body in the thread's slot. `reply_body`
// picks between them: a StatusText gives way to the slot's body, while a value is sent as it is
// with status 200. The slots are cleared first because an earlier test on this thread may have
// left something in them.
TEST(ReplyBody, CodedBodiesReplaceOnlyRefusals) {
    clear_reply_slots();
    StatusText refusal = coded(412, "stale_precondition", "the epoch or the target's token moved on: nothing saved",
                               json::Value{{"epoch", "ab"}, {"revision", 7}});
    auto replaced = reply_body(refusal, take_reply_body());
    EXPECT_EQ(replaced.status, 412);
    // Sorting fixes the member order, so the text comparison doesn't depend on how `coded` and its
    // extra members were put together.
    json::sort_keys(replaced.body);
    EXPECT_EQ(json::write(replaced.body),
              R"({"code":"stale_precondition","epoch":"ab","error":"the epoch or the target's token moved on: )"
              R"(nothing saved","revision":7})");

    // A route that called `coded` and then succeeded sends its value.
    coded(409, "unavailable", "its plugin isn't loaded: nothing saved");
    // The take still hands over the 409 body, which is then dropped; it also leaves the slot empty
    // for the next case.
    auto success = reply_body(json::Value{{"ok", true}}, take_reply_body());
    EXPECT_EQ(success.status, 200);
    EXPECT_EQ(json::write(success.body), R"({"ok":true})");

    // `extra` may even override the members it is added to.
    coded(428, "precondition_required", "a write needs epoch, expected_revision and operation",
          json::Value{{"code", "other"}});
    auto overridden = reply_body(StatusText{428, "x"}, take_reply_body());
    EXPECT_EQ(overridden.body["code"], "other");
}

TEST(ParseJson, ABodyThatDoesNotReadIsRefusedWithTheReadersMessage) {
    auto empty = parse_json("");
    ASSERT_TRUE(std::holds_alternative<StatusText>(empty));
    EXPECT_EQ(std::get<StatusText>(empty).status, 400);
    // Searching backwards from position 0 can match at the start alone, so this is a prefix test
    // that leaves the rest of the parser's message free.
    EXPECT_EQ(std::get<StatusText>(empty).text.rfind("invalid JSON: ", 0), 0u);

    // This text is well-formed JSON; it is the reader that fails, since "n" holds a string where
    // it wants an integer. Such a failure gets the same prefix as a syntax error.
    auto typed = parse<int>(R"({"n":"x"})", [](const json::Value& v) {
        return static_cast<int>(json::to_i64(json::need(v, "n"), "n"));
    });
    ASSERT_TRUE(std::holds_alternative<StatusText>(typed));
    EXPECT_EQ(std::get<StatusText>(typed).text.rfind("invalid JSON: ", 0), 0u);
    auto good = parse<int>(R"({"n":3})", [](const json::Value& v) {
        return static_cast<int>(json::to_i64(json::need(v, "n"), "n"));
    });
    ASSERT_TRUE(std::holds_alternative<int>(good));
    EXPECT_EQ(std::get<int>(good), 3);
}

}  // namespace reply_test
}  // namespace
}  // namespace zov
