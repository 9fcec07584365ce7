// The LAN address and host name, from a network made up by the test.

#include <gtest/gtest.h>

#include "zov/remote/network.h"

namespace {
namespace network_test {
using namespace zov::remote;

constexpr std::uint32_t ip(unsigned a, unsigned b, unsigned c, unsigned d) { return a << 24 | b << 16 | c << 8 | d; }

struct FakeNetwork : Network {
    std::vector<InterfaceAddress> list;
    std::optional<std::string> primary;
    std::optional<std::string> name;
    std::vector<InterfaceAddress> addresses() const override { return list; }
    std::optional<std::string> primary_address() const override { return primary; }
    std::optional<std::string> local_host_name() const override { return name; }
};

TEST(RemoteNetwork, PrivateInterfacesOncePerName) {
    FakeNetwork net;
    net.list = {
        {"lo", ip(127, 0, 0, 1), true, true},          {"en0", ip(192, 168, 1, 20), true, false},
        {"en0", ip(10, 0, 0, 2), true, false},          {"en1", ip(172, 16, 0, 1), true, false},
        {"en2", ip(172, 32, 0, 1), true, false},        {"en3", ip(169, 254, 1, 1), true, false},
        {"en4", ip(100, 64, 0, 1), true, false},        {"en5", ip(10, 1, 1, 1), false, false},
        {"en6", ip(8, 8, 8, 8), true, false},
    };
    EXPECT_EQ(interfaces(net), (std::vector<LanInterface>{{"en0", "192.168.1.20"}, {"en1", "172.16.0.1"}}));
}

TEST(RemoteNetwork, LanAddressChoice) {
    FakeNetwork net;
    net.list = {{"utun3", ip(10, 8, 0, 2), true, false}};
    EXPECT_EQ(lan_address_of(net, std::nullopt), std::nullopt);  // tunnels only: no automatic choice
    EXPECT_EQ(lan_address_of(net, std::string("utun3")), "10.8.0.2");
    net.list.push_back({"en0", ip(192, 168, 1, 20), true, false});
    net.list.push_back({"en1", ip(10, 0, 0, 7), true, false});
    EXPECT_EQ(lan_address_of(net, std::nullopt), "192.168.1.20");
    // A primary address that belongs to a listed interface other than a tunnel beats list order:
    // en1 is chosen though en0 comes first.
    net.primary = "10.0.0.7";
    EXPECT_EQ(lan_address_of(net, std::nullopt), "10.0.0.7");
    net.primary = "10.8.0.2";  // the route goes through the tunnel: the first other one
    EXPECT_EQ(lan_address_of(net, std::nullopt), "192.168.1.20");
    // A name that matches no interface yields nothing, with no fall back to the automatic choice,
    // which would have given en0.
    EXPECT_EQ(lan_address_of(net, std::string("wlan9")), std::nullopt);
}

TEST(RemoteNetwork, HostName) {
    FakeNetwork net;
    EXPECT_EQ(host_name(net), "localhost");
    net.primary = "192.168.1.20";
    EXPECT_EQ(host_name(net), "192.168.1.20");
    net.name = "studio";
    EXPECT_EQ(host_name(net), "studio.local");
}

TEST(RemoteNetwork, EnrolledHostNames) {
    const std::string zone = std::string(".") + std::string(zov::remote_tls::kRemoteZone);
    EXPECT_TRUE(is_hostname(std::string(26, 'a') + zone));
    // The label is 26 characters of lowercase base32, a to z and 2 to 7. This one has 24 letters
    // and the two end digits of the range.
    EXPECT_TRUE(is_hostname("abcdefghijklmnopqrstuvwx27" + zone));
    EXPECT_FALSE(is_hostname("Abcdefghijklmnopqrstuvwx27" + zone));
    // The digits just outside the range, in labels of the right length, so that only the digit can
    // cause the refusal.
    for (char digit : {'0', '1', '8', '9'}) EXPECT_FALSE(is_hostname(std::string(25, 'a') + digit + zone));
    EXPECT_FALSE(is_hostname(std::string(25, 'a') + zone));
    EXPECT_FALSE(is_hostname(std::string(27, 'a') + zone));
    EXPECT_FALSE(is_hostname(std::string(26, 'a') + ".example.com"));
}

}  // namespace network_test
}  // namespace
