// Sweep Tune sessions in the daemon, on a manual clock: who may drive a session, when
// it lapses, what its document shows, and drafts through a scripted "sweep-tune"
// plugin.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/scripted_plugin.h"
#include "tests/support/temp_folder.h"
#include "tests/zov/sweep_tune/open_session.h"
#include "zov/http/reply.h"
#include "zov/routes/table.h"
#include "zov/services/daemon.h"
#include "zov/store/sweep_preview.h"

namespace zov {
namespace {
namespace sessions_test {

namespace json = korvel::json;
using namespace sweep_tune;
using SweepKind = sweep_tune::Kind;
using namespace std::chrono_literals;

// The name is a named array rather than a literal because it is a template argument of
// `make_scripted`, which a string literal can't be. `testing::script` finds the same plugin's
// script by it.
constexpr char kSweepTune[] = "sweep-tune";
// The phones' ids match those that the fixture puts into `remote`; a caller with an id of another
// role or none would be refused for that instead.
const Caller kMac = Caller::mac();
const Caller kPhone{std::string("phone-1")};
const Caller kOtherPhone{std::string("phone-2")};

// A daemon on a temporary folder with a clock that moves only when a test changes `now`. Tests put
// a session into the slot with `open`, send requests with `as` or `d.handle`, and run the periodic
// work by calling the tick themselves, so nothing lapses behind their back.
class SweepSessions : public ::testing::Test {
protected:
    SweepSessions() : d(DaemonConfig{0, folder.path(), std::nullopt, std::nullopt}) {
        Store fresh = Store::fresh();
        // The output's kind matters: an approval that names another kind than `speakers` for `spk`
        // is refused.
        fresh.plugins.edit()["zov.outputs"] = json::Value{{"spk", {{"name", "Speakers"}, {"kind", "speakers"}, {"correction", nullptr}}}};
        // The two phones without a role count as members, while `guest-1` is paired as a guest and
        // serves the refusals.
        fresh.remote = json::Value{{"phones", json::Value::array({{{"id", "phone-1"}, {"name", "Ana's phone"}},
                                                                  {{"id", "phone-2"}, {"name", "Bo's phone"}},
                                                                  {{"id", "guest-1"}, {"name", "Guest"}, {"role", "guest"}}})}};
        // The members are published from `remote`, so this comes after the phones are filled in,
        // and before the store is moved into the daemon.
        fresh.members.publish(fresh.remote);
        *d.store.lock() = std::move(fresh);
        *d.engine.current_output.lock() = "spk";
        // The clock reads `now` through `this` at every call, so a test passes time by adding to
        // it.
        d.sweep.sweep_clock = [this] { return now; };
        install_routes(d);
    }

    // Opens a session as a start would leave it, owned by `owner`.
    std::uint64_t open(Owner owner, SweepKind kind = SweepKind::sweep_tune) {
        // Passing `now` puts the deadline on the same clock the daemon reads. A session already in
        // the slot is replaced without being ended first.
        return testing::open_session(d, std::move(owner), now, kind);
    }
    // It calls the handler directly, because that is where the caller can be named; `d.handle`
    // takes none. A null body is sent as empty text, which isn't the same request as an empty
    // object.
    Routed as(const Caller& caller, const char* method, std::vector<std::string_view> rest, const json::Value& body = nullptr) {
        const std::string text = body.is_null() ? std::string() : json::write(body);
        return d.sweep.sweep_tune_as(caller, method, rest, text);
    }
    // A document gives an empty string here and 200 from `status`, so either can be asked of any
    // answer.
    static std::string error(const Routed& routed) {
        return std::holds_alternative<StatusText>(routed) ? std::get<StatusText>(routed).text : std::string();
    }
    static std::uint16_t status(const Routed& routed) {
        return std::holds_alternative<StatusText>(routed) ? std::get<StatusText>(routed).status : 200;
    }
    std::uint64_t revision() { return d.store.lock()->revision; }
    // This throws if the answer is a refusal, which is why tests assert the status first where the
    // sentence would help. The reference points into `routed`: the answer needs a name if the
    // document is used beyond one statement.
    static const json::Value& doc(const Routed& routed) { return std::get<json::Value>(routed); }

