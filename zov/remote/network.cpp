/*
 * Answers questions about the machine's IPv4 network in two layers: `SystemNetwork` asks the
 * system, and the free functions choose among the answers through `Network`. `interfaces` reduces
 * the raw list to one private address per name, and `lan_address_of` picks only from that reduced
 * list. Addresses stay numbers in host byte order until `dotted` makes them text. A system call
 * that fails gives an empty list or no value.
 */
#include "zov/remote/network.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>

namespace zov::remote {
namespace {

std::string dotted(std::uint32_t address) {
    return std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 0xff) + "." +
           std::to_string((address >> 8) & 0xff) + "." + std::to_string(address & 0xff);
}

bool is_private(std::uint32_t address) {
    std::uint32_t a = address >> 24;
    std::uint32_t b = (address >> 16) & 0xff;
    return a == 10 || (a == 172 && b >= 16 && b <= 31) || (a == 192 && b == 168);
}

// Compares prefixes because such names end in a number: "utun4" matches "utun".
bool is_tunnel(std::string_view name) {
    for (std::string_view prefix : {"utun", "ipsec", "ppp"})
        if (name.substr(0, prefix.size()) == prefix) return true;
    return false;
}

class SystemNetwork final : public Network {
public:
    std::vector<InterfaceAddress> addresses() const override {
        std::vector<InterfaceAddress> out;
        ifaddrs* list = nullptr;
        if (getifaddrs(&list) != 0) return out;
        for (ifaddrs* entry = list; entry; entry = entry->ifa_next) {
            // An entry can come without an address, so the null test must precede the look at its
            // family.
            if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET) continue;
            const auto* in = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
            // `dotted` and `is_private` take the first octet from the top byte, which needs host
            // byte order.
            out.push_back(InterfaceAddress{entry->ifa_name, ntohl(in->sin_addr.s_addr),
                                           (entry->ifa_flags & IFF_UP) && (entry->ifa_flags & IFF_RUNNING),
                                           (entry->ifa_flags & IFF_LOOPBACK) != 0});
        }
        freeifaddrs(list);
        return out;
    }

    std::optional<std::string> primary_address() const override {
        int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return std::nullopt;
        sockaddr_in any{};
        any.sin_family = AF_INET;
        sockaddr_in probe{};
        probe.sin_family = AF_INET;
        probe.sin_port = htons(9);
        inet_pton(AF_INET, "192.0.2.1", &probe.sin_addr);
        sockaddr_in local{};
        socklen_t length = sizeof local;
        // Connecting a UDP socket sends no packet; it makes the system choose a route and with it
        // a source address, which getsockname then reads.
        bool ok = bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof any) == 0 &&
                  connect(fd, reinterpret_cast<sockaddr*>(&probe), sizeof probe) == 0 &&
                  getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) == 0;
        close(fd);
        if (!ok || local.sin_addr.s_addr == 0) return std::nullopt;
        return dotted(ntohl(local.sin_addr.s_addr));
    }

    std::optional<std::string> local_host_name() const override {
        std::array<char, 256> name{};
        if (gethostname(name.data(), name.size()) != 0) return std::nullopt;
        // The array starts zeroed, so a last byte that is not zero means the name filled it,
        // perhaps cut short and without a terminator.
        if (name.back() != '\0' || name[0] == '\0') return std::nullopt;
        std::string text(name.data());
        // A fully qualified name keeps its first label, as the local name would.
        if (auto dot = text.find('.'); dot != std::string::npos) text.resize(dot);
        // A name that begins with a dot has an empty first label.
        if (text.empty()) return std::nullopt;
        return text;
    }
};

}  // namespace

const Network& system_network() {
    static const SystemNetwork network;
    return network;
}

std::vector<LanInterface> interfaces(const Network& network) {
    std::vector<LanInterface> out;
    for (const InterfaceAddress& entry : network.addresses()) {
        if (!entry.up_and_running || entry.loopback || !is_private(entry.address)) continue;
        bool known = std::any_of(out.begin(), out.end(), [&](const LanInterface& lan) { return lan.name == entry.name; });
        if (!known) out.push_back(LanInterface{entry.name, dotted(entry.address)});
    }
    return out;
}

std::optional<std::string> lan_address(const Network& network) { return network.primary_address(); }

std::optional<std::string> lan_address_of(const Network& network, const std::optional<std::string>& interface) {
    auto lans = interfaces(network);
    if (interface) {
        // A tunnel can be chosen by name, since tunnels are dropped only below. A name not in the
        // list gives none rather than another interface's address.
        for (const LanInterface& lan : lans)
            if (lan.name == *interface) return lan.address;
        return std::nullopt;
    }
    std::erase_if(lans, [](const LanInterface& lan) { return is_tunnel(lan.name); });
    if (lans.empty()) return std::nullopt;
    // The primary address counts only if it is still in the list. When traffic leaves through a
    // VPN on utun4, its address is not there and the first remaining interface is used.
    if (auto primary = lan_address(network))
        for (const LanInterface& lan : lans)
            if (lan.address == *primary) return lan.address;
    return lans.front().address;
}

std::string host_name(const Network& network) {
    if (auto name = network.local_host_name(); name && !name->empty() && name->size() < 256) return *name + ".local";
    if (auto primary = lan_address(network)) return *primary;
    return "localhost";
}

bool is_hostname(std::string_view text, std::string_view zone) {
    constexpr std::size_t label = 26;
    // Fixing the length first keeps every index below within the text.
    if (text.size() != label + 1 + zone.size()) return false;
    for (std::size_t i = 0; i < label; ++i) {
        char c = text[i];
        if (!((c >= 'a' && c <= 'z') || (c >= '2' && c <= '7'))) return false;
    }
    return text[label] == '.' && text.substr(label + 1) == zone;
}

}  // namespace zov::remote
