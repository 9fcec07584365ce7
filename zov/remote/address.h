#pragma once
// The LAN address follower: while the remote runs under an enrolled host name, it keeps
// the account service's record of that name pointing at this computer's private LAN address.
// Its thread "remote-address" reads the address every 5 s, waits until it has stayed
// the same for 10 s, publishes it, checks until the service shows it published, backs
// off after failures (300 s doubling, at most 6 h) and publishes at most 10 times an hour.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "zov/https/broker.h"
#include "zov/https/served.h"

namespace zov::remote {

// What the status shows of the follower.
struct AddressNews {
    std::optional<std::string> settled_address;
    bool is_updating = false;
    std::optional<std::string> last_error;
    std::optional<std::uint64_t> next_try_at;
};
// (the settled address changed, anything the status shows changed).
std::pair<bool, bool> news(const AddressNews& before, const AddressNews& after);

struct Following {
    std::optional<std::uint64_t> hold_until;
    std::optional<std::uint64_t> recheck_at;
    std::deque<std::uint64_t> updates;  // publication times, oldest first
    std::optional<std::string> seen;
    std::uint64_t seen_at = 0;
    std::optional<std::string> settled;
    std::optional<std::string> last_error;
    std::optional<remote_tls::Device> device;  // none: not fetched yet
    std::uint32_t failed_calls = 0;

    AddressNews news() const;
};

using AddressFinder = std::function<std::optional<std::string>(const std::optional<std::string>& interface)>;

class Address : public std::enable_shared_from_this<Address> {
public:
    Address(std::shared_ptr<remote_tls::Broker> broker, AddressFinder find, std::shared_ptr<remote_tls::Clock> clock,
            std::optional<std::string> interface);

    // One pass. Any thread, one pass at a time.
    std::pair<bool, bool> look();
    void choose(std::optional<std::string> interface);
    // Ends the thread after its current pass; waits for nothing.
    void stop();
    // Starts "remote-address": `settled_changed` when the settled address changed,
    // else `shown_changed` when the status would show something new.
    void spawn(std::function<void()> settled_changed, std::function<void()> shown_changed);

    // None unless the address is being brought up to date: then the next attempt and
    // the last error.
    struct Updating {
        std::optional<std::uint64_t> next_try_at;
        std::optional<std::string> last_error;
    };
    std::optional<Updating> updating() const;
    Following following() const;

    // Whether a publication must wait (10 in the last 3600 s); sets the hold and the error.
    static bool capped(Following& following, std::uint64_t now);

private:
    std::shared_ptr<remote_tls::Broker> broker_;
    AddressFinder find_;
    std::shared_ptr<remote_tls::Clock> clock_;
    mutable std::mutex interface_lock_;
    std::optional<std::string> chosen_interface_;  // none: automatic; guarded by interface_lock_
    mutable std::mutex following_lock_;
    Following following_;  // guarded by following_lock_
    std::mutex stop_lock_;
    std::condition_variable stopped_;
    bool stop_ = false;  // guarded by stop_lock_
};

}  // namespace zov::remote
