/*
 * Follows this computer's LAN address in passes, one every 5 s on a thread of its own. A pass
 * reads the address, waits for it to settle, then fetches or publishes the broker's record if that
 * is due, and tells from a snapshot before and after whether the status changed. The state is in
 * one Following under following_lock_, which is let go during a broker call so that status readers
 * don't wait for the network. The chosen interface and the stop flag have locks of their own.
 */
#include "zov/remote/address.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "zov/support/threads.h"

namespace zov::remote {

namespace {
constexpr std::uint64_t kSettleSeconds = 10;
constexpr std::uint64_t kRecheckSeconds = 30;
constexpr std::uint64_t kHourSeconds = 3600;
constexpr std::size_t kPerHour = 10;
// Failures in a row wait 300, 600, 1200 s and so on; the seventh waits 19200 s and from the eighth
// on the limit of 21600 s holds.
constexpr std::uint64_t kFirstBackOff = 300;
constexpr std::uint64_t kLongestBackOff = 21600;
}  // namespace

AddressNews Following::news() const {
    AddressNews out;
    out.settled_address = settled;
    out.last_error = last_error;
    // A hold stops every call, so its end is the next attempt even when a recheck is due earlier.
    out.next_try_at = hold_until ? hold_until : recheck_at;
    if (last_error) out.is_updating = true;
    else if (!device) out.is_updating = false;
    else if (!settled) out.is_updating = !device->published;
    else out.is_updating = !(device->address == settled && device->published);
    return out;
}

// The second value is true whenever the first is, so a caller that acts on the first may skip the
// second.
std::pair<bool, bool> news(const AddressNews& before, const AddressNews& after) {
    const bool settled = before.settled_address != after.settled_address;
    return {settled, settled || before.is_updating != after.is_updating || before.last_error != after.last_error ||
                         before.next_try_at != after.next_try_at};
}

Address::Address(std::shared_ptr<remote_tls::Broker> broker, AddressFinder find, std::shared_ptr<remote_tls::Clock> clock,
                 std::optional<std::string> interface)
    : broker_(std::move(broker)), find_(std::move(find)), clock_(std::move(clock)), chosen_interface_(std::move(interface)) {}

bool Address::capped(Following& following, std::uint64_t now) {
    while (!following.updates.empty() && following.updates.front() + kHourSeconds <= now) following.updates.pop_front();
    if (following.updates.size() < kPerHour) return false;
    // The next publication is possible when the oldest of the ten is an hour old: with the first
    // at 1000 and the tenth at 1900, the hold ends at 4600.
    following.hold_until = following.updates.front() + kHourSeconds;
    following.last_error = "The LAN address changed many times this hour: updating it later";
    return true;
}

// Passes must not overlap: the lock is open during a broker call, and the pass relies on finding
// its fields as it left them.
std::pair<bool, bool> Address::look() {
    const std::uint64_t now = clock_->now();
    std::optional<std::string> interface;
    {
        std::lock_guard guard(interface_lock_);
        interface = chosen_interface_;
    }
    const std::optional<std::string> current = find_(interface);

    std::unique_lock guard(following_lock_);
    const AddressNews before = following_.news();
    Following& f = following_;
    if (!current) {
        // An address that comes back after this has to last the full 10 s again, even if it is the
        // same one.
        f.seen.reset();
        f.settled.reset();
    } else if (!f.seen) {
        f.seen = current;
        f.seen_at = now;
    } else if (*f.seen == *current) {
        // Should the clock step back, the time passed counts as 0; the unsigned difference would
        // otherwise be huge and settle the address at once.
        if ((now > f.seen_at ? now - f.seen_at : 0) >= kSettleSeconds) f.settled = current;
    } else {
        // The former settled address stays in force until the new one has lasted: seen first at
        // 100, it takes over at 110.
        f.seen = current;
        f.seen_at = now;
    }

    auto finish = [&] { return news(before, following_.news()); };
    if (!f.settled || (f.hold_until && now < *f.hold_until)) return finish();

    enum class Call { None, Fetch, Publish } call = Call::None;
    if (!f.device) {
        call = Call::Fetch;
    } else if (f.device->address == f.settled) {
        // A record that already has this address is fetched again only while it is unpublished or
        // an error stands, and not before its recheck time.
        if (!(f.device->published && !f.last_error) && (!f.recheck_at || *f.recheck_at <= now)) call = Call::Fetch;
    } else if (!capped(f, now)) {
        call = Call::Publish;
    }
    if (call == Call::None) return finish();

    const std::string settled = *f.settled;
    bool published_this_pass = false;
    bool fetched_before = f.device.has_value();
    remote_tls::Result<remote_tls::Device> result = remote_tls::Fault{""};
    auto make_call = [&](Call which) {
        if (which == Call::Publish) {
            published_this_pass = true;
            // Noted before the call, so a publication that fails counts towards the ten an hour as
            // well.
            f.updates.push_back(now);
        }
        guard.unlock();
        result = broker_->address(which == Call::Publish ? std::optional<std::string>(settled) : std::nullopt);
        guard.lock();
    };
    make_call(call);
    if (call == Call::Fetch && !remote_tls::failed(result)) {
        const remote_tls::Device& device = std::get<remote_tls::Device>(result);
        if (device.address != settled) {
            // Copied before make_call assigns to result, which `device` refers into. Should the
            // publication fail, the record is known and the next attempt publishes without
            // fetching.
            f.device = device;
            if (capped(f, now)) return finish();
            make_call(Call::Publish);
        }
    }
    if (!remote_tls::failed(result)) {
        f.device = std::get<remote_tls::Device>(result);
        f.recheck_at = f.device->published ? std::nullopt : std::optional<std::uint64_t>(now + kRecheckSeconds);
        f.failed_calls = 0;
        f.hold_until.reset();
        f.last_error.reset();
    } else {
        const std::string& text = remote_tls::sentence(result);
        std::fprintf(stderr, "zov: remote: updating the LAN address: %s\n", text.c_str());
        ++f.failed_calls;
        const std::uint32_t n = f.failed_calls - 1;
        // The limit of 16 keeps the shift within the 64 bits however long the failures go on.
        const std::uint64_t back_off = std::min<std::uint64_t>(kFirstBackOff << std::min<std::uint32_t>(n, 16), kLongestBackOff);
        f.hold_until = now + back_off;
        // A first fetch that fails sets the hold but shows no error, since no record is known yet
        // that could be out of date.
        if (published_this_pass || fetched_before) f.last_error = "Can't update the LAN address: " + text;
    }
    return finish();
}

void Address::choose(std::optional<std::string> interface) {
    std::lock_guard guard(interface_lock_);
    chosen_interface_ = std::move(interface);
}

void Address::stop() {
    {
        std::lock_guard guard(stop_lock_);
        // Set under the lock, so the thread can't test the flag, miss the notification and sleep
        // on.
        stop_ = true;
    }
    stopped_.notify_all();
}

std::optional<Address::Updating> Address::updating() const {
    std::lock_guard guard(following_lock_);
    AddressNews now = following_.news();
    if (!now.is_updating) return std::nullopt;
    return Updating{now.next_try_at, now.last_error};
}

Following Address::following() const {
    std::lock_guard guard(following_lock_);
    return following_;
}

void Address::spawn(std::function<void()> settled_changed, std::function<void()> shown_changed) {
    try {
        // The thread holds a reference of its own, so the object lives until the loop ends; it has
        // to be owned by a shared_ptr already. Both callbacks run on this thread with no lock
        // held.
        threads::spawn_plain("remote-address", [self = shared_from_this(), settled_changed, shown_changed] {
            while (true) {
                auto [settled, shown] = self->look();
                if (settled) settled_changed();
                else if (shown) shown_changed();
                std::unique_lock guard(self->stop_lock_);
                // True as soon as stop_ is set, even if that happened during the pass; false after
                // 5 s, which starts the next pass.
                if (self->stopped_.wait_for(guard, std::chrono::seconds(5), [&] { return self->stop_; })) return;
            }
        });
    } catch (const std::exception& e) {
        std::fprintf(stderr, "zov: remote: can't follow the LAN address: %s\n", e.what());
    }
}

}  // namespace zov::remote
