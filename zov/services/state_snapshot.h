#pragma once
// The state snapshot as GET /state serves it: the snapshot plus the keys only that
// reply carries ("build", "pid", "status", "clipping", "headroom", "queue_quarantined").
//
// The members that follow from the store (with the loaded plugins, the build and what
// start-up fixed) are written once and kept as text until any of what they were
// written from changes. Each member that changes beside the store (the audition, the
// plugins' faults, the current output's profile, the headroom and clipping reports, the
// engine's status and health) is kept as text with the plain values it was written
// from, and written again only when those differ: a read compares those values (for the
// faults and the audition, their small JSON values) and writes no text. The body is
// joined once for each set of member texts: a read that finds the store's members and
// every live member as the body was joined from answers with that body, shared by
// every reader; only a change joins a new one.
//
// The plugins are asked for their faults by a read only while one of them may answer
// otherwise than at the last asking (`faults_may_differ`); built-in plugins answer the
// same until the daemon asks them something else, and each such asking is followed by
// a refresh of its own.

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "eq-macos/supervisor/status.h"
#include "korvel-host/headroom.h"
#include "zov/engine/status.h"
#include "zov/services/daemon.h"

namespace zov {

struct StateText {
    // What the kept members were written from: anything of the store they show that
    // may change in place without a new revision, besides the revision.
    struct Source {
        std::uint64_t revision = 0;
        bool enabled = false;
        std::string selected;
        Advanced advanced;
        bool draft = false;
        std::shared_ptr<const identity::Overlay> overlay;
        std::vector<std::string> loaded_plugins;

        friend bool operator==(const Source&, const Source&) = default;
    };
    // One member of the body: its key and its value's compact text.
    struct Member {
        std::string key;
        std::string text;
    };
    using Members = std::vector<Member>;

    // Readers share it while nothing changed, so that reads at once never wait on
    // each other; a writer of new members holds it alone.
    std::shared_mutex lock;
    std::optional<Source> source;                 // guarded by lock
    std::shared_ptr<const Members> members;      // guarded by lock; sorted by key

    // What each live member is written from.
    struct OutputFrom {
        std::shared_ptr<const Members> store;  // the store's members: the store it was read from
        std::optional<std::string> uid;        // the current output
        std::optional<std::string> name;       // its name as the engine reports it, when it does
        friend bool operator==(const OutputFrom&, const OutputFrom&) = default;
    };
    struct HeadroomFrom {
        std::optional<korvel_host::headroom::Plan> plan;
        std::uint64_t clipped = 0;
        friend bool operator==(const HeadroomFrom&, const HeadroomFrom&) = default;
    };
    struct ClippingFrom {
        bool active = false;
        std::uint64_t clipped = 0;
        std::optional<korvel_host::headroom::BoostRegion> region;
        friend bool operator==(const ClippingFrom&, const ClippingFrom&) = default;
    };
    struct StatusFrom {
        korvel::engine::Status status;
        std::optional<EngineHealth> health;
        friend bool operator==(const StatusFrom&, const StatusFrom&) = default;
    };
    // A live member's text with what it was written from; guarded by `live_lock`.
    template <class From>
    struct Live {
        std::optional<From> from;
        std::shared_ptr<const std::string> text;
    };
    // The live members and the body: one lock, taken twice by a read (around the
    // members read with the store, then around the others and the body), so that
    // readers at once meet on as few locks as can be. Shared while a read finds every
    // text it needs kept, which is nearly always; held alone only to write one.
    std::shared_mutex live_lock;
    // In the order of `kLiveKeys`.
    static constexpr std::array<const char*, 6> kLiveKeys = {"audition", "clipping", "headroom",
                                                             "output",   "plugin_errors", "status"};
    Live<korvel::json::Value> audition;
    Live<ClippingFrom> clipping;
    Live<HeadroomFrom> headroom;
    Live<OutputFrom> output;
    Live<korvel::json::Value> plugin_errors;
    Live<StatusFrom> status;
    using LiveTexts = std::array<std::shared_ptr<const std::string>, 6>;

    // The whole body, with the store's members and the live texts it was joined from.
    struct Body {
        std::string text;
        std::shared_ptr<const Members> members;
        LiveTexts live;
    };
    // Guarded by `live_lock`: readers of one state join it once.
    std::shared_ptr<const Body> body;
    // How many bodies were joined, and how many status texts written, since the start.
    std::atomic<std::uint64_t> bodies_written{0};
    std::atomic<std::uint64_t> statuses_written{0};
};

// GET /state; records the store's revision for the reply and leaves the body's text in
// the reply-text slot.
korvel::json::Value state_reply(Daemon& daemon);

}  // namespace zov