    // The folder is declared before the daemon because the daemon's constructor takes its path; it
    // is also removed only after the daemon is gone.
    testing::TempFolder folder;
    Daemon d;
    Instant now = Instant{} + 1000s;
};

// One session serves all callers, so the phone meets a different sentence for each thing it tries,
// and only reading the state is open to it.
TEST_F(SweepSessions, APhoneIsRefusedWhileTheMacHoldsTheSession) {
    const std::uint64_t id = open(Owner{});
    // The request is good in itself, with the store's current revision, so the refusals come from
    // who asks and from the open session. The guest is turned away as a guest although a session
    // is open, which shows that membership is looked at earlier.
    const json::Value start{{"device", "spk"}, {"baseline", "current"}, {"expected_revision", revision()},
                            {"nonce", "00112233445566778899"}};
    EXPECT_EQ(error(as(kPhone, "POST", {"session"}, start)), "another Sweep Tune session is open");
    EXPECT_EQ(error(as(Caller{std::string("guest-1")}, "POST", {"session"}, start)),
              "only a paired member's phone can use Sweep Tune");
    const Routed beat = as(kPhone, "POST", {"heartbeat"}, json::Value{{"device", "spk"}, {"session", id}});
    EXPECT_EQ(status(beat), 403);
    EXPECT_EQ(error(beat), "the computer owns this Sweep Tune session");
    // The body lacks every field and still the caller is what gets refused: who asks is settled
    // before the body is read.
    EXPECT_EQ(error(as(kPhone, "POST", {"approve"}, json::Value::object())), "only the computer approves a tone");
    EXPECT_EQ(error(as(kPhone, "DELETE", {"session"})), "another owns this Sweep Tune session");
    const Routed got = as(kMac, "GET", {});
    EXPECT_EQ(doc(got)["status"], "active");
    // `mine` is relative to the asker, so the same session reads true for the computer and false
    // for the phone.
    EXPECT_EQ(doc(got)["mine"], true);
    EXPECT_EQ(doc(as(kPhone, "GET", {}))["mine"], false);
}

// Each request corrects the fault of the one before, which fixes the order: session, owner,
// device, sequence, draft revision, and last whether there is anything to save. Swapping two
// checks changes which sentence a client sees.
TEST_F(SweepSessions, OwnerChecksComeInOrder) {
    const std::uint64_t id = open(Owner{std::string("phone-1"), "Ana's phone"});
    // `revision` here is the draft's, which starts at 0, and hides the fixture's function of that
    // name, which reads the store's.
    auto save = [&](const Caller& who, std::uint64_t session, const char* device, std::uint64_t sequence, std::uint64_t revision) {
        return as(who, "POST", {"save"},
                  json::Value{{"device", device}, {"session", session}, {"sequence", sequence}, {"draft_revision", revision}});
    };
    EXPECT_EQ(error(save(kPhone, id + 1, "spk", 1, 0)), "no such Sweep Tune session");
    EXPECT_EQ(error(save(kOtherPhone, id, "spk", 1, 0)), "Ana's phone owns this Sweep Tune session");
    EXPECT_EQ(error(save(kPhone, id, "tv", 1, 0)), "that output isn't the session's");
    EXPECT_EQ(error(save(kPhone, id, "spk", 0, 0)), "a stale request: its sequence isn't newer");
    EXPECT_EQ(error(save(kPhone, id, "spk", 1, 3)), "the draft changed since: review it again");
    // The sequence of a request that passed the checks stays taken.
    EXPECT_EQ(error(save(kPhone, id, "spk", 2, 0)), "nothing to save: mark a peak or a dip first");
    EXPECT_EQ(error(save(kPhone, id, "spk", 2, 0)), "a stale request: its sequence isn't newer");

    // Both kinds share the one slot, so the Sound check routes find this session and must refuse
    // it by its kind.
    const Routed check = d.handle("POST", "/sound-check/heartbeat", "", json::write(json::Value{{"device", "spk"}, {"session", id}}));
    EXPECT_EQ(error(check), "this is a Sweep Tune session");
}

TEST_F(SweepSessions, ASessionLapsesAtItsDeadlineAndTakesItsPreviewAlong) {
    open(Owner{});
    // The deadline belongs to the lapse: one millisecond before it the session and its preview are
    // still there, and at the deadline itself both go. The times are handed to the tick, so `now`
    // needn't move.
    d.sweep.sweep_tune_tick_at(now + kSessionLease - 1ms);
    EXPECT_TRUE(d.sweep.sessions.slot.lock()->has_value());
    EXPECT_TRUE(d.store.lock()->preview);
    d.sweep.sweep_tune_tick_at(now + kSessionLease);
    EXPECT_FALSE(d.sweep.sessions.slot.lock()->has_value());
    EXPECT_FALSE(d.sweep.sessions.session_open.load());
    EXPECT_FALSE(d.store.lock()->preview);
    EXPECT_EQ(doc(as(kMac, "GET", {}))["status"], "idle");
}

// Both ticks run at `now`, well before the deadline, so the lapse can't be what ends these
// sessions. The first ends because the current output is another, the second because the store has
// no preview.
TEST_F(SweepSessions, ASessionEndsWhenItsOutputOrPreviewGoes) {
    open(Owner{});
    *d.engine.current_output.lock() = "tv";
    d.sweep.sweep_tune_tick_at(now);
    EXPECT_FALSE(d.sweep.sessions.slot.lock()->has_value());

    *d.engine.current_output.lock() = "spk";
    open(Owner{});
    d.store.lock()->preview.reset();
    d.sweep.sweep_tune_tick_at(now);
    EXPECT_FALSE(d.sweep.sessions.slot.lock()->has_value());
}

// A raised `stop_epoch` is what silences a tone. The change of status raises it at once, and
// ending the session is left to the tick.
TEST_F(SweepSessions, AnEngineStatusChangeSilencesAtOnceAndTheTickEndsTheSession) {
    open(Owner{});
    korvel::engine::Status speakers;
    speakers.running = true;
    speakers.output_device = "spk";
    speakers.sample_rate = 48000.0;
    // A reading that changes neither rate, output nor running leaves the tone alone.
    std::uint64_t epoch = d.engine.stop_epoch.load();
    d.status_changed(speakers, speakers);
    EXPECT_EQ(d.engine.stop_epoch.load(), epoch);
    korvel::engine::Status faster = speakers;
    faster.sample_rate = 96000.0;
    // A new sample rate silences the tone but the session stays, as its output is still the same.
    d.status_changed(speakers, faster);
    EXPECT_GT(d.engine.stop_epoch.load(), epoch);
    EXPECT_TRUE(d.sweep.sessions.slot.lock()->has_value());

    // The count is read again so that the next comparison shows the effect of the new output
    // alone, not of the rate change before it.
    epoch = d.engine.stop_epoch.load();
    korvel::engine::Status tv = faster;
    tv.output_device = "tv";
    // The test doesn't set `current_output` itself: the move to `tv` reaches the tick through this
    // call.
    d.status_changed(faster, tv);
    EXPECT_GT(d.engine.stop_epoch.load(), epoch);
    d.sweep.sweep_tune_tick_at(now);
    EXPECT_FALSE(d.sweep.sessions.slot.lock()->has_value());
}

TEST_F(SweepSessions, TheResponseNamesThePreviewsSessionAndDraftRevision) {
    const std::uint64_t id = open(Owner{});
    {
        // The preview is swapped for a changed copy rather than edited, so whoever already holds
        // the old pointer keeps one that doesn't change. The block lets go of the store before the
        // response is asked for, which needs the store too.
        auto held = d.store.lock();
        auto preview = std::make_shared<Preview>(*held->preview);
        preview->draft_revision = 4;
        held->preview = std::move(preview);
    }
    const Routed response = d.handle("GET", "/response", "points=8", "");
    ASSERT_EQ(status(response), 200) << error(response);
    const json::Value& preview = doc(response)["preview"];
    EXPECT_EQ(preview["session"], id);
    EXPECT_EQ(preview["draft_revision"], 4);
    EXPECT_EQ(preview["label"], "Sweep Tune draft");
    EXPECT_EQ(preview["channels"].size(), 2u);
}

TEST_F(SweepSessions, AnOpenSessionHoldsOffTheDraftPresetUntilItLapses) {
    open(Owner{}, SweepKind::sound_check);
    // The preset now playing is posted back both times, so the body is a good one and only the
    // clock decides between 409 and 200.
    const std::string posted = json::write(d.store.lock()->playing().to_json());
    const Routed refused = d.handle("POST", "/presets/draft", "", posted);
    EXPECT_EQ(status(refused), 409);
    EXPECT_EQ(error(refused), "Sweep Tune or a measurement is running: finish it before editing");
    // Past its deadline the session is ended by the draft's own look at it.
    now += kSessionLease;
    // No tick runs in between, so the session that is gone afterwards was ended by this request.
    const Routed drafted = d.handle("POST", "/presets/draft", "", posted);
    EXPECT_EQ(status(drafted), 200) << error(drafted);
    EXPECT_FALSE(d.sweep.sessions.slot.lock()->has_value());
}

// The approval is corrected one field at a time until it is accepted; then the heartbeats of both
// sides show who keeps the session alive from there on.
TEST_F(SweepSessions, TheMacHandsTheSessionToAPhoneWithItsApproval) {
    const std::uint64_t id = open(Owner{});
    // `phone` is left out here and set below. Whether it is needed depends on who owns the session
    // when the approval comes.
    json::Value approve{{"device", "spk"}, {"session", id}, {"kind", "speakers"}, {"level_db", -20}, {"confirmed", true}};
    approve["phone"] = "guest-1";
    EXPECT_EQ(error(as(kMac, "POST", {"approve"}, approve)), "that isn't a paired member's phone");
    approve["phone"] = "phone-1";
    approve["kind"] = "headphones";
    EXPECT_EQ(error(as(kMac, "POST", {"approve"}, approve)), "that isn't the session's output or its kind");
    approve["kind"] = "speakers";
    // A level above 0 dB is refused with 400, while -60 further down is accepted.
    approve["level_db"] = 0.5;
    EXPECT_EQ(status(as(kMac, "POST", {"approve"}, approve)), 400);
    approve["level_db"] = -60;
    // Time passes before the approval so that the 5000 ms found after it can only be a fresh
    // lease, not what was left of the old one.
    now += 2s;
    const Routed handed = as(kMac, "POST", {"approve"}, approve);
    ASSERT_EQ(status(handed), 200) << error(handed);
    // The phone owns the session but has sent nothing yet, so it isn't present. `mine` turns false
    // because the computer, which asks, has just given the session away.
    EXPECT_EQ(doc(handed)["owner"], (json::Value{{"id", "phone-1"}, {"name", "Ana's phone"}, {"present", false}}));
    EXPECT_EQ(doc(handed)["approved_db"], -60.0);
    EXPECT_EQ(doc(handed)["heartbeat_ms"], 5000);
    EXPECT_EQ(doc(handed)["mine"], false);

    // The computer's heartbeat only shows it is watching; the phone's keeps the session.
    now += 1s;
    // `heartbeat_ms` is the time left: 5000 less the second that passed is 4000, and the
    // computer's heartbeat doesn't raise it. The phone's, at the same moment, brings it back to
    // 5000.
    const Routed mac_beat = as(kMac, "POST", {"heartbeat"}, json::Value{{"device", "spk"}, {"session", id}});
    EXPECT_EQ(doc(mac_beat)["mac_present"], true);
    EXPECT_EQ(doc(mac_beat)["heartbeat_ms"], 4000);
    const Routed phone_beat = as(kPhone, "POST", {"heartbeat"}, json::Value{{"device", "spk"}, {"session", id}, {"sustain", true}});
    EXPECT_EQ(doc(phone_beat)["owner"]["present"], true);
    EXPECT_EQ(doc(phone_beat)["heartbeat_ms"], 5000);
    EXPECT_EQ(doc(phone_beat)["mine"], true);
    // Once a phone owns the session, an approval has to name that phone; one without a name is no
    // longer enough.
    approve.erase("phone");
    EXPECT_EQ(error(as(kMac, "POST", {"approve"}, approve)), "approve the phone that owns this session");
}

// A start passes several checks before a session opens, and each refusal here is reached by
// satisfying the ones before it.
TEST_F(SweepSessions, StartsAreCheckedBeforeAnythingOpens) {
    auto start = [&](const char* nonce, const char* baseline = "flat") {
        return as(kMac, "POST", {"session"},
                  json::Value{{"device", "spk"}, {"baseline", baseline}, {"expected_revision", revision()}, {"nonce", nonce}});
    };
    // The first nonce has 15 digits, the second has 16 characters but ends in `g`, and the third
    // is over 64 long. Capital digits count as hex: the nonce after the loop gets past this check
    // and fails on the output instead.
    for (const char* nonce : {"0123456789abcde", "0123456789abcdeg", "00000000000000000000000000000000000000000000000000000000000000000"})
        EXPECT_EQ(error(start(nonce)), "nonce: 16-64 hex digits") << nonce;
    // Without an engine no output is the current one.
    EXPECT_EQ(error(start("0123456789ABCDEF")), "that output isn't the current one");
    // No session is open yet, so the phone is refused for asking to take over at all, not because
    // session 3 is missing.
    EXPECT_EQ(error(as(kPhone, "POST", {"session"},
                       json::Value{{"device", "spk"}, {"baseline", "current"}, {"expected_revision", 0},
                                   {"nonce", "0123456789abcdef"}, {"take_over", 3}})),
              "only Sweep Tune, on the computer, takes over a Sound check");
    // A take-over must start from the current sound, so `flat` is refused even with the right
    // session id.
    const std::uint64_t check = open(Owner{}, SweepKind::sound_check);
    EXPECT_EQ(error(as(kMac, "POST", {"session"},
                       json::Value{{"device", "spk"}, {"baseline", "flat"}, {"expected_revision", 0},
                                   {"nonce", "0123456789abcdef"}, {"take_over", check}})),
              "a Sound check hands over on the current sound");
    // The session is turned over in place and keeps its id. This works without an engine, although
    // a fresh start was refused above. Since the slot now holds the other kind, the Sound check
    // document reads idle.
    const Routed taken = as(kMac, "POST", {"session"},
                            json::Value{{"device", "spk"}, {"baseline", "current"}, {"expected_revision", revision()},
                                        {"nonce", "fedcba9876543210"}, {"take_over", check}});
    ASSERT_EQ(status(taken), 200) << error(taken);
    EXPECT_EQ(doc(taken)["session"], check);
    EXPECT_EQ(doc(taken)["status"], "active");
    EXPECT_EQ(std::get<json::Value>(d.handle("GET", "/sound-check", "", ""))["status"], "idle");
}

// Silence must never wait for ownership, so a phone that doesn't own the session can stop the
// tone. A stop leaves the session open; only a cancel ends it.
TEST_F(SweepSessions, StopsAndCancelsSilenceWhoeverOwnsTheSession) {
    open(Owner{std::string("phone-1"), "Ana's phone"});
    const std::uint64_t epoch = d.engine.stop_epoch.load();
    const Routed stopped = as(kOtherPhone, "POST", {"stop"});
    EXPECT_EQ(status(stopped), 200);
    EXPECT_GT(d.engine.stop_epoch.load(), epoch);
    // The answer carries the epoch as it stands after the stop, so the client learns the new one.
    EXPECT_EQ(doc(stopped)["stop_epoch"], d.engine.stop_epoch.load());
    // The column is that of the key's closing quote: in `{"stop_epoch":1}` the key runs from
    // column 2 to 13. A body may be missing or empty, but a field that isn't known is refused.
    EXPECT_EQ(error(as(kMac, "POST", {"stop"}, json::Value{{"stop_epoch", 1}})), "invalid JSON: unknown field `stop_epoch`, expected `session` at line 1 column 13");
    EXPECT_EQ(status(as(kMac, "POST", {"stop"}, json::Value::object())), 200);
    // The computer's cancel of the other kind's session keeps it.
    EXPECT_EQ(std::get<json::Value>(d.handle("DELETE", "/sound-check/session", "", ""))["status"], "idle");
    EXPECT_TRUE(d.sweep.sessions.slot.lock()->has_value());
    // The computer may cancel a session that a phone owns, whereas a phone is refused for a
    // session that isn't its own.
    EXPECT_EQ(doc(as(kMac, "DELETE", {"session"}))["status"], "idle");
    EXPECT_FALSE(d.sweep.sessions.slot.lock()->has_value());
}

// The path is looked up together with the method, and the sentence repeats both. A bare group path
// is written with a slash at its end.
TEST_F(SweepSessions, RoutesOutsideTheTableAnswerNoRoute) {
    EXPECT_EQ(error(d.handle("POST", "/sweep-tune", "", "")), "no route POST /sweep-tune/");
    EXPECT_EQ(error(d.handle("GET", "/sweep-tune/session", "", "")), "no route GET /sweep-tune/session");
    EXPECT_EQ(error(d.handle("PUT", "/sweep-tune/session", "", "")), "no route PUT /sweep-tune/session");
    EXPECT_EQ(error(d.handle("POST", "/sound-check", "", "")), "no route POST /sound-check/");
    // `d.handle` takes no caller, so this flag tells it that a phone is asking. It outlives the
    // test and has to be set back, or later requests would count as a phone's too.
    FROM_PHONE = true;
    const Routed phone = d.handle("GET", "/sound-check", "", "");
    FROM_PHONE = false;
    EXPECT_EQ(phone, (Routed{StatusText{403, "Sound check is the computer's only"}}));
}

TEST_F(SweepSessions, DocumentsCountUpAndShowTheIdleShape) {
    const json::Value first = std::get<json::Value>(d.handle("GET", "/sound-check", "", ""));
    const json::Value second = std::get<json::Value>(d.handle("GET", "/sound-check", "", ""));
    // Merely reading the document raises its version by one, so a client can tell which of two
    // answers is the later.
    EXPECT_EQ(second["version"].get<std::uint64_t>(), first["version"].get<std::uint64_t>() + 1);
    EXPECT_EQ(first["run"].get<std::string>().size(), 16u);
    EXPECT_EQ(first["status"], "idle");
    EXPECT_TRUE(first["tone"].is_null());
    const json::Value idle = doc(as(kMac, "GET", {}));
    // While idle these members read as null, but `warnings` is still an array, only empty, so it
    // can be walked without a check.
    for (const char* key : {"session", "device", "draft", "tone", "merge", "owner"}) EXPECT_TRUE(idle[key].is_null()) << key;
    EXPECT_EQ(idle["warnings"], json::Value::array());
    EXPECT_EQ(idle["mine"], false);
}

// Adds an open session of the computer's and a plugin that answers with whatever a test has
// scripted. The command sent therefore doesn't decide the draft; `reply_with` does.
class SweepDrafts : public SweepSessions {
protected:
    // The base constructor has already filled the store and the clock, which `open` relies on.
    SweepDrafts() {
        plugin = testing::make_scripted<kSweepTune>();
        d.plugins.replace({plugin});
        id = open(Owner{});
    }
    // The script stays until the next call, so several drafts in a row get the same answer.
    // `extra` adds members such as a merge offer to the action.
    void reply_with(const json::Value& bells, const json::Value& extra = json::Value::object()) {
        json::Value action{{"type", "sweep_tune_draft"}, {"pending", nullptr}, {"bells", bells}};
        for (auto& [k, v] : extra.items()) action[k] = v;
        testing::script(kSweepTune).reply = json::write(json::Value{{"actions", json::Value::array({action})}});
    }
    Routed draft(const json::Value& command) {
        // Reading the revision and raising the sequence for each request keeps both checks
        // satisfied, so a refusal is about the command or the reply. The slot is locked for this
        // statement only, before the request needs it, and a session must be open, as the optional
        // isn't checked.
        const std::uint64_t revision = (*d.sweep.sessions.slot.lock())->draft_revision;
        return as(kMac, "POST", {"draft"},
                  json::Value{{"device", "spk"}, {"session", id}, {"sequence", ++sequence}, {"draft_revision", revision}, {"command", command}});
    }
    // Only the id and the gain vary; everything else is inside the limits, so a gain beyond 12 dB
    // is the one way to make it fail.
    static json::Value bell(int id, double gain) {
        return json::Value{{"id", id}, {"kind", "dip"}, {"frequency", 1000}, {"gain", gain}, {"q", 2}, {"marks", nullptr}};
    }

