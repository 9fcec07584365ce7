#pragma once
// The state snapshot as GET /state serves it: the snapshot plus the keys only that
// reply carries ("build", "pid", "status", "clipping", "headroom", "queue_quarantined").
//
// The members that follow from the store (with the loaded plugins, the build and what
// start-up fixed) are written once and kept as text until any of what they were
// written from changes; the members that change beside the store (the engine's status and health,
// clipping, headroom, the audition, plugin faults, the current output) are read for
// every request. The body is written once for each revision and each value of those
// but the engine's status: a read that finds both as the body was written from
// answers with that body, shared by every reader meanwhile, the status written into
// its place; only a change writes a new one.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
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

    std::mutex lock;
    std::optional<Source> source;                         // guarded by lock
    std::shared_ptr<const std::vector<Member>> members;  // guarded by lock; sorted by key

    // The body but "status" (the engine's health counts its cycles: it changes with
    // every read while playing), as the text before and after that member's value,
    // with the kept members and live members it was written from.
    struct Body {
        std::string before_status;
        std::string after_status;
        std::shared_ptr<const std::vector<Member>> members;
        korvel::json::Value live;
    };
    std::mutex body_lock;
    std::shared_ptr<const Body> body;  // guarded by body_lock
    // Held while a body is written, so that readers of one state write it once.
    std::mutex body_writing;
    // How many bodies were written, since the start.
    std::atomic<std::uint64_t> bodies_written{0};
};

// GET /state; records the store's revision for the reply and leaves the body's text in
// the reply-text slot.
korvel::json::Value state_reply(Daemon& daemon);

}  // namespace zov
