#pragma once
// Opens a Sweep Tune or Sound check session in a daemon as a start leaves it (the
// session in the slot, its preview in the store), for tests without an engine to start
// one on.

#include <memory>
#include <string>
#include <utility>

#include "zov/services/daemon.h"
#include "zov/store/sweep_preview.h"

namespace zov::testing {

inline std::uint64_t open_session(Daemon& d, sweep_tune::Owner owner, sweep_tune::Instant now,
                                  sweep_tune::Kind kind = sweep_tune::Kind::sweep_tune, const std::string& device = "spk") {
    sweep_tune::Session s;
    s.id = d.sweep.sessions.next_id.fetch_add(1) + 1;
    s.kind = kind;
    s.owner = std::move(owner);
    s.device = device;
    s.output_name = "Speakers";
    s.nonce = "0123456789abcdef";
    s.max_hz = 20000;
    s.deadline = now + sweep_tune::kSessionLease;
    if (s.owner.is_mac()) s.mac_seen_at = now;
    auto preview = std::make_shared<sweep_tune::Preview>();
    preview->uid = device;
    preview->session = s.id;
    d.store.lock()->preview = preview;
    const std::uint64_t id = s.id;
    *d.sweep.sessions.slot.lock() = std::move(s);
    d.sweep.sessions.session_open.store(true);
    return id;
}

}  // namespace zov::testing
