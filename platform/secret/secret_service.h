#pragma once
// Secrets kept by the desktop's Secret Service (gnome-keyring, KWallet and the like),
// reached through libsecret on the session bus. Each item is addressed by two
// attributes, "service" and "account", under the schema "com.korvel.Secret", and holds
// opaque bytes. Nothing here ever falls back to a file: without a Secret Service every
// call answers `unavailable` and nothing is kept.
//
// Any thread may call these; each call blocks until the service answers (it may show
// the desktop's own unlock prompt), at most `kLongestCall` with the wait for a call
// before it: then it fails (`failed`, never `unavailable`: a service that hangs may
// still hold the item).

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvel::platform::secret {

enum class Status {
    ok,
    notFound,     // no such item
    unavailable,  // no session bus, or no Secret Service on it (neither running nor started on demand)
    failed,       // the service is there but refused, answered wrong, or didn't answer in time
};

struct Outcome {
    Status status = Status::ok;
    std::string why;  // the service's own words when not ok
};

inline constexpr std::chrono::seconds kLongestCall{20};
// Another bound than `kLongestCall` for the calls after it (tests: a hung service).
void setLongestCall(std::chrono::milliseconds bound);

// Replaces the item of that service and account with `data`, in the default collection.
Outcome store(const std::string& service, const std::string& account, const std::string& label, std::string_view data);
// The item's bytes; `notFound` when there is none.
Outcome lookup(const std::string& service, const std::string& account, std::string& data);
// Removes the item, or every item of the service when no account is given. Removing
// nothing is `notFound`.
Outcome clear(const std::string& service, const std::optional<std::string>& account);
// The accounts of every item of the service (unordered).
Outcome accounts(const std::string& service, std::vector<std::string>& found);

}  // namespace korvel::platform::secret
