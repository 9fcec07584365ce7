#pragma once
// A phone listener: the HTTPS listener on the remote's port, the plain one when no
// certificate engine runs, or the unencrypted fallback on the LAN address. One thread
// "remote" runs a single-threaded asynchronous loop that accepts, admits and serves
// HTTP/1.1 on every connection; each admitted request is handed to the remote router on
// a "remote-request" thread, one of a few kept for the next request rather than one
// started for each, and its reply crosses back to the loop.
//
// Memory and time are bounded by `Limits`: connections, heads, bodies (per request and
// for the whole listener), requests in flight, event streams (in all and per phone) and
// the backlog of each stream. Nothing here writes to the log.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include <openssl/ssl.h>

#include "zov/remote/access.h"
#include "zov/http/request.h"

namespace zov::remote_http {

using namespace std::chrono_literals;

struct Limits {
    std::uint64_t max_connections = 128;
    std::uint64_t request_slots = 16;
    std::uint64_t reserved_slots = 2;  // a member's stop commands
    std::uint64_t stream_slots = 32;
    std::uint64_t max_head_bytes = 16384;
    std::uint64_t max_headers = 64;
    std::uint64_t max_large_body = 1048576;
    std::uint64_t max_body = 16384;
    std::uint64_t body_budget = 8388608;
    std::uint64_t stream_backlog = 262144;
    std::chrono::nanoseconds first_byte_timeout = 5s;
    std::chrono::nanoseconds handshake_timeout = 10s;
    std::chrono::nanoseconds head_timeout = 10s;
    std::chrono::nanoseconds body_timeout = 10s;
    std::chrono::nanoseconds idle_timeout = 30s;
    std::chrono::nanoseconds stream_send_timeout = 10s;
    // Event streams one phone (one cookie) may hold at once, so that a single guest
    // cannot take every slot.
    std::uint64_t streams_per_phone = 4;
    // Of `stream_slots`, a quarter only member phones may take, so that guests (however
    // many an invite lets in) never keep a member from its live updates.
    std::uint64_t member_streams() const { return stream_slots / 4; }
};

// What the HTTPS listener serves: asked at every handshake, so a renewed certificate
// takes effect at the next one. Any thread.
class Served {
public:
    virtual ~Served() = default;
    // The host name the certificate is for (lowercase).
    virtual std::string hostname() const = 0;
    // Installs the certificate and key on the connection when the client named this
    // host (ASCII case ignored) and a certificate is valid now; false otherwise.
    virtual bool use(SSL* ssl, std::string_view server_name) const = 0;
};

// A certificate in PEM (the leaf first, then its issuers) and its key, served from
// `not_before` to `not_after` (seconds since 1970).
struct Certificate {
    std::string chain_pem;
    std::string key_pem;
    std::int64_t not_before = 0;
    std::int64_t not_after = 0;
};
// Serves one PEM certificate, or none; `set` replaces it. Any thread.
class PemServed final : public Served {
public:
    explicit PemServed(std::string hostname);
    ~PemServed() override;
    // False when the PEM does not read.
    bool set(const Certificate& certificate);
    std::string hostname() const override { return hostname_; }
    bool use(SSL* ssl, std::string_view server_name) const override;

    struct Loaded;

private:
    const std::string hostname_;
    std::shared_ptr<const Loaded> loaded_;  // atomic access
};

// The gate's verdict on a request, made before its body is read.
struct Answered {};
struct Admitted {
    request::Request request;
    remote::AccessClass access;
};
using Gated = std::variant<Answered, Admitted>;
using Gate = std::function<Gated(request::Request)>;
using Handler = std::function<void(request::Request)>;
// The Host values (host and port) a plain listener answers to; asked per request.
using AllowedHosts = std::function<std::vector<std::string>(std::uint16_t bound_port)>;

struct Shared;

class Listener {
public:
    // Binds `address`:`port` (retrying for about a second), then serves on the thread
    // "remote". With `served` it speaks HTTPS and every request's Host must be the
    // certificate's name with the bound port; with `fallback` every Host must be the
    // address with the bound port; a plain listener given `allowed_hosts` answers only
    // to those. A failure is "can't listen on HOST:PORT: error" or "TLS: ...".
    static std::variant<std::unique_ptr<Listener>, std::string> start_inner(
        std::string address, std::uint16_t port, Limits limits, std::shared_ptr<const Served> served, bool fallback,
        Gate gate, Handler handler, AllowedHosts allowed_hosts = {});
    // Stops accepting, closes every connection and waits for the thread (not when called
    // on it).
    static void stop(std::unique_ptr<Listener> listener);
    ~Listener();

    const std::string& address() const { return address_; }
    std::uint16_t port() const { return port_; }
    std::uint16_t bound_port() const { return bound_port_; }
    bool secure() const;
    // The certificate the HTTPS listener serves; none on the others.
    std::shared_ptr<const Served> served() const;

    Listener(std::string address, std::uint16_t port, std::uint16_t bound_port, std::shared_ptr<Shared> shared,
             std::thread thread);

private:
    void halt();
    std::string address_;
    std::uint16_t port_;
    std::uint16_t bound_port_;
    std::shared_ptr<Shared> shared_;
    std::thread thread_;
};

// The Host rule: none when the request passes, else the sentence that refuses it.
// `expected` is the HTTPS or fallback authority; `allowed`, when given, the plain
// listener's own names.
struct Head {
    std::string target;
    std::vector<request::Header> headers;
};
std::optional<std::string> authority(const std::optional<std::string>& expected,
                                     const std::optional<std::vector<std::string>>& allowed, const Head& head);

// Cuts event text into pieces that each end after a blank line (the rest, when not
// empty, is a last piece); a piece longer than `limit` becomes a "refetch" notice that
// names its event, or nothing when it names none.
std::vector<std::string> stream_pieces(std::string_view text, std::size_t limit);

}  // namespace zov::remote_http
