/*
 * Judges pairing codes and keeps pairing links that can be used once. In `Code`, `open_window`
 * draws digits and starts the time limit, and `attempt` replaces the digits after a right code or
 * a lockout. `Pairings` holds the hash of each token, not the token, and drops expired links
 * before it adds or looks up. Both take the current time from the caller and do no locking
 * themselves.
 */
#include "zov/remote/pairing.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "base/json.h"
#include "zov/remote/secrets.h"

namespace zov::remote {

std::optional<std::string> code_from_draw(std::uint32_t draw) {
    // 429,496 whole rounds of 10,000 fit below this; the 7,296 draws above would bias.
    if (draw >= 4'294'960'000u) return std::nullopt;
    char text[8];
    // Padded to four digits: a draw of 70,042 leaves 42 and gives "0042".
    std::snprintf(text, sizeof text, "%04u", static_cast<unsigned>(draw % 10000));
    return std::string(text);
}

std::string random_code() {
    while (true) {
        std::uint32_t draw = 0;
        if (getentropy(&draw, sizeof draw) != 0) throw std::runtime_error(std::string("getentropy: ") + std::strerror(errno));
        if (auto code = code_from_draw(draw)) return *code;
    }
}

void Code::rotate() {
    // Drawn into a local first, so a draw that throws leaves `digits` as they were.
    std::string next = draw();
    while (next == digits) next = draw();
    digits = std::move(next);
}

void Code::open_window(std::uint64_t now) {
    // Comes first because it can throw; the window and the count then stay unchanged.
    rotate();
    open_until = now + kPairingWindowSeconds;
    failures = 0;
}

CodeOutcome Code::attempt(std::string_view attempt, std::uint64_t now) {
    if (!open(now)) {
        open_until.reset();
        // A lockout leaves `failures` at the limit, so later attempts still hear Locked, with
        // `caused` false, until `open_window` resets the count.
        if (failures >= kMaxWrongCodes) return {CodeOutcome::Locked, 0, false};
        return {CodeOutcome::Closed};
    }
    if (same_hash(attempt, digits)) {
        // The window stays open for another phone with the new digits, and `failures` is kept: two
        // wrong codes, a right one and three more wrong ones lock it.
        rotate();
        return {CodeOutcome::Right};
    }
    ++failures;
    // The fourth wrong code leaves 5 - 4 = 1 try; the fifth goes on to lock the window.
    if (failures < kMaxWrongCodes) return {CodeOutcome::Wrong, kMaxWrongCodes - failures};
    // Closed before the rotation, so the window stays shut even if the draw throws.
    open_until.reset();
    rotate();
    return {CodeOutcome::Locked, 0, true};
}

korvel::json::Value Code::public_record(std::uint64_t now) const {
    korvel::json::Value out = korvel::json::Value::object();
    out["code"] = digits;
    out["failures"] = failures;
    out["open_until"] = open(now) ? korvel::json::Value(*open_until) : korvel::json::Value();
    return out;
}

void Pairings::forget_expired(Clock::time_point now) {
    std::erase_if(pending_, [&](const Pending& link) { return link.expires <= now; });
}

void Pairings::add(std::string_view token, std::string phone, bool secure, Clock::time_point now) {
    // Expired links go first, so that they don't count towards the limits and push out a live one.
    forget_expired(now);
    auto own = [&](const Pending& link) { return link.phone == phone; };
    // Links are appended in order of age, so the first match is this phone's oldest. A third link
    // for a phone replaces its first.
    if (static_cast<std::size_t>(std::count_if(pending_.begin(), pending_.end(), own)) >= kLinksPerPhone)
        pending_.erase(std::find_if(pending_.begin(), pending_.end(), own));
    if (pending_.size() >= kLinksInAll) pending_.erase(pending_.begin());
    pending_.push_back(Pending{secret_sha256(token, secure), std::move(phone), now + kLinkLife});
}

std::optional<std::size_t> Pairings::position(std::string_view token, bool secure, Clock::time_point now) {
    forget_expired(now);
    std::string hash = secret_sha256(token, secure);
    for (std::size_t i = 0; i < pending_.size(); ++i)
        if (same_hash(pending_[i].sha256, hash)) return i;
    return std::nullopt;
}

std::optional<std::string> Pairings::find(std::string_view token, bool secure, Clock::time_point now) {
    auto at = position(token, secure, now);
    if (!at) return std::nullopt;
    return pending_[*at].phone;
}

std::optional<std::string> Pairings::take(std::string_view token, bool secure, Clock::time_point now) {
    auto at = position(token, secure, now);
    if (!at) return std::nullopt;
    // Moved out before the erase, which destroys or overwrites the element.
    std::string phone = std::move(pending_[*at].phone);
    pending_.erase(pending_.begin() + static_cast<std::ptrdiff_t>(*at));
    return phone;
}

std::string device_name(std::string_view user_agent) {
    auto has = [&](std::string_view part) { return user_agent.find(part) != std::string_view::npos; };
    if (has("iPhone")) return "iPhone";
    if (has("iPad")) return "iPad";
    if (has("Android")) return has("Mobile") ? "Android phone" : "Android tablet";
    return "Phone";
}

std::string unique_name(std::string_view base, const std::vector<Phone>& phones, Role role) {
    // Only names within the same role clash. With "iPhone" and "iPhone 3" taken, the result is
    // "iPhone 2": gaps are filled.
    auto taken = [&](const std::string& name) {
        return std::any_of(phones.begin(), phones.end(),
                           [&](const Phone& phone) { return phone.role == role && phone.name == name; });
    };
    std::string name(base);
    for (unsigned n = 2; taken(name); ++n) name = std::string(base) + " " + std::to_string(n);
    return name;
}

std::string wrong_code_sentence(std::uint32_t tries_left) {
    return "That code isn't right: " + std::to_string(tries_left) + (tries_left == 1 ? " try" : " tries") + " left.";
}

}  // namespace zov::remote
