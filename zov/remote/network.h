#pragma once
// The computer's network as the phone remote sees it: its private IPv4 addresses by
// interface, the LAN address to serve on, its plain host name for links, and the check
// of an enrolled HTTPS host name. The system is reached through `Network`, so that the
// choices can be tested without this machine's own network.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zov/https/dns.h"

namespace zov::remote {

// One IPv4 address of one interface, as the system lists them.
struct InterfaceAddress {
    std::string name;
    std::uint32_t address = 0;  // host byte order
    bool up_and_running = false;
    bool loopback = false;
};

// (name, dotted address).
struct LanInterface {
    std::string name;
    std::string address;
    bool operator==(const LanInterface&) const = default;
};

class Network {
public:
    virtual ~Network() = default;
    // Every IPv4 address of every interface, in the system's order; empty on failure.
    virtual std::vector<InterfaceAddress> addresses() const = 0;
    // The address the system would send from towards the internet; none when unknown.
    virtual std::optional<std::string> primary_address() const = 0;
    // The machine's local host name, without ".local"; none when unavailable.
    virtual std::optional<std::string> local_host_name() const = 0;
};

// getifaddrs, a UDP route probe towards 192.0.2.1:9 and gethostname.
const Network& system_network();

// The interfaces with a private address (10/8, 172.16/12, 192.168/16), up, running and
// not loopback; each name once, with its first such address.
std::vector<LanInterface> interfaces(const Network& network);
// The primary LAN address: the one the system would send from towards the internet.
std::optional<std::string> lan_address(const Network& network);
// The address of the named interface; without a name, the primary address when it is
// a private one of a non-tunnel interface, else the first such interface's.
std::optional<std::string> lan_address_of(const Network& network, const std::optional<std::string>& interface);
// The local host name and ".local", else the primary address, else "localhost".
std::string host_name(const Network& network);

// 26 characters of lowercase base32 (a-z, 2-7), a dot and the account service's zone
// for remotes, byte for byte.
bool is_hostname(std::string_view text, std::string_view zone = remote_tls::kRemoteZone);

}  // namespace zov::remote
