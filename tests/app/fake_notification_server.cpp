/*
 * Runs a bus connection on its own thread and lets a test read what arrived there. The constructor
 * starts run(), which connects, exports the method table, takes the name and then loops; ready()
 * stays false if one of these steps fails. Calls come in through static handlers that record under
 * lock_, and clicks go out from a queue that the loop empties, so the connection is used from the
 * loop's thread alone. The destructor sets stop_ and joins.
 */
#include "tests/app/fake_notification_server.h"

#include <systemd/sd-bus.h>

#include <stdexcept>

namespace korvel::app::testing {

namespace {
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";
}  // namespace

int FakeNotificationServer::notify(sd_bus_message* m, void* self, sd_bus_error*) {
    auto* server = static_cast<FakeNotificationServer*>(self);
    const char *application = nullptr, *icon = nullptr, *title = nullptr, *body = nullptr;
    Notice notice;
    // The strings point into the message, so they are copied into the notice before the handler
    // returns.
    int r = sd_bus_message_read(m, "susss", &application, &notice.replaces, &icon, &title, &body);
    if (r < 0) return r;
    notice.application = application;
    notice.title = title;
    notice.body = body;
    if ((r = sd_bus_message_enter_container(m, 'a', "s")) < 0) return r;
    // The read gives 0 at the end of the array and a negative value on error, hence the check
    // after the loop.
    const char* action = nullptr;
    while ((r = sd_bus_message_read(m, "s", &action)) > 0) notice.actions.push_back(action);
    if (r < 0) return r;
    sd_bus_message_exit_container(m);
    if ((r = sd_bus_message_skip(m, "a{sv}i")) < 0) return r;
    {
        std::lock_guard<std::mutex> held(server->lock_);
        // New ids start at 1, as 0 in replaces means a new notice. A replacement keeps its id but
        // is recorded as a further entry.
        notice.id = notice.replaces ? notice.replaces : ++server->next_;
        server->notices_.push_back(notice);
    }
    return sd_bus_reply_method_return(m, "u", notice.id);
}

int FakeNotificationServer::close(sd_bus_message* m, void* self, sd_bus_error*) {
    auto* server = static_cast<FakeNotificationServer*>(self);
    std::uint32_t id = 0;
    int r = sd_bus_message_read(m, "u", &id);
    if (r < 0) return r;
    {
        std::lock_guard<std::mutex> held(server->lock_);
        server->closes_.push_back(id);
    }
    sd_bus_emit_signal(server->bus_, kPath, kInterface, "NotificationClosed", "uu", id, 3u);
    return sd_bus_reply_method_return(m, "");
}

int FakeNotificationServer::capabilities(sd_bus_message* m, void*, sd_bus_error*) {
    return sd_bus_reply_method_return(m, "as", 2, "actions", "body");
}

namespace {
// sd-bus keeps a pointer to the table, so it must outlive the connection; static storage gives it
// that.
const sd_bus_vtable kTable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("Notify", "susssasa{sv}i", "u", FakeNotificationServer::notify, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("CloseNotification", "u", "", FakeNotificationServer::close, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("GetCapabilities", "", "as", FakeNotificationServer::capabilities, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_SIGNAL("NotificationClosed", "uu", 0),
    SD_BUS_SIGNAL("ActionInvoked", "us", 0),
    SD_BUS_VTABLE_END,
};
}  // namespace

FakeNotificationServer::FakeNotificationServer(const std::string& address) : address_(address) {
    // Started in the body, when every member exists: address_ is declared after thread_, and run()
    // reads it.
    thread_ = std::thread([this] { run(); });
}

FakeNotificationServer::~FakeNotificationServer() {
    {
        std::lock_guard<std::mutex> held(lock_);
        stop_ = true;
    }
    thread_.join();
}

void FakeNotificationServer::run() {
    sd_bus* bus = nullptr;
    if (sd_bus_new(&bus) < 0) return;
    sd_bus_set_address(bus, address_.c_str());
    sd_bus_set_bus_client(bus, 1);
    if (sd_bus_start(bus) < 0 || sd_bus_add_object_vtable(bus, nullptr, kPath, kInterface, kTable, this) < 0 ||
        sd_bus_request_name(bus, kInterface, 0) < 0) {
        sd_bus_unref(bus);
        return;
    }
    // Set before the loop dispatches calls, because close() emits through it.
    bus_ = bus;
    {
        std::lock_guard<std::mutex> held(lock_);
        ready_ = true;
    }
    for (;;) {
        std::vector<std::pair<std::uint32_t, std::string>> clicks;
        {
            // The lock must be released before sd_bus_process(), whose handlers take it again.
            std::lock_guard<std::mutex> held(lock_);
            if (stop_) break;
            clicks.swap(clicks_);
        }
        for (const auto& [id, action] : clicks)
            sd_bus_emit_signal(bus, kPath, kInterface, "ActionInvoked", "us", id, action.c_str());
        while (sd_bus_process(bus, nullptr) > 0) {
        }
        // Waits at most 20 ms, since neither click() nor stop_ wakes the bus.
        sd_bus_wait(bus, 20'000);
    }
    sd_bus_flush_close_unref(bus);
}

std::vector<FakeNotificationServer::Notice> FakeNotificationServer::notices() const {
    std::lock_guard<std::mutex> held(lock_);
    return notices_;
}

std::vector<std::uint32_t> FakeNotificationServer::closes() const {
    std::lock_guard<std::mutex> held(lock_);
    return closes_;
}

bool FakeNotificationServer::ready() const {
    std::lock_guard<std::mutex> held(lock_);
    return ready_;
}

void FakeNotificationServer::click(std::uint32_t id, const std::string& action) {
    std::lock_guard<std::mutex> held(lock_);
    clicks_.emplace_back(id, action);
}

}  // namespace korvel::app::testing
