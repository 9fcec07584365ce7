#pragma once
// Pairing a phone as a member: the four-digit code with its window and its count of
// wrong attempts, the pending pairing links, and the names new phones get. Held in
// memory only: a restart closes the window, draws a new code and forgets every link.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_fwd.h"
#include "zov/remote/settings.h"

namespace zov::remote {

inline constexpr std::uint64_t kPairingWindowSeconds = 600;
inline constexpr std::uint32_t kMaxWrongCodes = 5;
inline constexpr std::chrono::seconds kLinkLife{600};
inline constexpr std::size_t kLinksPerPhone = 2;
inline constexpr std::size_t kLinksInAll = 8;

// Four digits from 32 random bits, refusing draws at or above 4,294,960,000 so that
// each code is equally likely; none for a refused draw.
std::optional<std::string> code_from_draw(std::uint32_t draw);
// Draws from the system's entropy source until a draw is taken; throws
// std::runtime_error "getentropy: ..." when the source fails.
std::string random_code();

// How one attempt was judged.
struct CodeOutcome {
    enum Kind { Right, Closed, Wrong, Locked } kind;
    std::uint32_t tries_left = 0;  // Wrong
    bool caused = false;           // Locked: this very attempt locked the window
};

// The pairing window; guarded by the code lock of its owner.
struct Code {
    std::string digits;
    std::optional<std::uint64_t> open_until;
    std::uint32_t failures = 0;
    // Where new digits come from; the system's entropy source unless a test says.
    std::function<std::string()> draw = random_code;

    bool open(std::uint64_t now) const { return open_until && now < *open_until; }
    // Draws until the digits change. Throws what the draw throws, leaving the code.
    void rotate();
    // Opens (or reopens) the window: new digits, 600 s, no failures.
    void open_window(std::uint64_t now);
    // Judges an attempt (four digits already checked by the caller). Throws what a
    // rotation throws.
    CodeOutcome attempt(std::string_view attempt, std::uint64_t now);
    // {"code", "failures", "open_until" (null unless open at now)}.
    korvel::json::Value public_record(std::uint64_t now) const;
};

// The pending pairing links, oldest first; guarded by the pairings lock of its owner.
class Pairings {
public:
    using Clock = std::chrono::steady_clock;
    void add(std::string_view token, std::string phone, bool secure, Clock::time_point now);
    // The phone the token's live link pairs as; the link stays.
    std::optional<std::string> find(std::string_view token, bool secure, Clock::time_point now);
    // Like find, and uses the link up.
    std::optional<std::string> take(std::string_view token, bool secure, Clock::time_point now);
    std::size_t size() const { return pending_.size(); }

private:
    struct Pending {
        std::string sha256;
        std::string phone;
        Clock::time_point expires;
    };
    void forget_expired(Clock::time_point now);
    std::optional<std::size_t> position(std::string_view token, bool secure, Clock::time_point now);
    std::vector<Pending> pending_;
};

// "iPhone", "iPad", "Android phone", "Android tablet" or "Phone" for a User-Agent.
std::string device_name(std::string_view user_agent);
// The base name, or the base name and " 2", " 3", ... : the first that no phone of
// that role bears exactly.
std::string unique_name(std::string_view base, const std::vector<Phone>& phones, Role role);

// "That code isn't right: 1 try left." and the like.
std::string wrong_code_sentence(std::uint32_t tries_left);

}  // namespace zov::remote
