// The draft's records (shared with the drafting plugin and the application) as the
// daemon writes and reads them: the exact text of each, read back to the same record,
// also from the order the plugin writes them in.

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>

#include "base/json.h"
#include "base/json/record_writer.h"
#include "zov/sweep_tune/draft.h"
#include "zov/sweep_tune/record_reading.h"
#include "tests/support/json_refusal.h"

namespace zov::sweep_tune {
namespace {
namespace draft_records_test {

const Marks kMarks{120.0, 180.5, 260.0};
const Bell kBell{7, BellKind::dip, kMarks, 180.5, 2.5, 1.41};
const Bell kBare{3, BellKind::peak, std::nullopt, 4000.0, -6.0, 0.7};
// Only the start is set, so the two absent marks must be written as null and not left out.
const Pending kPending{BellKind::peak, 90.0, std::nullopt, std::nullopt};

// The functions hide the record's type, so marks, pending bells, bells and drafts fit in one table
// and go through the same checks.
struct Case {
    const char* what;
    std::function<json::Value()> daemon;  // as the daemon sends it
    std::function<json::Value()> plugin;  // as the plugin sends it, in table order
    std::function<bool(const json::Value&)> reads_back;
    const char* text;
};

template <class T>
Case row(const char* what, const T& record, const char* text) {
    // Each function captures a copy of the record, because rows are also made from temporaries
    // such as Draft{} that are gone before the loop calls them. T also picks the reader and the
    // comparison used on the way back.
    return Case{what, [record] { return to_json(record); }, [record] { return json::write_record(record); },
                [record](const json::Value& v) { return read_record<T>(v) == record; }, text};
}

// The daemon's texts have their members in alphabetical order at every depth, and a whole floating
// number keeps its ".0": a frequency of 4000 is written 4000.0 while the id stays 3.
TEST(DraftRecords, EachIsWrittenAsBeforeAndReadsBackTheSame) {
    const Case cases[] = {
        row("marks", kMarks, R"({"end":260.0,"start":120.0,"top":180.5})"),
        row("marks without a top", Marks{100.0, std::nullopt, 400.0}, R"({"end":400.0,"start":100.0,"top":null})"),
        row("pending", kPending, R"({"end":null,"kind":"peak","start":90.0,"top":null})"),
        row("bell", kBell,
            R"({"frequency":180.5,"gain":2.5,"id":7,"kind":"dip","marks":{"end":260.0,"start":120.0,"top":180.5},"q":1.41})"),
        row("bell without marks", kBare, R"({"frequency":4000.0,"gain":-6.0,"id":3,"kind":"peak","marks":null,"q":0.7})"),
        row("the largest id", Bell{std::numeric_limits<std::uint32_t>::max(), BellKind::peak, std::nullopt, 20.0, 0.0, 10.0},
            R"({"frequency":20.0,"gain":0.0,"id":4294967295,"kind":"peak","marks":null,"q":10.0})"),
        row("draft", Draft{kPending, {kBare, kBell}},
            R"({"bells":[{"frequency":4000.0,"gain":-6.0,"id":3,"kind":"peak","marks":null,"q":0.7},)"
            R"({"frequency":180.5,"gain":2.5,"id":7,"kind":"dip","marks":{"end":260.0,"start":120.0,"top":180.5},"q":1.41}],)"
            R"("pending":{"end":null,"kind":"peak","start":90.0,"top":null}})"),
        row("empty draft", Draft{}, R"({"bells":[],"pending":null})"),
    };
    for (const Case& c : cases) {
        const json::Value sent = c.daemon();
        EXPECT_EQ(json::write(sent), c.text) << c.what;
        // Read from the written text and not from the value in hand, so the numbers are checked
        // through their printed form as well.
        EXPECT_TRUE(c.reads_back(json::parse(json::write(sent)))) << c.what;
        EXPECT_TRUE(c.reads_back(json::parse(json::write(c.plugin())))) << c.what << ", as the plugin writes it";
    }
    // The same bell in the other order: here id comes first and the marks run start, top, end,
    // where the daemon's text begins with frequency and has end before start. The reader must
    // therefore find members by name.
    EXPECT_EQ(json::write(json::write_record(kBell)),
              R"({"id":7,"kind":"dip","marks":{"start":120.0,"top":180.5,"end":260.0},"frequency":180.5,"gain":2.5,"q":1.41})")
        << "the plugin's order is the table's";
}

TEST(DraftRecords, TheArrayFormAndTheRefusalsOfATableRead) {
    // An array gives the fields by position in table order: id 3, kind dip, no marks, frequency
    // 1000, gain -3 and q 2. Integers are accepted for the floating fields.
    EXPECT_EQ(read_record<Bell>(json::parse(R"([3, {"dip": null}, null, 1000, -3, 2])")).kind, BellKind::dip)
        << "an enumeration may be an object naming it";
    // Only an optional field may be absent: pending reads as none here, while a draft without
    // bells is refused in the cases below.
    EXPECT_EQ(read_record<Draft>(json::parse(R"({"bells":[]})")), Draft{}) << "an absent optional";
    using korvel::testing::refusal;
    // Each body has one fault, so the sentence is settled by it alone. 4294967296 is one more than
    // the largest u32, which the table above accepts. Marks holding only a start are refused for
    // end and not for top, since top is optional.
    const struct {
        const char* body;
        const char* sentence;
    } cases[] = {
        {R"({"bells":{}})", "invalid type: map, expected a sequence"},
        {R"({"pending":null})", "missing field `bells`"},
        {R"({"bells":[],"merge":null})", "unknown field `merge`, expected `pending` or `bells`"},
        {R"("draft")", "invalid type: string \"draft\", expected struct Draft"},
        {R"({"bells":[{"id":4294967296,"kind":"peak","frequency":1,"gain":1,"q":1}]})",
         "invalid value: integer `4294967296`, expected u32"},
        {R"({"bells":[{"id":1,"kind":7,"frequency":1,"gain":1,"q":1}]})", "invalid type: integer `7`, expected enum BellKind"},
        {R"({"bells":[{"id":1,"kind":"peak","marks":{"start":1},"frequency":1,"gain":1,"q":1}]})", "missing field `end`"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(refusal(c.body, [](const json::Value& v) { read_record<Draft>(v); }), c.sentence) << c.body;
}

}  // namespace draft_records_test
}  // namespace
}  // namespace zov::sweep_tune
