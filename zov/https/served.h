#pragma once
// The engine's clock and random source, and `Served`: the one certificate the phone
// remote's HTTPS listener presents, shared by the certificate engine (which installs
// each verified certificate) and the listener (which asks at every handshake).
//
// For the listener: keep a `std::shared_ptr<Served>`; in the TLS server's client-hello
// or certificate callback call `resolve(server_name)` and, when it gives a key,
// `key->use(ssl)`; otherwise fail the handshake. Never keep a copy of the key: a
// renewed certificate then takes effect at the next handshake.

#include <cstdint>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "zov/https/verify.h"

namespace zov::remote_tls {

class Clock {
public:
    virtual ~Clock() = default;
    // Wall-clock seconds since 1970 (0 before it).
    virtual std::uint64_t now() = 0;
    // Seconds of a monotonic clock that stands still while the machine sleeps; 0 at
    // the process's first reading.
    virtual std::uint64_t mono() = 0;
};

class SystemClock : public Clock {
public:
    std::uint64_t now() override;
    std::uint64_t mono() override;
};

// A uniform value in [0, 1) from 32 bits of the system's random source; 0.5 when the
// system refuses to give any.
double unit();

class Served {
public:
    Served(std::string hostname, std::shared_ptr<Clock> clock);

    // The key for a handshake naming `server_name` (ASCII case ignored, no wildcard,
    // no trailing dot) while now lies in the installed certificate's window; else none.
    // Called on the listener's thread; does not allocate.
    std::shared_ptr<const CertifiedKey> resolve(std::string_view server_name) const;
    // The leaf's DER while a certificate is served now.
    std::optional<std::string> leaf() const;
    // The installed certificate's not-after, served now or not; none before the first swap.
    std::optional<std::uint64_t> expiry() const;
    // Installs a verified certificate (engine thread).
    void swap(const Verified& verified);

    const std::string& hostname() const { return hostname_; }

private:
    std::string hostname_;  // lower case
    std::shared_ptr<Clock> clock_;
    mutable std::shared_mutex mutex_;
    std::shared_ptr<const CertifiedKey> key_;  // guarded by `mutex_`, with the window
    std::uint64_t not_before_ = 0;
    std::uint64_t not_after_ = 0;
};

}  // namespace zov::remote_tls
