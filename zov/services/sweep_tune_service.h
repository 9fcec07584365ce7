#pragma once
// The Sweep Tune and Sound check service: the one open session (a Sweep Tune run on
// the computer or a member's phone, or the computer's Sound check), its tones through the
// engine's test signal, the draft the "sweep-tune" plugin computes, the preview the
// store plays, and the save that turns the draft into a preset. The routes are
// routes/sweep_tune.cpp; the bodies services/sweep_*.cpp.
//
// Lock order: the session slot, then the phone measurement mailbox, the measurement
// lease slot, the store; the engine status and engine handle locks are taken and
// released in turn inside the slot.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/json.h"
#include "zov/http/hub.h"
#include "zov/http/reply.h"
#include "zov/services/engine_service.h"
#include "zov/services/plugin_service.h"
#include "zov/services/store_service.h"
#include "zov/sweep_tune/session.h"

namespace zov {

class SweepTuneService {
public:
    SweepTuneService(StoreService& store, EngineService& engine, PluginService& plugins, Hub& hub)
        : store_(store), engine_(engine), plugins_(plugins), hub_(hub) {}
    SweepTuneService(const SweepTuneService&) = delete;
    SweepTuneService& operator=(const SweepTuneService&) = delete;

    // The one open session, its slot and counters.
    sweep_tune::Sessions sessions;
    using Slot = std::optional<sweep_tune::Session>;
    using Found = std::variant<sweep_tune::Session*, StatusText>;
    // The /sweep-tune router for the computer or a phone: `rest` is the path after
    // "sweep-tune". Adds "mine" to every document it answers with.
    Routed sweep_tune_as(const sweep_tune::Caller& caller, std::string_view method,
                         const std::vector<std::string_view>& rest, std::string_view body);
    Routed sweep_start(const sweep_tune::Caller& caller, sweep_tune::Kind kind, const sweep_tune::SessionRequest& request);
    Routed sweep_heartbeat(const sweep_tune::Caller& caller, sweep_tune::Kind kind, const sweep_tune::Heartbeat& beat);
    Routed sweep_cancel(const sweep_tune::Caller& caller, sweep_tune::Kind kind);
    // Silences whatever plays; never refuses.
    korvel::json::Value sweep_stop(sweep_tune::Kind kind);
    // Ends the session in the locked slot, if any: preview removed, idle published.
    void sweep_end(Slot& slot);
    // Drops lapsed tones and ends a session whose owner, output, preview or deadline
    // is gone. The slot is locked by the caller.
    void sweep_reconcile(Slot& slot, sweep_tune::Instant now);
    // The "sweep-tune" thread's step: reconcile, the bass steps, and publishing when a
    // tone came or went.
    void sweep_tune_tick_at(sweep_tune::Instant now);
    Found sweep_owner(const sweep_tune::Caller& caller, sweep_tune::Kind kind, Slot& slot,
                           const std::string& device, std::uint64_t session);
    Found sweep_owned(const sweep_tune::Caller& caller, sweep_tune::Kind kind, Slot& slot,
                           const std::string& device, std::uint64_t session, std::uint64_t sequence,
                           std::optional<std::uint64_t> draft_revision);
    // The name of a paired phone that is not a guest; none for any other id.
    std::optional<std::string> sweep_member(const std::string& phone);
    // Publishes the document of the session's kind (`kind` without one) and returns it.
    korvel::json::Value sweep_told(sweep_tune::Kind kind, const Slot& slot);
    // Raises the stop epoch and stops the engine's test signal.
    void sweep_silence() { engine_.silence_tone(); }
    Routed sweep_tone(const sweep_tune::Caller& caller, sweep_tune::Kind kind, const sweep_tune::ToneAsk& ask);
    Routed sweep_mac_renew(Slot& slot, const sweep_tune::ToneAsk& ask);
    // The owner's press of Play and its renewals of the tone, once the ask is checked.
    Routed sweep_play(sweep_tune::Kind kind, Slot& slot, sweep_tune::Session& session, const sweep_tune::ToneAsk& ask,
                      sweep_tune::Instant now);
    Routed sweep_renew(sweep_tune::Kind kind, Slot& slot, sweep_tune::Session& session, const sweep_tune::ToneAsk& ask,
                       sweep_tune::Instant now);
    Routed sweep_approve(sweep_tune::Kind kind, const sweep_tune::ApproveRequest& approve);
    Routed sweep_draft(const sweep_tune::Caller& caller, const sweep_tune::DraftRequest& request);
    // Puts the session's bells into the store's preview and replans, when the preview
    // is the session's.
    void sweep_preview(const sweep_tune::Session& session);
    Routed sweep_save(const sweep_tune::Caller& caller, const sweep_tune::SaveRequest& request);
    // The Sweep Tune and Sound check documents (a session of the other kind counts as none).
    korvel::json::Value sweep_json(const Slot& slot);
    korvel::json::Value check_json(const Slot& slot);
    // The document of `kind` for the session in the slot: the session's when it is of
    // that kind, else the idle document of that kind.
    korvel::json::Value session_json(sweep_tune::Kind kind, const Slot& slot);
    // The clock the routes read; tests of lapses call the tick with instants of their own.
    std::function<sweep_tune::Instant()> sweep_clock = [] { return std::chrono::steady_clock::now(); };
    // How long the draft call into the "sweep-tune" plugin may take before the draft is
    // refused, so that the request loop is never held long.
    std::chrono::milliseconds draft_wait{2000};

private:
    StoreService& store_;
    EngineService& engine_;
    PluginService& plugins_;
    Hub& hub_;
};

}  // namespace zov
