/*
 * Polls the daemon for phone commands, runs them one at a time on the room measurement and posts
 * the state back. The command loop hands each fetched command to receive, which refuses it, stops
 * the room or spawns carryOut; carryOut runs perform and settles the phase, while the report loop
 * posts snapshots on its own schedule. They share one Core, whose generation ties late outcomes
 * and failures to the command they belong to. The loops hold Core weakly between steps, whereas a
 * running command holds it strongly and has to check gone before it touches the room again.
 */
#include "app/measurement/phone_measurement.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <ctime>

#include "app/measurement/measurement_error.h"
#include "app/measurement/room_capture.h"
#include "app/wire/output_profile.h"

namespace korvel::app {

namespace {

using namespace std::chrono_literals;

// The pause between a reply and the next request, not a fixed period: a poll that takes 20 ms
// makes a cycle of about 70 ms.
constexpr auto kPollEvery = 50ms;
constexpr auto kReportEvery = 150ms;
constexpr auto kRequestLimit = 300ms;

constexpr const char* kLostDaemon = "Lost the connection to zov. The measurement has stopped.";
constexpr const char* kReportFailed = "Could not report measurement progress. The measurement has stopped.";
constexpr const char* kNeedsConfirmation = "This action needs a fresh confirmation and an idle measurement.";
constexpr const char* kCouldNotFinish =
    "Measurement could not finish. Check the computer, input level and speaker settings before retrying.";

// The daemon's reply to a poll.
struct PhoneNext {
    std::uint64_t generation = 0;
    std::optional<std::uint64_t> sequence;
    std::optional<PhoneCommand> command;
};

// Reads the whole text as an unsigned decimal number, or gives nothing. Empty text, a sign, a
// space, trailing characters as in "12x" and a value beyond 64 bits are refused, so freshCommand
// treats a damaged deadline as expired.
std::optional<std::uint64_t> decimalNs(const std::string& text) {
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    const auto [end, fault] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (fault != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Today's date in UTC as "YYYY-MM-DD".
std::string todayUtc() {
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    gmtime_r(&now, &parts);
    char text[16];
    std::strftime(text, sizeof text, "%Y-%m-%d", &parts);
    return text;
}

}  // namespace

}  // namespace korvel::app

namespace korvel::app::json {
KORVEL_APP_KEYS(PhoneCommand,
    key("generation", &T::generation), key("action", &T::action), key("input_uid", &T::inputUID),
    key("confirmed", &T::confirmed), key("one_click", &T::oneClick), key("deadline_ns", &T::deadlineNs));
KORVEL_APP_KEYS(PhoneNext,
    key("generation", &T::generation), key("sequence", &T::sequence), key("command", &T::command));
}  // namespace korvel::app::json

namespace korvel::app {

bool freshCommand(const std::string& deadlineNs, std::uint64_t nowNs) {
    const auto deadline = decimalNs(deadlineNs);
    // The deadline itself is already too late: with a deadline of 500, 499 is fresh and 500 is
    // not.
    return deadline && nowNs < *deadline;
}

std::vector<MeasurementInput> calibratedInputs(const std::vector<Microphone>& microphones,
                                               const std::shared_ptr<Defaults>& defaults) {
    std::vector<MeasurementInput> out;
    // Built even when defaults is null; the check inside the loop then keeps get from being
    // called, and every microphone is listed as uncalibrated.
    const MicCalibrations stored(defaults);
    for (const Microphone& m : microphones) {
        bool calibrated = false;
        if (defaults) {
            try {
                calibrated = stored.get(m.uid).has_value();
            } catch (const std::exception&) {
                // A stored text that no longer reads is no calibration.
            }
        }
        out.push_back(MeasurementInput{m.uid, m.name, calibrated});
    }
    return out;
}

korvel::json::Value PhoneSnapshot::toJson() const {
    korvel::json::Value list = korvel::json::Value::array();
    for (const MeasurementInput& input : inputs)
        list.push_back(korvel::json::Value{{"uid", input.uid}, {"name", input.name}, {"calibrated", input.calibrated}});
    korvel::json::Value shown = nullptr;
    if (result) {
        korvel::json::Value reasons = korvel::json::Value::array();
        for (const std::string& r : result->reasons) reasons.push_back(r);
        shown = korvel::json::Value{{"name", result->name},
                                    {"score", result->score},
                                    {"reasons", std::move(reasons)},
                                    {"verified", result->verified},
                                    {"one_click_apply", result->oneClickApply}};
    }
    return korvel::json::Value{{"generation", generation},
                               {"sequence", sequence},
                               {"phase", phase},
                               {"progress", progress},
                               {"level_db", levelDB},
                               {"inputs", std::move(list)},
                               {"result", std::move(shown)},
                               {"restoration_needed", restorationNeeded},
                               {"stop_failed", stopFailed},
                               {"error", error ? korvel::json::Value(*error) : korvel::json::Value(nullptr)}};
}

struct LivePhoneMeasurement::Core : std::enable_shared_from_this<LivePhoneMeasurement::Core> {
    Core(ZovClient c, RoomFlow& r, std::shared_ptr<Defaults> d, Inputs i, Executor& m)
        : client(std::move(c)), room(r), calibrations(d), defaults(std::move(d)), inputs(std::move(i)), main(m) {}

