// The Sweep Tune session document as the daemon writes it, the draft commands as the
// daemon reads them, and the answer of a save.
#include <gtest/gtest.h>

#include "app/json/coding.h"
#include "app/wire/sweep_tune.h"

using namespace korvel::app;

namespace {

// Later tests cut and replace exact pieces of this text, such as "draft":null, so even a changed
// space in one of those pieces would break them. The "max_hz" key is left out on purpose for the
// first test.
const char* kIdle = R"({"status":"idle","run":"r1","version":3,"session":null,"device":null,"draft":null,
    "draft_revision":0,"sequence":0,"stop_epoch":0,"tone":null,"warnings":[],"merge":null,"heartbeat_ms":0,
    "owner":null,"mac_present":false,"mine":false})";

}  // namespace

TEST(WireSweepTune, AnIdleDocumentAndAnActiveOneWithEveryPart) {
    SweepTuneState idle = json::decode<SweepTuneState>(kIdle);
    EXPECT_EQ(idle.status, SweepTuneState::Status::idle);
    // Each of these is null in the text and must read as empty. A false such as mac_present is a
    // value in its own right and is checked separately.
    EXPECT_FALSE(idle.session || idle.device || idle.draft || idle.tone || idle.owner || idle.merge);
    EXPECT_EQ(idle.macPresent, false);
    EXPECT_FALSE(idle.maxHz) << "a daemon that does not give the highest frequency";

    // The first bell has marks and the second has none, and the pending entry has a start but a
    // null top. Present, missing and null parts are thus read in one document.
    SweepTuneState active = json::decode<SweepTuneState>(R"({"status":"active","run":"r1","version":9,"session":4,
        "device":"usb:1","output_name":"Desk","kind":"speakers","baseline":"flat","taste":"t","correction":null,
        "draft":{"pending":{"kind":"dip","start":180,"top":null},"bells":[
            {"id":1,"kind":"peak","marks":{"start":100,"top":150,"end":200},"frequency":150,"gain":-3,"q":1.4},
            {"id":2,"kind":"dip","frequency":3000,"gain":2.5,"q":2}]},
        "draft_revision":5,"max_hz":19845,"sequence":12,"stop_epoch":2,"approved_db":-20,
        "tone":{"generation":7,"mode":"sweep","frequency_hz":440,"level_db":-25,"target_db":-37,"ceiling_db":-12,
                "lease_ms":900,"remaining_ms":30000},
        "warnings":["ear_gain","tone_limited"],"merge":{"bells":[1,2],"into":{"id":9,"kind":"peak","frequency":160,
        "gain":-2,"q":1}},"heartbeat_ms":4000,"owner":{"id":"p1","name":"Phone","present":true},"mac_present":true})");
    EXPECT_EQ(active.kind, OutputKind::speakers);
    EXPECT_EQ(active.baseline, SweepTuneBaseline::flat);
    EXPECT_EQ(active.maxHz, 19845.0);
    // The draft and its pending part are checked with ASSERT because the lines below dereference
    // them; the bell count gets the same treatment before the list is indexed.
    ASSERT_TRUE(active.draft && active.draft->pending);
    EXPECT_EQ(active.draft->pending->start, 180.0);
    EXPECT_FALSE(active.draft->pending->top);
    ASSERT_EQ(active.draft->bells.size(), 2u);
    EXPECT_EQ(active.draft->bells[0].marks->top, 150.0);
    EXPECT_FALSE(active.draft->bells[1].marks) << "a fix without marks";
    EXPECT_EQ(active.tone->mode, SweepTuneToneMode::sweep);
    EXPECT_EQ(active.merge->bells, (std::vector<std::int64_t>{1, 2}));
    EXPECT_EQ(active.owner->name, "Phone");

    // A heartbeat of 3999 instead of 4000 is enough to make two documents unequal, so comparing
    // them shows a change in timing as well as in content.
    SweepTuneState other = active;
    other.heartbeatMs = 3999;
    EXPECT_NE(other, active);
}

TEST(WireSweepTune, ADocumentThatBreaksItsRulesDoesNotRead) {
    const std::string idle = kIdle;
    // Works on a copy, so each case starts from the untouched idle text. The first match is
    // replaced; if `from` isn't found, replace() throws std::out_of_range and the test fails
    // instead of quietly using the unchanged text.
    auto with = [&](const std::string& from, const std::string& to) {
        std::string text = idle;
        text.replace(text.find(from), from.size(), to);
        return text;
    };
    // The pieces taken out include their trailing comma, which keeps the text valid JSON, so each
    // case fails on its content and not on its syntax. In turn: an unknown status, no warnings, no
    // heartbeat, marks with nothing but an end, and an unknown tone mode.
    const std::string bad[] = {
        with(R"("status":"idle")", R"("status":"paused")"),
        with(R"("warnings":[],)", ""),
        with(R"("heartbeat_ms":0,)", ""),
        with(R"("draft":null)", R"("draft":{"pending":null,"bells":[{"id":1,"kind":"dip","marks":{"end":2},
             "frequency":1,"gain":0,"q":1}]})"),
        with(R"("tone":null)", R"("tone":{"generation":1,"mode":"glide","frequency_hz":1,"level_db":0,"target_db":0,
             "ceiling_db":0,"lease_ms":0,"remaining_ms":0})"),
    };
    for (const std::string& text : bad) EXPECT_THROW(json::decode<SweepTuneState>(text), json::CodingError) << text;
    // A draft with nothing pending and no bells is still a draft; it must not collapse into the
    // empty optional that a null draft gives.
    SweepTuneState empty = json::decode<SweepTuneState>(with(R"("draft":null)", R"("draft":{"pending":null,"bells":[]})"));
    EXPECT_TRUE(empty.draft && !empty.draft->pending && empty.draft->bells.empty());
}

