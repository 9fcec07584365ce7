#pragma once
// The stale-reply gate: decides, for each reply or failure of a request, whether the
// owner applies it, drops it without a word, or treats the request as failed.
//
// Before sending, the owner takes a ticket for the request's topic (and target, if it is
// about one). A reply is applied only when its ticket is the newest of its topic, nothing
// newer was seen for the topic by another road (an event, a local change), the target is
// still the current one, and the owner has not started over with the daemon since.
// Main thread only; no lock.

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <variant>

namespace korvel::app {

class ReplyGate {
public:
    enum class Topic {
        gain, sync, error, notice, link, linkCopied, pairingLink, accessibility, remote, playback,
        volume, unread, apps, nowPlaying, enabled, permission, read, select,
    };

    // What a ticket is bound to. `account` carries an optional session token (absent: no
    // session); `pick` one load in progress, compared by identity.
    struct Target {
        enum class Kind { output, iCloud, account, signIn, pick, picker };
        Kind kind;
        std::variant<std::string, std::int64_t, std::optional<std::string>, const void*> payload;

        static Target output(std::string uid) { return {Kind::output, std::move(uid)}; }
        static Target iCloud(std::int64_t generation) { return {Kind::iCloud, generation}; }
        static Target account(std::optional<std::string> token) { return {Kind::account, std::move(token)}; }
        static Target signIn(std::int64_t attempt) { return {Kind::signIn, attempt}; }
        static Target pick(const void* load) { return {Kind::pick, load}; }
        static Target picker(std::int64_t opens) { return {Kind::picker, opens}; }
        bool operator==(const Target&) const = default;
    };

    struct Ticket {
        std::int64_t connection = 0;
        std::optional<Topic> topic;
        std::int64_t asked = 0;
        std::int64_t seen = 0;
        std::optional<Target> target;
        bool write = false;
    };

    enum class Verdict { apply, dropped, failed };

    // Thrown by an owner whose awaited reply was dropped as stale; shown to nobody.
    struct Dropped : std::exception {
        const char* what() const noexcept override { return "the reply was overtaken"; }
    };

    Ticket take(std::optional<Topic> topic, std::optional<Target> target = std::nullopt, bool write = false) {
        Ticket ticket;
        ticket.connection = connection;
        ticket.topic = topic;
        if (topic) {
            ticket.asked = ++asked_[*topic];
            ticket.seen = count(seen_, *topic);
        }
        ticket.target = std::move(target);
        ticket.write = write;
        return ticket;
    }

    void saw(Topic topic) { ++seen_[topic]; }

    Verdict verdict(const Ticket& ticket, bool failed) const {
        if (ticket.connection != connection) return ticket.write ? Verdict::failed : Verdict::dropped;
        if (ticket.target && !(current ? current(*ticket.target) : true)) return Verdict::dropped;
        if (ticket.topic) {
            if (count(asked_, *ticket.topic) != ticket.asked) return Verdict::dropped;
            if (count(seen_, *ticket.topic) != ticket.seen) return Verdict::dropped;
        }
        return failed ? Verdict::failed : Verdict::apply;
    }

    // Incremented by the owner when it starts over with the daemon.
    std::int64_t connection = 0;
    // Whether a target is still the one that matters; the owner's predicate refers to
    // its owner weakly. Every target is current by default.
    std::function<bool(const Target&)> current = [](const Target&) { return true; };

private:
    static std::int64_t count(const std::map<Topic, std::int64_t>& counts, Topic topic) {
        auto it = counts.find(topic);
        return it == counts.end() ? 0 : it->second;
    }
    std::map<Topic, std::int64_t> asked_;
    std::map<Topic, std::int64_t> seen_;
};

}  // namespace korvel::app
