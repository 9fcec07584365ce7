// The Sweep Tune and Sound check request bodies as a client sends them: what reads,
// what is refused and with which sentence.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "base/json.h"
#include "zov/sweep_tune/draft.h"
#include "zov/sweep_tune/reading.h"
#include "zov/sweep_tune/requests.h"
#include "tests/support/json_refusal.h"

namespace zov::sweep_tune {
namespace {
namespace records_test {

using korvel::testing::refusal;

// Each body goes through `refusal`, which gives the sentence the reader refused it with, or an
// empty string when it read. The sentences here carry no line or column, because the values are
// handed straight to `read`; the next test covers the ending that `read_body` adds.
TEST(SweepRecords, RefusalsNameTheFaultAsTheReaderWordsIt) {
    struct Case {
        const char* body;
        std::function<void(const json::Value&)> read;
        const char* sentence;
    };
    // The wrappers drop what `read` returns, so that readers of different request types fit the
    // one `std::function` signature in the table.
    auto session = [](const json::Value& v) { SessionRequest::read(v); };
    auto save = [](const json::Value& v) { SaveRequest::read(v); };
    auto stop = [](const json::Value& v) { StopRequest::read(v); };
    auto tone = [](const json::Value& v) { ToneRequest::read(v); };
    auto check_beat = [](const json::Value& v) { CheckHeartbeat::read(v); };
    auto check_tone = [](const json::Value& v) { CheckTone::read(v); };
    auto approve = [](const json::Value& v) { ApproveRequest::read(v); };
    // The wording follows the number of choices: one name stands alone, two are joined by "or",
    // and three or more follow "one of". Names match by case, so `Flat` is refused. An empty array
    // reads as a stop because its `session` may be left out, while a save given two elements of
    // four is refused by length. A check's tone takes no `frequency_hz`, since the check itself
    // decides the frequency.
    const Case cases[] = {
        {R"({"device":"d","baseline":"flat","expected_revision":1,"nonce":"n","extra":1})", session,
         "unknown field `extra`, expected one of `device`, `baseline`, `expected_revision`, `nonce`, `take_over`"},
        {R"({"device":"d","baseline":"flat","expected_revision":1,"nonce":"n","take_over":-1})", session,
         "invalid value: integer `-1`, expected u64"},
        {R"({"device":"d","baseline":"flat","expected_revision":1.5,"nonce":"n"})", session,
         "invalid type: floating point `1.5`, expected u64"},
        {R"({"device":"d","baseline":"Flat","expected_revision":1,"nonce":"n"})", session,
         "unknown variant `Flat`, expected `flat` or `current`"},
        {R"({"device":"d","expected_revision":1,"nonce":"n"})", session, "missing field `baseline`"},
        {R"("d")", session, "invalid type: string \"d\", expected struct SessionRequest"},
        {R"(["d",3])", save, "invalid length 2, expected struct SaveRequest with 4 elements"},
        {R"({"stop_epoch":3})", stop, "unknown field `stop_epoch`, expected `session`"},
        {R"([])", stop, ""},
        {R"({"device":"d","session":1,"sustain":true})", check_beat, "unknown field `sustain`, expected `device` or `session`"},
        {R"({"device":"d","session":1,"sequence":2,"draft_revision":0,"action":"play","mode":"noise","frequency_hz":100,"level_db":-6,"stop_epoch":0})",
         tone, "unknown variant `noise`, expected `manual` or `sweep`"},
        {R"({"device":"d","session":1,"sequence":2,"action":"play","check":"bass","frequency_hz":100,"level_db":-6,"stop_epoch":0})",
         check_tone,
         "unknown field `frequency_hz`, expected one of `device`, `session`, `sequence`, `action`, `tone`, `check`, `side`, "
         "`level_db`, `confirmed`, `stop_epoch`"},
        {R"({"device":"d","session":1,"sequence":2,"action":"play","check":"middle","level_db":-6,"stop_epoch":0})", check_tone,
         "unknown variant `middle`, expected one of `sides`, `bass`, `sweep`"},
        {R"({"device":"d","session":1,"kind":"speakers","level_db":"loud","confirmed":true})", approve,
         "invalid type: string \"loud\", expected f64"},
    };
    for (const Case& c : cases) EXPECT_EQ(refusal(c.body, c.read), c.sentence) << c.body;
}

// Clients see these endings, so a reader that points one character early or late fails here.
// Columns count from 1: in `{"device":"d","session":1,"session":2}` the second `session` key runs
// from column 27 to 35, and 35 is reported. In the case with a space after `2.5` the number ends
// at column 40 and the space isn't counted. Across several lines the column starts again on each
// line, so `"one"` on the third line ends at 18.
TEST(SweepRecords, BodySentencesEndWithTheLineAndColumnTheyPointAt) {
    // The column is that of the last character of what the sentence is about: a key's
    // closing quote, a value's last character, a record's closing bracket.
    const struct {
        const char* body;
        const char* sentence;
    } cases[] = {
        {R"({"device":"d","session":1,"sequence":2,"draft_revision":3,"x":1})",
         "unknown field `x`, expected one of `device`, `session`, `sequence`, `draft_revision` at line 1 column 61"},
        {R"({"device":"d","session":1,"session":2})", "duplicate field `session` at line 1 column 35"},
        {R"({"device":"d","session":1,"sequence":2})", "missing field `draft_revision` at line 1 column 39"},
        {R"({"device":"d","session":"one","sequence":2,"draft_revision":3})",
         "invalid type: string \"one\", expected u64 at line 1 column 29"},
        {R"({"device":"d","session":-4,"sequence":2,"draft_revision":3})",
         "invalid value: integer `-4`, expected u64 at line 1 column 26"},
        {R"({"device":"d","session":1,"sequence":2.5 ,"draft_revision":3})",
         "invalid type: floating point `2.5`, expected u64 at line 1 column 40"},
        {R"(["d",1,2,-3])", "invalid value: integer `-3`, expected u64 at line 1 column 11"},
        {R"(["d",3])", "invalid length 2, expected struct SaveRequest with 4 elements at line 1 column 7"},
        {"12", "invalid type: integer `12`, expected struct SaveRequest at line 1 column 2"},
        {"{\n  \"device\": \"d\",\n  \"session\": \"one\",\n  \"sequence\": 2,\n  \"draft_revision\": 3\n}",
         "invalid type: string \"one\", expected u64 at line 3 column 18"},
    };
    for (const auto& c : cases) {
        std::string sentence;
        // If a body reads without an error, `sentence` stays empty and the comparison below fails,
        // since every case expects a refusal.
        try {
            read_body<SaveRequest>(c.body, [](const json::Value& v) { return SaveRequest::read(v); });
        } catch (const json::Error& e) {
            sentence = e.what();
        }
        EXPECT_EQ(sentence, c.sentence) << c.body;
    }
    // White space around the body is no fault, and an array is as good as an object through
    // `read_body` too.
    const SaveRequest read = read_body<SaveRequest>(R"( ["spk", 7, 12, 3] )", [](const json::Value& v) { return SaveRequest::read(v); });
    EXPECT_EQ(read.draft_revision, 3u);
}

// An array has no keys, so its elements are taken in the order in which the sentences list the
// fields. Changing that order would silently give a client's numbers to other fields.
TEST(SweepRecords, ArraysReadInKeyOrderAndOptionalsMayBeNullOrAbsent) {
    const SaveRequest save = SaveRequest::read(json::parse(R"(["spk", 7, 12, 3])"));
    EXPECT_EQ(save.device, "spk");
    EXPECT_EQ(save.session, 7u);
    EXPECT_EQ(save.sequence, 12u);
    EXPECT_EQ(save.draft_revision, 3u);

    // A baseline may come as a bare word or as an object with the word as its key and null as its
    // value; both mean the same. A null `take_over` counts as none at all.
    const SessionRequest start = SessionRequest::read(
        json::parse(R"({"device":"d","baseline":{"current":null},"expected_revision":4,"nonce":"n","take_over":null})"));
    EXPECT_EQ(start.baseline, Baseline::current);
    EXPECT_FALSE(start.take_over);

    const Heartbeat beat = Heartbeat::read(json::parse(R"({"device":"d","session":2})"));
    EXPECT_FALSE(beat.sustain);

    // The command stays unread JSON inside the request: reading a draft request checks only what
    // surrounds it, and `read_command` judges its shape separately.
    const DraftRequest draft = DraftRequest::read(json::parse(R"(["d", 7, 12, 3, {"op":"undo"}])"));
    EXPECT_EQ(draft.session, 7u);
    EXPECT_EQ(draft.command, json::parse(R"({"op":"undo"})"));
}

// A check's body names no mode and no frequency. `ask` works them out from `check` and `side`, and
// gives either the tone to ask for or the status and sentence of a refusal.
TEST(SweepRecords, CheckToneAsksForTheToneOfItsCheck) {
    auto ask = [](const char* check, const char* side) {
        json::Value body{{"device", "d"},  {"session", 1},     {"sequence", 2}, {"action", "play"},
                         {"check", check}, {"level_db", -6.0}, {"stop_epoch", 0}};
        // A side is put in only when the case has one, because a missing side and a side of `both`
        // are answered differently.
        if (side) body["side"] = side;
        return CheckTone::read(body).ask();
    };
    // For `sides` the side must be named. For `bass` none may be, not even `both`, though `both`
    // is what the resulting tone uses.
    EXPECT_EQ(std::get<StatusText>(ask("sides", nullptr)), (StatusText{400, "side: left, right or both"}));
    EXPECT_EQ(std::get<StatusText>(ask("bass", "both")), (StatusText{400, "side: for sides only"}));
    const ToneAsk sides = std::get<ToneAsk>(ask("sides", "left"));
    EXPECT_EQ(sides.mode, ToneMode::noise);
    EXPECT_EQ(sides.side, Side::left);
    EXPECT_EQ(sides.frequency_hz, 1000.0);
    // With no `tone` in the body the bass check asks for 200 Hz, the same as `bass_step_hz(0)`. It
    // has no draft revision, as there is no draft behind a check.
    const ToneAsk bass = std::get<ToneAsk>(ask("bass", nullptr));
    EXPECT_EQ(bass.mode, ToneMode::manual);
    EXPECT_EQ(bass.side, Side::both);
    EXPECT_EQ(bass.frequency_hz, 200.0);
    EXPECT_FALSE(bass.draft_revision);
    // The sweep is asked for at 20 Hz, which is where `sweep_hz` starts.
    const ToneAsk sweep = std::get<ToneAsk>(ask("sweep", nullptr));
    EXPECT_EQ(sweep.mode, ToneMode::sweep);
    EXPECT_EQ(sweep.frequency_hz, 20.0);
}

// Reading a command settles names, types and lengths and nothing more. Whether bell 3 exists can't
// be known here, as no draft is passed in, so such a command reads.
TEST(SweepRecords, DraftCommandsAreCheckedForShapeOnly) {
    struct Case {
        const char* command;
        const char* sentence;  // "" when it reads
    };
    // A bell id must fit 32 unsigned bits: 4294967295 reads and 4294967296 doesn't. `undo` and
    // `clear_marks` let other members pass, while `delete` and `mark` refuse them. A merge takes
    // exactly two bells. In array form the first element is the operation and the rest are its
    // fields in order, so `["mark","peak","top"]` has two of the three it needs.
    const Case cases[] = {
        {R"({"op":"undo","bell":4})", ""},
        {R"({"op":"clear_marks","reason":"x"})", ""},
        {R"({"op":"delete","bell":2,"gain":1})", "unknown field `gain`, expected `bell`"},
        {R"({"op":"edit","bell":3,"gain":null})", ""},
        {R"({"op":"mark","kind":"peak","point":"top","hz":1000})", ""},
        {R"({"op":"mark","kind":"peak","point":"top","width":1})", "unknown field `width`, expected one of `kind`, `point`, `hz`"},
        {R"({"op":"kind","bell":1,"kind":"dip","confirmed":1})", "invalid type: integer `1`, expected a boolean"},
        {R"({"op":"merge","bells":[1],"accept":false})", "invalid length 1, expected an array of length 2"},
        {R"({"op":"merge","bells":[1,2],"accept":false})", ""},
        {R"({"op":"delete","bell":-1})", "invalid value: integer `-1`, expected u32"},
        {R"({"op":"delete","bell":4294967296})", "invalid value: integer `4294967296`, expected u32"},
        {R"({"op":"delete","bell":4294967295})", ""},
        {R"({"op":"add","kind":"peak"})", "missing field `marks`"},
        {R"({"op":"add","kind":"peak","marks":{"start":100,"top":200}})", "missing field `end`"},
        {R"({"op":"spin"})",
         "unknown variant `spin`, expected one of `mark`, `clear_marks`, `add`, `add_manual`, `edit`, `edit_marks`, `kind`, "
         "`delete`, `merge`, `undo`"},
        {R"({"bell":1})", "missing field `op`"},
        {R"("undo")", "invalid type: string \"undo\", expected internally tagged enum Command"},
        {R"(["mark","peak","top"])", "invalid length 2, expected struct variant Command::Mark with 3 elements"},
        {R"(["delete",2])", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(refusal(c.command, [](const json::Value& v) { read_command(v); }), c.sentence) << c.command;
}

// What is read leniently is written in one full form: a `top` left out comes back as null, whole
// numbers gain `.0`, and keys come in alphabetical order.
TEST(SweepRecords, MarksAndBellsReadAndWriteEveryMember) {
    const Marks marks = read_marks(json::parse(R"({"start":100,"end":400})"));
    EXPECT_FALSE(marks.top);
    EXPECT_EQ(json::write(to_json(marks)), R"({"end":400.0,"start":100.0,"top":null})");
    EXPECT_EQ(refusal(R"({"start":100,"end":400,"width":1})", [](const json::Value& v) { read_marks(v); }),
              "unknown field `width`, expected one of `start`, `top`, `end`");
    EXPECT_EQ(refusal(R"({"start":100})", [](const json::Value& v) { read_pending(v); }), "missing field `kind`");
    EXPECT_EQ(refusal(R"({"kind":"Peak"})", [](const json::Value& v) { read_pending(v); }),
              "unknown variant `Peak`, expected `peak` or `dip`");
    EXPECT_EQ(refusal(R"({"id":1.5,"kind":"peak","frequency":1,"gain":1,"q":1})", [](const json::Value& v) { read_bell(v); }),
              "invalid type: floating point `1.5`, expected u32");
    // A bell as an array runs id, kind, marks, frequency, gain, q, which isn't the alphabetical
    // order it is written in.
    const Bell bell = read_bell(json::parse(R"([3, "dip", null, 1000, -3, 2])"));
    EXPECT_EQ(bell.id, 3u);
    EXPECT_FALSE(bell.marks);
    EXPECT_EQ(json::write(to_json(bell)), R"({"frequency":1000.0,"gain":-3.0,"id":3,"kind":"dip","marks":null,"q":2.0})");

    // Equality has to reach into the marks and heed the order of the bells. A top moved from 200
    // to 250 is a different draft, and so are the same two bells swapped.
    Bell topped = bell;
    topped.marks = Marks{100, 200, 400};
    Bell other_top = topped;
    other_top.marks->top = 250;
    EXPECT_NE(std::vector<Bell>{topped}, std::vector<Bell>{other_top});
    EXPECT_NE((std::vector<Bell>{topped, bell}), (std::vector<Bell>{bell, topped}));
}

}  // namespace records_test
}  // namespace
}  // namespace zov::sweep_tune