TEST(WireSweepTune, DraftCommandsAsTheDaemonReadsThem) {
    // Unset values are treated differently by command: edit drops an unset frequency or q, while
    // editMarks sends an unset top as null. Switching the kind sends "confirmed":true although the
    // caller passes no such argument. The expected keys are in alphabetical order because the
    // texts are compared after a parse and a rewrite.
    const std::pair<SweepTuneCommand, std::string> cases[] = {
        {SweepTuneCommand::markAt(SweepTuneKind::dip, SweepTunePoint::top, 1000),
         R"({"hz":1000.0,"kind":"dip","op":"mark","point":"top"})"},
        {SweepTuneCommand::add(SweepTuneKind::peak, {100, 150, 200}),
         R"({"kind":"peak","marks":{"end":200.0,"start":100.0,"top":150.0},"op":"add"})"},
        {SweepTuneCommand::edit(3, -2.5, std::nullopt, std::nullopt), R"({"bell":3,"gain":-2.5,"op":"edit"})"},
        {SweepTuneCommand::editMarks(3, {100, std::nullopt, 200}),
         R"({"bell":3,"marks":{"end":200.0,"start":100.0,"top":null},"op":"edit_marks"})"},
        {SweepTuneCommand::switchKind(3, SweepTuneKind::dip), R"({"bell":3,"confirmed":true,"kind":"dip","op":"kind"})"},
        {SweepTuneCommand::remove(3), R"({"bell":3,"op":"delete"})"},
        {SweepTuneCommand::mergeOf(3, 7, false), R"({"accept":false,"bells":[3,7],"op":"merge"})"},
        {SweepTuneCommand::clear(), R"({"op":"clear_marks"})"},
        {SweepTuneCommand::undoLast(), R"({"op":"undo"})"},
    };
    // Parsing and rewriting the encoded command gives it one fixed form, so the comparison doesn't
    // depend on the order in which the encoder emits keys.
    for (const auto& [command, text] : cases)
        EXPECT_EQ(korvel::json::write(korvel::json::parse(json::encode(command))), text);
}

TEST(WireSweepTune, TheAnswerOfASave) {
    SweepTuneSaved saved =
        json::decode<SweepTuneSaved>(R"({"preset":"st-1","name":"Sweep Tune - Desk - 2026-12-17","revision":41,"device":"usb:1"})");
    EXPECT_EQ(saved, (SweepTuneSaved{"st-1", "Sweep Tune - Desk - 2026-12-17", 41, "usb:1"}));
    // The revision is the one key left out here, so its absence alone must make the answer
    // unreadable.
    EXPECT_THROW(json::decode<SweepTuneSaved>(R"({"preset":"st-1","name":"n","device":"d"})"), json::CodingError);
}

TEST(WireSweepTune, TheDraftAsTheDaemonWritesItReadsAsTheRecordItWrote) {
    // The daemon's text of this draft (its tests pin the same text from its side).
    const SweepTuneMarks marks{120.0, 180.5, 260.0};
    // A bell's values are id, kind, marks, frequency, gain and q. The first bell has empty marks,
    // which the text gives as null; a missing key was shown above to read the same way.
    const SweepTuneDraft draft{SweepTunePending{SweepTuneKind::peak, 90.0, std::nullopt, std::nullopt},
                               {SweepTuneBell{3, SweepTuneKind::peak, std::nullopt, 4000.0, -6.0, 0.7},
                                SweepTuneBell{7, SweepTuneKind::dip, marks, 180.5, 2.5, 1.41}}};
    EXPECT_EQ(json::decode<SweepTuneDraft>(
                  R"({"bells":[{"frequency":4000.0,"gain":-6.0,"id":3,"kind":"peak","marks":null,"q":0.7},)"
                  R"({"frequency":180.5,"gain":2.5,"id":7,"kind":"dip","marks":{"end":260.0,"start":120.0,"top":180.5},"q":1.41}],)"
                  R"("pending":{"end":null,"kind":"peak","start":90.0,"top":null}})"),
              draft);
    // The two texts are not compared with each other; what counts is that each of them reads as
    // the same draft.
    EXPECT_EQ(json::decode<SweepTuneDraft>(json::encode(draft)), draft) << "and the application's own text reads back";
    // The other keys are valid, which leaves the id of -1 as the reason for the failure.
    EXPECT_THROW(json::decode<SweepTuneBell>(R"({"id":-1,"kind":"peak","frequency":1,"gain":1,"q":1})"), json::CodingError)
        << "bell ids are never negative";
}