    std::shared_ptr<korvel_host::Plugin> plugin;
    std::uint64_t id = 0;
    std::uint64_t sequence = 0;
};

// One session goes through a refused undo, a first draft, the same draft again, a merge offer and
// an undo. The revision shows which of them changed the draft.
TEST_F(SweepDrafts, ADraftFromThePluginPlaysInThePreviewAndUndoReturns) {
    EXPECT_EQ(error(draft(json::Value{{"op", "undo"}})), "nothing to undo");
    reply_with(json::Value::array({bell(1, -6)}));
    const Routed marked = draft(json::Value{{"op", "clear_marks"}, {"note", "kept"}});
    ASSERT_EQ(status(marked), 200) << error(marked);
    EXPECT_EQ(doc(marked)["draft_revision"], 1);
    EXPECT_EQ(doc(marked)["draft"]["bells"][0]["gain"], -6.0);
    {
        // The lock is kept to this block, because the drafts that follow need the store.
        auto held = d.store.lock();
        ASSERT_TRUE(held->preview);
        ASSERT_EQ(held->preview->drafted.size(), 1u);
        EXPECT_EQ(held->preview->drafted[0].gain, -6.0);
        // Q from bandwidth N in octaves: sqrt(2^N) / (2^N - 1).
        const double widening = std::pow(2.0, held->preview->drafted[0].bandwidth);
        EXPECT_NEAR(std::sqrt(widening) / (widening - 1), 2.0, 1e-9);
        EXPECT_EQ(held->preview->draft_revision, 1u);
    }
    // The plugin hears the command with its extra `note` untouched, along with what it needs to
    // stay inside the limits: the bands already there and the session's highest frequency.
    const json::Value sent = json::parse(testing::script(kSweepTune).heard.back());
    EXPECT_EQ(sent["type"], "sweep_tune");
    EXPECT_EQ(sent["command"]["note"], "kept");
    EXPECT_EQ(sent["base_bands"], 0);
    EXPECT_EQ(sent["max_hz"], 20000.0);

    // The same draft again changes nothing.
    const Routed same = draft(json::Value{{"op", "add_manual"}, {"kind", "dip"}, {"frequency", 1000}, {"q", 2}});
    // The command is another one, but the reply holds the same bells, and it is the resulting
    // draft that counts. The revision stays at 1.
    EXPECT_EQ(doc(same)["draft_revision"], 1);

    // A merge offer shows and leaves the bells.
    reply_with(json::Value::array({bell(1, -6)}), json::Value{{"merge", {{"bells", {1, 2}}, {"into", bell(3, -4)}}}});
    const Routed offered = draft(json::Value{{"op", "merge"}, {"bells", {1, 2}}, {"accept", false}});
    EXPECT_EQ(doc(offered)["merge"]["into"]["id"], 3);
    EXPECT_EQ(doc(offered)["draft_revision"], 1);

    // The undo moves the revision on to 2 instead of back to 0, so a request made against an
    // earlier draft can't match by chance. One undo reaches the empty draft, which shows that
    // neither the repeated draft nor the offer went into the history. The offer is dropped too.
    const Routed undone = draft(json::Value{{"op", "undo"}});
    EXPECT_EQ(doc(undone)["draft_revision"], 2);
    EXPECT_EQ(doc(undone)["draft"]["bells"], json::Value::array());
    EXPECT_TRUE(doc(undone)["merge"].is_null());
    EXPECT_TRUE(d.store.lock()->preview->drafted.empty());
}

TEST_F(SweepDrafts, AFaultyReplyChangesNothingButStopsTheTone) {
    // A gain of -13 is below the limit of -12, so the plugin's reply is refused with the sentence
    // of `check`.
    reply_with(json::Value::array({bell(1, -13)}));
    const std::uint64_t epoch = d.engine.stop_epoch.load();
    EXPECT_EQ(error(draft(json::Value{{"op", "delete"}, {"bell", 1}})), "bell 1 is out of range");
    // The tone is silenced although the draft, and with it the revision, stays as it was.
    EXPECT_GT(d.engine.stop_epoch.load(), epoch);
    EXPECT_EQ((*d.sweep.sessions.slot.lock())->draft_revision, 0u);
    // This command is faulty itself, and the prefix tells the client so: the sentence is about its
    // `command`, not about a reply.
    EXPECT_EQ(error(draft(json::Value{{"op", "delete"}, {"bell", -1}})), "command: invalid value: integer `-1`, expected u32");
}

// The 65 edits leave 65 earlier drafts behind them: the empty one, then gains from -0.1 to -6.4.
// Only 64 are kept, so the empty one is lost, and undoing everything ends at -0.1. Each edit has a
// gain of its own because an unchanged draft wouldn't enter the history.
TEST_F(SweepDrafts, HistoryKeepsTheLatestSixtyFour) {
    for (int i = 1; i <= 65; ++i) {
        reply_with(json::Value::array({bell(1, -0.1 * i)}));
        ASSERT_EQ(status(draft(json::Value{{"op", "edit"}, {"bell", 1}})), 200);
    }
    // The loop ends at the first undo that is refused, and that one isn't counted.
    int undos = 0;
    while (status(draft(json::Value{{"op", "undo"}})) == 200) ++undos;
    EXPECT_EQ(undos, 64);
    EXPECT_EQ((*d.sweep.sessions.slot.lock())->draft.bells.at(0).gain, -0.1);
}

}  // namespace sessions_test
}  // namespace
}  // namespace zov
