#pragma once
// The key ledger: this computer's record of every synced key of one account. Per key it
// keeps the value that wins (its write, version and origin), what the daemon was last
// seen to hold, the write that must still reach the daemon and the ones already sent,
// whether the daemon refused it, and whether the winner must still be saved to the
// shared folder. Every value travels with a version, and every computer settles which
// one wins by the one order of `Intent::beats`, so all of them arrive at the same value.
//
// Times are seconds since 2001-01-01 00:00:00 UTC; writer ids and operations are UUIDs,
// held in lowercase; the record's change tag (`system`) is opaque.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/sync/key_write.h"
#include "base/json.h"

namespace korvel::app {

// 1970-01-01 00:00:00 UTC in the ledger's time: the time of every seed.
inline constexpr double kSeedTime = -978307200.0;
// Earlier writes of a key kept to recognise their echo at the daemon.
inline constexpr std::size_t kMaxSentPerKey = 16;

struct KeyLedger {
    struct Version {
        bool seed = false;  // a value already in place when sync was first set up
        double modified = 0;
        std::string writer;
        std::int64_t sequence = 0;
        bool operator==(const Version&) const = default;
    };
    enum class Origin { local, remote };
    struct Intent {
        KeyWrite write;
        Version version;
        Origin origin = Origin::local;
        bool operator==(const Intent&) const = default;
        // Whether this intent wins over `other`: a non-seed over a seed, then the later
        // time, then a removal over a setting, then the writer whose upper-case text sorts
        // last, then the greater sequence. Never over an equal version.
        bool beats(const Intent& other) const;
    };
    // A point in the daemon's sync history.
    struct Token {
        std::string epoch;
        std::int64_t revision = 0;
        bool operator==(const Token&) const = default;
    };
    struct Confirmed {
        std::optional<KeyWrite> write;  // none: the daemon held no value
        Token token;
        bool operator==(const Confirmed&) const = default;
    };
    // One write to the daemon; without a base it waits to be based and sent.
    struct Pending {
        std::string operation;
        std::optional<Token> base;
        bool operator==(const Pending&) const = default;
    };
    // The daemon refused the write as invalid (400, 428), or cannot take it now (409).
    struct Blocked {
        enum class Kind { invalid, unavailable } kind = Kind::invalid;
        int status = 0;  // an invalid one's
        bool operator==(const Blocked&) const = default;
    };
    struct Key {
        std::optional<Intent> winner;
        std::optional<Version> applied;   // the last fetched winner the daemon was seen holding
        std::optional<double> watermark;  // the latest time among those
        std::optional<Confirmed> confirmed;
        std::optional<Pending> pending;
        std::vector<Pending> sent;  // oldest first
        std::optional<Blocked> blocked;
        bool upload = false;                // the winner must still be saved to the folder
        std::optional<std::string> system;  // the record's change tag
        std::optional<std::int64_t> generation;
        bool operator==(const Key&) const = default;
    };

    std::map<SyncTarget, Key> keys;
    std::int64_t sequence = 0;  // versions made here; only grows
    bool operator==(const KeyLedger&) const = default;

    // The key, or the empty key.
    Key key(const SyncTarget& target) const;

    // {"keys": [target, key, target, key, ...], "sequence": n}; reading throws json::Error.
    json::Value toJson() const;
    static KeyLedger fromJson(const json::Value& value);
};

json::Value versionJson(const KeyLedger::Version& version);
KeyLedger::Version versionFromJson(const json::Value& value);

// A new random UUID in lowercase text form; and a UUID text read in either case,
// answered in lowercase (none when it is not one).
std::string newUuid();
std::optional<std::string> uuidText(std::string_view text);

}  // namespace korvel::app