    ZovClient client;
    // Held by reference, so the room must outlive the owner. A command that ends after the owner
    // has gone may not touch it.
    RoomFlow& room;
    // Has to be declared before defaults. Members are initialised in declaration order, and the
    // constructor copies its pointer into this one before moving it into the next; swapped, this
    // member would receive an empty pointer.
    MicCalibrations calibrations;
    std::shared_ptr<Defaults> defaults;
    Inputs inputs;
    Executor& main;
    Job commands;
    Job reports;
    Job work;
    bool working = false;  // a command runs (its job may have been cancelled)
    bool gone = false;     // the owner has gone: the room may go too
    // The number of the last command taken, or the one the daemon named when it had no command to
    // give. receive compares new commands with it, and the tasks compare it with their own number
    // after each wait that matters.
    std::uint64_t generation = 0;
    std::uint64_t sequence = 0;
    std::string phase = "idle";
    std::optional<std::string> error;
    // Set when a phone command ends with a result in the room and cleared when a new measurement
    // begins, so a result the room merely holds does not appear in a report by itself.
    bool showResult = false;

    std::vector<MeasurementInput> listed() const {
        std::vector<MeasurementInput> all = inputs ? inputs() : std::vector<MeasurementInput>{};
        if (all.size() > kMostInputs) all.resize(kMostInputs);
        return all;
    }
    // Stops the room measurement and the command that runs; a poll or report failed.
    void halt(const char* why) {
        // Phase and generation are left alone here; if a command is running, carryOut settles the
        // phase once it has ended.
        room.stop();
        work.cancel();
        error = why;
    }
    bool fresh(const PhoneCommand& command) const { return freshCommand(command.deadlineNs, stimulusClockNs()); }

    PhoneSnapshot snapshot() const {
        PhoneSnapshot s;
        s.generation = generation;
        s.sequence = sequence;
        s.phase = phase;
        const double progress = room.progress().peek();
        // NaN is sorted out before clamp, which works by comparison and cannot place it between
        // the bounds. The level below gets the same treatment, with -300 as its floor.
        s.progress = std::isnan(progress) ? 0.0 : std::clamp(progress, 0.0, 1.0);
        const double level = room.levelDB().peek();
        s.levelDB = std::isnan(level) ? -300.0 : std::clamp(level, -300.0, 0.0);
        s.inputs = listed();
        if (showResult && room.result()) {
            const RoomResult& r = *room.result();
            // One-click applying needs both a verified result and a score of at least 50: a
            // verified 49 does not qualify, nor does an unverified 90.
            s.result = PhoneResult{r.preset.name, r.confidence.score, r.confidence.reasons, r.confidence.verified,
                                   r.confidence.verified && r.confidence.score >= 50};
        }
        s.stopFailed = room.stopFailed().peek();
        s.error = error;
        return s;
    }

