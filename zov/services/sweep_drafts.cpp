// Sweep Tune drafts: commands drafted by the "sweep-tune" plugin (undo by the daemon),
// the preview that plays them, and saving the draft as a preset.

#include <condition_variable>
#include <ctime>
#include <mutex>

#include "korvel-host/plugin.h"
#include "zov/services/sweep_tune_service.h"
#include "zov/services/write_transaction.h"
#include "zov/store/sweep_invalidates.h"
#include "zov/store/sweep_preview.h"
#include "zov/support/threads.h"
#include "zov/sweep_tune/rules.h"

namespace zov {

namespace json = korvel::json;
using sweep_tune::Bell;
using sweep_tune::Caller;
using sweep_tune::Draft;
using sweep_tune::DraftRequest;
using sweep_tune::Drafted;
using sweep_tune::MergePreview;
using sweep_tune::Op;
using sweep_tune::SaveRequest;
using sweep_tune::Session;
using sweep_tune::accept_reply;
using sweep_tune::band;
using sweep_tune::draft_message;
using sweep_tune::read_command;
using sweep_tune::refused;
using sweep_tune::Preview;
using sweep_tune::same_json;
using SweepKind = sweep_tune::Kind;

namespace {

// One call into the drafting plugin, made on a thread of its own so that the waiting
// side can give up after a bound: a plugin that hangs keeps only its own thread.
struct PluginCall {
    // Guards `done` and `result`. The waiting side and the plugin's thread share ownership of the
    // call, so an answer that comes after the wait was given up still has a place to be written.
    std::mutex lock;
    std::condition_variable done_cv;
    bool done = false;
    korvel_host::Result<json::Value> result;
};

// At most one call may be outstanding; a hung one refuses the next until it returns.
std::atomic<bool> g_calling{false};

std::variant<json::Value, StatusText> call_plugin(const PluginHandle& plugin, json::Value message,
                                                  std::chrono::milliseconds wait) {
    // Tests and sets the flag in one step, so two callers can't both get through. The refused
    // caller leaves the flag set, because it belongs to the call still running.
    if (g_calling.exchange(true)) return StatusText{503, "Sweep Tune is still busy with an earlier change: try again"};
    auto call = std::make_shared<PluginCall>();
    try {
        // The thread gets its own copies of the handle and the message, and a share in `call`,
        // because it may outlive this function when the wait runs out.
        threads::spawn_plain("sweep-draft", [call, plugin, message = std::move(message)] {
            korvel_host::Result<json::Value> result;
            // An exception becomes a failed result, so the steps below still free the flag and
            // wake the waiting side.
            try {
                result = plugin->handle(message);
            } catch (const std::exception& e) {
                result = korvel_host::Result<json::Value>::fail(e.what());
            }
            // Cleared before the answer is announced. The other way round, a caller woken by the
            // answer could send its next command and find the flag still set.
            g_calling.store(false);
            std::lock_guard guard(call->lock);
            call->result = std::move(result);
            call->done = true;
            call->done_cv.notify_all();
        });
    } catch (const std::exception&) {
        // No thread was started, so nothing else would clear the flag.
        g_calling.store(false);
        return StatusText{503, "Sweep Tune is still busy with an earlier change: try again"};
    }
    std::unique_lock guard(call->lock);
    // The predicate covers an answer that came before the wait began as well as a wake-up without
    // one. After a time-out the thread runs on with the flag set, so further commands are refused
    // as busy until the plugin returns.
    if (!call->done_cv.wait_for(guard, wait, [&] { return call->done; }))
        return StatusText{503, "Sweep Tune took too long to answer: try again"};
    // An error from the plugin itself is answered with 400, while a busy or slow plugin gives 503.
    if (!call->result) return StatusText{400, call->result.error};
    return std::move(*call->result.value);
}

std::string today_utc() {
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    gmtime_r(&now, &parts);
    // Ten characters, four digits and two pairs with two dashes, and the terminating zero.
    char text[11];
    std::strftime(text, sizeof text, "%Y-%m-%d", &parts);
    return text;
}

}  // namespace

void SweepTuneService::sweep_preview(const Session& session) {
    auto held = store_.lock();
    // The preview may have been dropped, or belong to another session; then there is nothing to
    // play the bells through.
    if (!held->preview || held->preview->session != session.id) return;
    // Edits a copy and swaps it in, since a copy of the store taken earlier may still point at the
    // old preview.
    auto preview = std::make_shared<Preview>(*held->preview);
    preview->drafted.clear();
    for (const Bell& bell : session.draft.bells) preview->drafted.push_back(band(bell));
    preview->draft_revision = session.draft_revision;
    held->preview = std::move(preview);
    engine_.replan_held(*held, [&held] { held.release(); });
}

Routed SweepTuneService::sweep_draft(const Caller& caller, const DraftRequest& request) {
    Op op;
    try {
        // Read before the slot is locked, so a malformed command is refused without using up the
        // caller's sequence number.
        op = read_command(request.command);
    } catch (const json::Error& e) {
        return StatusText{400, std::string("command: ") + e.what()};
    }
    // Held until the end, also while the plugin is waited for (up to `draft_wait`). The draft sent
    // to the plugin is therefore still the session's draft when the answer is applied.
    auto slot = sessions.slot.lock();
    Found found = sweep_owned(caller, SweepKind::sweep_tune, *slot, request.device, request.session, request.sequence,
                                   request.draft_revision);
    if (auto* refusal = std::get_if<StatusText>(&found)) return *refusal;
    Session& s = *std::get<Session*>(found);
    Draft candidate;
    std::optional<MergePreview> merge;
    // Undo needs no plugin: it takes the newest entry off the history. The draft it replaces isn't
    // put back there, so a second undo goes one step further back and there is no redo.
    if (op == Op::undo) {
        if (s.history.empty()) return StatusText{409, "nothing to undo"};
        candidate = std::move(s.history.back());
        s.history.pop_back();
    } else {
        // When drafting fails, the draft stays as it was, but the tone is ended and the document
        // is published before the refusal is returned.
        auto fail = [&](StatusText refusal) -> Routed {
            s.tone.reset();
            sweep_silence();
            sweep_told(SweepKind::sweep_tune, *slot);
            return refusal;
        };
        auto plugin = plugins_.find("sweep-tune");
        if (std::holds_alternative<StatusText>(plugin)) return fail(StatusText{503, "Sweep Tune isn't installed"});
        auto answer = call_plugin(std::get<PluginHandle>(plugin), draft_message(s.draft, request.command, s.base_bands(), s.max_hz),
                                  draft_wait);
        if (auto* refusal = std::get_if<StatusText>(&answer)) return fail(*refusal);
        // The plugin's answer reaches the session only through this check against the base bands
        // and the highest frequency.
        auto accepted = accept_reply(std::get<json::Value>(answer), s.base_bands(), s.max_hz);
        if (auto* refusal = std::get_if<StatusText>(&accepted)) return fail(*refusal);
        candidate = std::move(std::get<Drafted>(accepted).draft);
        merge = std::move(std::get<Drafted>(accepted).merge);
    }
    // A merge is only stored for the document to show. Draft, history and revision stay as they
    // are, and the next real change of the draft clears it.
    if (merge) {
        s.merge = std::move(merge);
        return sweep_told(SweepKind::sweep_tune, *slot);
    }
    // Compared here because `candidate` is moved into the session's draft below.
    const bool bells_change = candidate.bells != s.draft.bells;
    // A command that changes nothing adds no history and keeps the revision. Undo counts the
    // revision up like any other change: undoing at revision 5 gives 6, not 4, so a request made
    // for the earlier draft isn't taken as current.
    if (candidate != s.draft) {
        if (op != Op::undo) {
            s.history.push_back(std::move(s.draft));
            if (s.history.size() > Session::kMaxHistory) s.history.pop_front();
        }
        s.draft = std::move(candidate);
        ++s.draft_revision;
        s.merge.reset();
    }
    if (bells_change) {
        s.tone.reset();
        sweep_silence();
        sweep_preview(s);
    } else {
        // The bells are the same, so no new plan is needed, but the preview must still carry the
        // draft's new revision: `sweep_save` compares the two and would refuse the save otherwise.
        auto held = store_.lock();
        if (held->preview && held->preview->session == s.id && held->preview->draft_revision != s.draft_revision) {
            auto preview = std::make_shared<Preview>(*held->preview);
            preview->draft_revision = s.draft_revision;
            held->preview = std::move(preview);
        }
    }
    return sweep_told(SweepKind::sweep_tune, *slot);
}

Routed SweepTuneService::sweep_save(const Caller& caller, const SaveRequest& request) {
    auto slot = sessions.slot.lock();
    Found found = sweep_owned(caller, SweepKind::sweep_tune, *slot, request.device, request.session, request.sequence,
                                   request.draft_revision);
    if (auto* refusal = std::get_if<StatusText>(&found)) return *refusal;
    Session& s = *std::get<Session*>(found);
    // The tone ends before the remaining checks, so it stops even when the save is refused by one
    // of them.
    s.tone.reset();
    sweep_silence();
    if (s.draft.bells.empty() && !s.correction) return StatusText{409, "nothing to save: mark a peak or a dip first"};
    bool unchanged = *engine_.current_output.lock() == std::optional<std::string>(s.device);
    // The fingerprint was taken from the store when the session started; a difference now means
    // that what the draft was built on has changed.
    if (unchanged) unchanged = same_json(store_.lock()->sweep_fingerprint(s.device), s.fingerprint);
    if (!unchanged) return StatusText{409, "the output or its presets changed: start again"};

    const std::string output = s.output_name.value_or(s.device);
    NamedPreset preset;
    preset.name = "Sweep Tune - " + output + " - " + today_utc();
    preset.description = "Sweep Tune for " + output + ": a correction, without the taste. Shelves to taste go in the EQ or Tone.";
    preset.kind = zov::Kind::Parametric;
    preset.auto_preamp = true;
    // The correction's bands come first, then the draft's bells. The session's taste isn't added.
    if (s.correction) preset.preset.bands = s.correction->eq.bands;
    for (const Bell& bell : s.draft.bells) preset.preset.bands.push_back(band(bell));
    preset.preset.global = 0.0;
    if (auto failure = preset.check()) return StatusText{400, *failure};
    if (auto failure = preset.check_size()) return *failure;
    preset.resolve_preamp(store_.design(), engine_.sample_rate());

    // Copied out because `s` points into the slot and must not be read once the slot is released.
    const std::uint64_t session = s.id, revision = s.draft_revision;
    const std::string device = s.device;
    // The write below saves a file, and the slot's other users shouldn't have to wait for that.
    slot.release();
    Change change;
    change.announces_presets = true;
    // The session may have changed since the slot was released, so the change checks the preview
    // in the next store instead. If the save was asked for at revision 4 and a bell was added
    // meanwhile, the preview stands at 5 and the save is refused.
    change.apply = [&](Store& next) -> Routed {
        if (!next.preview || next.preview->session != session || next.preview->draft_revision != revision)
            return StatusText{409, "the draft changed or was cancelled: review it again"};
        // The preview goes and the preset arrives in one commit, so a failed save leaves both as
        // they were.
        next.preview.reset();
        NamedPreset saved = preset;
        saved.id = next.new_id();
        next.presets.edit().push_back(saved);
        return json::Value{{"device", device}, {"name", saved.name}, {"preset", saved.id}, {"revision", next.revision}};
    };
    Routed written = store_.update(change);
    auto again = sessions.slot.lock();
    // The session stays open after a refusal, so the caller can try again.
    if (refused(written)) {
        sweep_told(SweepKind::sweep_tune, *again);
        return written;
    }
    // The session may be gone by now: once the write has removed the preview, `sweep_reconcile`
    // ends a session that lacks one. Comparing ids keeps this from closing a different session
    // opened since.
    if (*again && (*again)->id == session) {
        again->reset();
        sessions.session_open.store(false);
    }
    sweep_told(SweepKind::sweep_tune, *again);
    return written;
}

}  // namespace zov
