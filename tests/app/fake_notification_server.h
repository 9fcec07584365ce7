#pragma once
// A notification server for tests: it owns org.freedesktop.Notifications on the bus it is
// given, records every notice and close it is asked for, and sends the user's action
// when the test clicks one. sd-bus on a thread of its own.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <systemd/sd-bus.h>

namespace korvel::app::testing {

class FakeNotificationServer {
public:
    struct Notice {
        std::uint32_t id = 0;
        std::string application;
        std::uint32_t replaces = 0;
        std::string title;
        std::string body;
        std::vector<std::string> actions;  // key, label, key, label…
    };
    explicit FakeNotificationServer(const std::string& address);
    ~FakeNotificationServer();

    std::vector<Notice> notices() const;
    std::vector<std::uint32_t> closes() const;
    // Sends ActionInvoked for the notice, as a click on that button does.
    void click(std::uint32_t id, const std::string& action);
    bool ready() const;

    // The bus methods' handlers.
    static int notify(sd_bus_message* m, void* self, sd_bus_error* error);
    static int close(sd_bus_message* m, void* self, sd_bus_error* error);
    static int capabilities(sd_bus_message* m, void* self, sd_bus_error* error);

private:
    void run();
    sd_bus* bus_ = nullptr;
    mutable std::mutex lock_;
    std::vector<Notice> notices_;
    std::vector<std::uint32_t> closes_;
    std::vector<std::pair<std::uint32_t, std::string>> clicks_;
    std::uint32_t next_ = 0;
    bool ready_ = false;
    bool stop_ = false;
    std::thread thread_;
    std::string address_;
};

}  // namespace korvel::app::testing