    static Task<void> commandLoop(std::weak_ptr<Core> weak);
    static Task<void> reportLoop(std::weak_ptr<Core> weak);
    static Task<void> carryOut(std::shared_ptr<Core> core, PhoneCommand command);
    static Task<void> perform(std::shared_ptr<Core> core, PhoneCommand command);
    void receive(const PhoneCommand& command);
};

// Core is locked only in short blocks and released before each wait, so a loop that is asking or
// sleeping does not keep it alive, and a failed lock ends the loop. The client is copied out so
// that the request can run without Core.
Task<void> LivePhoneMeasurement::Core::commandLoop(std::weak_ptr<Core> weak) {
    for (;;) {
        std::uint64_t atSend = 0;
        ZovClient client;
        {
            auto core = weak.lock();
            if (!core) co_return;
            // Noted before the wait, so that a failed poll is held against the command that was
            // current when it was sent, not against one taken in the meantime.
            atSend = core->generation;
            client = core->client;
        }
        std::optional<PhoneNext> next;
        bool cancelled = false;
        try {
            auto asking = client.revisioned<PhoneNext>("GET", "/measure/controller/next");
            next = (co_await std::move(asking)).reply;
        } catch (const Cancelled&) {
            cancelled = true;
        } catch (...) {
        }
        {
            auto core = weak.lock();
            if (!core) co_return;
            // The reply may have arrived although the job was cancelled during the wait; its
            // command must not be taken then.
            CancelToken token = co_await currentToken();
            if (token.cancelled()) cancelled = true;
            if (next && !cancelled) {
                // Catches up with the daemon's count, for instance after this side restarted at 0:
                // if the daemon answers 41, the next report carries 42.
                if (next->sequence && *next->sequence > core->sequence) core->sequence = *next->sequence;
                if (next->command) {
                    core->receive(*next->command);
                } else if (next->generation != core->generation) {
                    // The daemon issued a command that never arrived here (or started again).
                    core->room.stop();
                    core->work.cancel();
                    // Taken over even when it is lower. If the daemon counts from 0 again while
                    // this side stands at 7, its next command, 1, would otherwise be ignored as
                    // stale. The cancelled command later finds a generation that is not its own
                    // and drops its outcome.
                    core->generation = next->generation;
                    core->phase = "idle";
                    core->showResult = false;
                }
            } else if (core->generation == atSend) {
                core->halt(kLostDaemon);
            }
        }
        if (cancelled) co_return;
        try {
            co_await sleep(kPollEvery);
        } catch (const Cancelled&) {
            co_return;
        }
    }
}

Task<void> LivePhoneMeasurement::Core::reportLoop(std::weak_ptr<Core> weak) {
    for (;;) {
        std::uint64_t atSend = 0;
        ZovClient client;
        korvel::json::Value body;
        {
            auto core = weak.lock();
            if (!core) co_return;
            // Raised before the snapshot is taken, so each report this loop sends has a new
            // number, even after one that failed.
            ++core->sequence;
            atSend = core->generation;
            // The state is captured before the wait; changes made while the request runs go into
            // the next report.
            body = core->snapshot().toJson();
            client = core->client;
        }
        bool failed = false, cancelled = false;
        try {
            auto sending = client.revisioned<EmptyReply, korvel::json::Value>("POST", "/measure/controller/report",
                                                                               std::move(body));
            co_await std::move(sending);
        } catch (const Cancelled&) {
            cancelled = true;
        } catch (...) {
            failed = true;
        }
        if (cancelled) co_return;
        {
            auto core = weak.lock();
            if (!core) co_return;
            // A failure is ignored when a newer command was taken while the report was on its way.
            if (failed && core->generation == atSend) core->halt(kReportFailed);
        }
        try {
            co_await sleep(kReportEvery);
        } catch (const Cancelled&) {
            co_return;
        }
    }
}

void LivePhoneMeasurement::Core::receive(const PhoneCommand& command) {
    if (generation >= command.generation) return;  // stale or a repeat
    // Raised before the checks below, so a refused command uses up its generation and sending it
    // again under the same number does nothing. It also makes the outcome of a command still
    // running count as late.
    generation = command.generation;
    error.reset();
    // Stop needs neither a confirmation nor a live deadline. While a command runs, the phase stays
    // at "stopping" until carryOut has ended; otherwise it is "idle" at once.
    if (command.action == "stop") {
        phase = "stopping";
        room.stop();
        if (working) {
            work.cancel();
        } else {
            phase = "idle";
        }
        return;
    }
    if (!command.confirmed || working || !fresh(command)) {
        error = kNeedsConfirmation;
        phase = "error";
        return;
    }
    phase = command.action == "start" ? "starting" : command.action == "verify" ? "verifying" : "accepting";
    // Lowered only at the end of carryOut, not when the job is cancelled, so a new command cannot
    // start on the room while the old one is still unwinding.
    working = true;
    // The task holds the core until its command ends.
    work = spawn(main, carryOut(shared_from_this(), command));
}

Task<void> LivePhoneMeasurement::Core::carryOut(std::shared_ptr<Core> core, PhoneCommand command) {
    // Every exception, cancellation included, is kept here so that the cleanup below still runs.
    // If one escaped, working would stay set and receive would refuse the commands that follow.
    std::exception_ptr failure;
    try {
        auto performing = perform(core, command);
        co_await std::move(performing);
    } catch (...) {
        failure = std::current_exception();
    }
    // The owner's destructor has run and the room may no longer exist, so none of the steps below
    // may be taken.
    if (core->gone) co_return;
    // After a stop or a newer command the outcome is dropped; what remains is to turn "stopping"
    // into "idle" and release the room.
    if (core->generation == command.generation) {
        if (!failure) {
            core->showResult = core->room.result().has_value();
            core->phase = command.action == "accept" ? "accepted" : command.action == "restore" ? "idle" : "result";
        } else {
            // The failure's own kind and text stay here.
            core->error = kCouldNotFinish;
            core->phase = "error";
        }
    }
    if (core->phase == "stopping") core->phase = "idle";
    // Withdraws the generation and deadline that perform gave the room, after a failure as well as
    // a success.
    core->room.serveController(std::nullopt, std::nullopt);
    core->working = false;
    core->work = Job();
}

Task<void> LivePhoneMeasurement::Core::perform(std::shared_ptr<Core> core, PhoneCommand command) {
    using Kind = MeasurementError::Kind;
    // Checked again because time may have passed on the executor since receive accepted the
    // command.
    if (!core->fresh(command)) throw MeasurementError(Kind::notConfirmed);
    if (command.action == "restore") co_return;
    ZovClient client = core->client;
    auto reading = client.revisioned<Outputs>("GET", "/outputs");
    const Outputs outputs = (co_await std::move(reading)).reply;
    CancelToken token = co_await currentToken();
    if (token.cancelled()) throw Cancelled();
    // The request took time too, so the deadline and the generation are checked once more before
    // anything is started on the room.
    if (!core->fresh(command) || core->generation != command.generation) throw MeasurementError(Kind::notConfirmed);
    const OutputProfile* current = nullptr;
    if (outputs.current)
        for (const OutputProfile& o : outputs.outputs)
            if (o.uid == *outputs.current) {
                current = &o;
                break;
            }
    if (!current) throw MeasurementError(Kind::notConfirmed);
    // Measuring is limited to speakers whose gain is not moving; a reply that leaves gainMoving
    // out counts as not moving.
    if (current->kind != OutputKind::speakers || current->gainMoving.value_or(false))
        throw MeasurementError(Kind::notConfirmed);
    const OutputProfile output = *current;
    // Verify and accept continue an earlier measurement, so the current output must still be the
    // one that was measured.
    if (command.action != "start" && core->room.measuredOutput() != output.uid) throw MeasurementError(Kind::unavailable);
    core->room.serveController(core->generation, decimalNs(command.deadlineNs));
    const std::string date = todayUtc();
    if (command.action == "start") {
        const auto listed = core->listed();
        // The microphone must be in the list as it stands now, cut to 64 entries; one that has
        // disappeared since the phone chose it is refused.
        if (!command.inputUID ||
            std::none_of(listed.begin(), listed.end(), [&](const MeasurementInput& i) { return i.uid == *command.inputUID; }))
            throw MeasurementError(Kind::unavailable);
        const std::string uid = *command.inputUID;
        // With nothing stored the measurement runs without a calibration, but a stored text that
        // no longer parses throws and ends the command.
        std::optional<MicCalibration> calibration = core->calibrations.get(uid);
        core->phase = "measuring";
        // The old result leaves the reports only now, after the checks above; a start refused
        // earlier leaves it showing.
        core->showResult = false;
        auto measuring = core->room.measure(uid, output, command.confirmed, std::move(calibration), 0, date);
        co_await std::move(measuring);
    } else if (command.action == "verify") {
        auto verifying = core->room.verify(command.confirmed, date);
        co_await std::move(verifying);
    } else if (command.action == "accept") {
        auto accepting = core->room.accept(command.confirmed, command.oneClick);
        co_await std::move(accepting);
    } else {
        // Restore has returned above and receive handles stop itself, so what arrives here is an
        // unknown action.
        throw MeasurementError(Kind::unavailable);
    }
}

LivePhoneMeasurement::LivePhoneMeasurement(ZovClient client, RoomFlow& room, std::shared_ptr<Defaults> defaults,
                                           Inputs inputs, Executor& main) {
    // Set before the client moves into Core, because the loops and perform send their requests
    // through copies of that one.
    client.timeout = kRequestLimit;
    core_ = std::make_shared<Core>(std::move(client), room, std::move(defaults), std::move(inputs), main);
}

LivePhoneMeasurement::~LivePhoneMeasurement() {
    core_->commands.cancel();
    core_->reports.cancel();
    // The room is stopped only while a phone command runs, so a measurement started elsewhere goes
    // on. A command still unwinding keeps Core alive and finds gone set when it ends.
    if (core_->working) core_->room.stop();
    core_->work.cancel();
    core_->gone = true;
}

void LivePhoneMeasurement::follow(bool running) {
    Core& core = *core_;
    if (running) {
        // A valid job marks the loops as running, so repeated calls with true do not start a
        // second pair.
        if (core.commands.valid()) return;
        core.commands = spawn(core.main, Core::commandLoop(core_));
        core.reports = spawn(core.main, Core::reportLoop(core_));
        return;
    }
    // Only the end of following stops the measurement: the store says "not running"
    // on every change of the plugins' state too, and a measurement the window started
    // while the remote is off goes on.
    if (!core.commands.valid()) return;
    core.commands.cancel();
    // Emptied so that a later call with true finds no valid job and starts new loops.
    core.commands = Job();
    core.reports.cancel();
    core.reports = Job();
    // Unlike the destructor, this stops the room even when no phone command is running. The
    // generation is not reset, so commands already taken are still ignored when following resumes.
    core.room.stop();
    core.work.cancel();
}

void LivePhoneMeasurement::receive(const PhoneCommand& command) { core_->receive(command); }

PhoneSnapshot LivePhoneMeasurement::snapshot() const { return core_->snapshot(); }
std::uint64_t LivePhoneMeasurement::generation() const { return core_->generation; }
const std::string& LivePhoneMeasurement::phase() const { return core_->phase; }
const std::optional<std::string>& LivePhoneMeasurement::error() const { return core_->error; }
bool LivePhoneMeasurement::working() const { return core_->working; }

}  // namespace korvel::app
