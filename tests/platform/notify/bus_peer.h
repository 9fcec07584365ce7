#pragma once
// A connection of a test's own on a private bus, owning `name` when given, and the wait
// the bus cases share.
#include <systemd/sd-bus.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

namespace korvel::platform::notify {

// Waits up to 30 s for `ready`, looking every 20 ms.
inline bool eventually(const std::function<bool()>& ready) {
    for (auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30); !ready();) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

struct Peer {
    sd_bus* bus = nullptr;
    Peer(const std::string& address, const char* name) {
        int r = sd_bus_new(&bus);
        if (r >= 0) r = sd_bus_set_address(bus, address.c_str());
        if (r >= 0) r = sd_bus_set_bus_client(bus, 1);
        if (r >= 0) r = sd_bus_start(bus);
        if (r >= 0 && name) r = sd_bus_request_name(bus, name, 0);
        EXPECT_GE(r, 0);
    }
    ~Peer() { sd_bus_flush_close_unref(bus); }
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;
    std::string unique() const {
        const char* name = nullptr;
        return sd_bus_get_unique_name(bus, &name) >= 0 && name ? name : "";
    }
};

}  // namespace korvel::platform::notify
