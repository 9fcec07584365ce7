#pragma once
// The reads a settings tab starts as it comes and shows once they answer (the login
// item's status, the desktop's notification permission): each is held by a `Read` from
// `start` until it answers, or until it goes unanswered with its tab. A snapshot draws
// the tab only once none is pending. Main thread only.

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace korvel::app::settings {

class PendingReads {
public:
    // One read in flight: pending until `done` is called on any copy, or until the last
    // copy goes.
    class Read {
    public:
        Read() = default;
        void done();

    private:
        friend class PendingReads;
        struct Held;
        explicit Read(std::shared_ptr<Held> held) : held_(std::move(held)) {}
        std::shared_ptr<Held> held_;
    };

    // `what` names the read in words, for a log line ("the login item's status").
    Read start(std::string what);
    bool any() const { return !pending_->empty(); }
    // What is still being read, in the order the reads started.
    std::vector<std::string> pending() const;

private:
    using Table = std::map<int, std::string>;
    std::shared_ptr<Table> pending_ = std::make_shared<Table>();
    int next_ = 0;
};

}  // namespace korvel::app::settings
