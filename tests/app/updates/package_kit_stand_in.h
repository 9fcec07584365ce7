#pragma once
// PackageKit for tests: its published D-Bus interface served with sd-bus on a private bus,
// on a thread of its own. The manager (org.freedesktop.PackageKit at /org/freedesktop/
// PackageKit) makes a Transaction object for each CreateTransaction; a transaction answers
// SearchFiles for one file held by one installed package, GetUpdates with that package's
// update and another package's, and UpdatePackages, each with its Package signals and
// Finished, the way packagekitd does. What UpdatePackages was asked, and what `look` said
// at that moment, is kept for the test.

#include <systemd/sd-bus.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace korvel::app::testing {

class PackageKitStandIn {
public:
    struct Update {
        std::uint64_t flags;
        std::vector<std::string> ids;
        bool looked;  // what `look` said as it was asked
    };
    std::string heldFile;
    std::string installed;  // "korvel;1.0-1;amd64;installed:stable"
    std::string update;     // "korvel;1.1-1;amd64;stable"
    std::function<bool()> look = [] { return false; };
    // Called on the bus thread with the transaction's path as GetUpdates is asked, before
    // the stand-in answers it (another peer may speak on the path meanwhile).
    std::function<void(const std::string& path)> beforeUpdates;
    std::atomic<bool> installFails{false};  // an install (not a download) ends in ErrorCode
    std::atomic<bool> updatesFail{false};   // GetUpdates ends in ErrorCode, then Finished with failure
    // Owns the name but answers no CreateTransaction: each call is held unanswered.
    std::atomic<bool> silent{false};

    bool open(const std::string& address) {
        int r = sd_bus_new(&bus_);
        if (r >= 0) r = sd_bus_set_address(bus_, address.c_str());
        if (r >= 0) r = sd_bus_set_bus_client(bus_, 1);
        if (r >= 0) r = sd_bus_start(bus_);
        if (r >= 0) r = sd_bus_add_object_vtable(bus_, nullptr, "/org/freedesktop/PackageKit", "org.freedesktop.PackageKit", kManager, this);
        if (r >= 0) r = sd_bus_request_name(bus_, "org.freedesktop.PackageKit", 0);
        if (r < 0) return false;
        thread_ = std::thread([this] {
            while (!stop_) {
                if (sd_bus_process(bus_, nullptr) > 0) continue;
                sd_bus_wait(bus_, 50'000);
            }
        });
        return true;
    }
    ~PackageKitStandIn() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        for (sd_bus_message* call : held_) sd_bus_message_unref(call);
        if (bus_) sd_bus_flush_close_unref(bus_);
    }
    // CreateTransaction calls held unanswered so far.
    std::size_t heldCalls() {
        std::lock_guard guard(lock_);
        return held_.size();
    }
    std::vector<std::string> methods() {
        std::lock_guard guard(lock_);
        return methods_;
    }
    std::vector<Update> updates() {
        std::lock_guard guard(lock_);
        return updates_;
    }

private:
    static int create(sd_bus_message* m, void* data, sd_bus_error*) {
        auto& self = *static_cast<PackageKitStandIn*>(data);
        if (self.silent) {
            std::lock_guard guard(self.lock_);
            self.held_.push_back(sd_bus_message_ref(m));
            return 1;  // handled, and never answered
        }
        const std::string path = "/org/freedesktop/PackageKit/transaction" + std::to_string(++self.transactions_);
        int r = sd_bus_add_object_vtable(self.bus_, nullptr, path.c_str(), "org.freedesktop.PackageKit.Transaction", kTransaction, data);
        if (r < 0) return r;
        return sd_bus_reply_method_return(m, "o", path.c_str());
    }
    static std::vector<std::string> strings(sd_bus_message* m) {
        std::vector<std::string> out;
        if (sd_bus_message_enter_container(m, 'a', "s") < 0) return out;
        const char* s = nullptr;
        while (sd_bus_message_read(m, "s", &s) > 0) out.emplace_back(s);
        sd_bus_message_exit_container(m);
        return out;
    }
    // Replies, then tells of the error and that the transaction failed.
    int fail(sd_bus_message* m, std::uint32_t code, const char* details) {
        const char* path = sd_bus_message_get_path(m);
        int r = sd_bus_reply_method_return(m, "");
        if (r >= 0) r = sd_bus_emit_signal(bus_, path, "org.freedesktop.PackageKit.Transaction", "ErrorCode", "us", code, details);
        if (r >= 0) r = sd_bus_emit_signal(bus_, path, "org.freedesktop.PackageKit.Transaction", "Finished", "uu", 2u, 10u);  // failed
        return r;
    }
    // Replies, then tells of the packages and that the transaction finished.
    int answer(sd_bus_message* m, const std::vector<std::pair<std::uint32_t, std::string>>& packages) {
        const char* path = sd_bus_message_get_path(m);
        int r = sd_bus_reply_method_return(m, "");
        for (const auto& [info, id] : packages)
            if (r >= 0) r = sd_bus_emit_signal(bus_, path, "org.freedesktop.PackageKit.Transaction", "Package", "uss", info, id.c_str(), "");
        if (r >= 0) r = sd_bus_emit_signal(bus_, path, "org.freedesktop.PackageKit.Transaction", "Finished", "uu", 1u, 10u);
        return r;
    }
    void called(const std::string& method) {
        std::lock_guard guard(lock_);
        methods_.push_back(method);
    }
    static int searchFiles(sd_bus_message* m, void* data, sd_bus_error*) {
        auto& self = *static_cast<PackageKitStandIn*>(data);
        std::uint64_t filter = 0;
        sd_bus_message_read(m, "t", &filter);
        const auto files = strings(m);
        self.called("SearchFiles " + std::to_string(filter) + (files.empty() ? "" : " " + files.front()));
        std::vector<std::pair<std::uint32_t, std::string>> found;
        if (files.size() == 1 && files.front() == self.heldFile) found.emplace_back(1u, self.installed);  // installed
        return self.answer(m, found);
    }
    static int getUpdates(sd_bus_message* m, void* data, sd_bus_error*) {
        auto& self = *static_cast<PackageKitStandIn*>(data);
        std::uint64_t filter = 0;
        sd_bus_message_read(m, "t", &filter);
        self.called("GetUpdates " + std::to_string(filter));
        if (self.beforeUpdates) self.beforeUpdates(sd_bus_message_get_path(m));
        if (self.updatesFail) return self.fail(m, 13u, "Cannot download repomd.xml: Could not resolve host");  // no network
        return self.answer(m, {{8u, "libother1;2.0-1;amd64;stable"}, {5u, self.update}});  // security, normal
    }
    static int updatePackages(sd_bus_message* m, void* data, sd_bus_error*) {
        auto& self = *static_cast<PackageKitStandIn*>(data);
        std::uint64_t flags = 0;
        sd_bus_message_read(m, "t", &flags);
        Update asked{flags, strings(m), self.look()};
        self.called("UpdatePackages");
        {
            std::lock_guard guard(self.lock_);
            self.updates_.push_back(asked);
        }
        if (self.installFails && !(flags & (1u << 3))) return self.fail(m, 38u, "dpkg was interrupted");
        return self.answer(m, {{11u, self.update}});  // updating
    }
    static int cancel(sd_bus_message* m, void* data, sd_bus_error*) {
        static_cast<PackageKitStandIn*>(data)->called("Cancel");
        return sd_bus_reply_method_return(m, "");
    }

    static constexpr sd_bus_vtable kManager[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_METHOD("CreateTransaction", "", "o", create, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_VTABLE_END,
    };
    static constexpr sd_bus_vtable kTransaction[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_METHOD("SearchFiles", "tas", "", searchFiles, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD("GetUpdates", "t", "", getUpdates, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD("UpdatePackages", "tas", "", updatePackages, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD("Cancel", "", "", cancel, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_SIGNAL("Package", "uss", 0),
        SD_BUS_SIGNAL("ErrorCode", "us", 0),
        SD_BUS_SIGNAL("Finished", "uu", 0),
        SD_BUS_VTABLE_END,
    };

    sd_bus* bus_ = nullptr;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    int transactions_ = 0;  // the bus thread
    std::mutex lock_;
    std::vector<std::string> methods_;  // guarded by lock_
    std::vector<Update> updates_;       // guarded by lock_
    std::vector<sd_bus_message*> held_;  // guarded by lock_
};

// Another program on the bus speaking on a transaction's path as PackageKit would: the
// packages it names and Finished with success. Returns once the bus has passed them on
// (its answer to a later call of this peer's comes after them).
inline bool impersonatePackageKit(const std::string& address, const std::string& path,
                                  const std::vector<std::string>& packages) {
    sd_bus* bus = nullptr;
    int r = sd_bus_new(&bus);
    if (r >= 0) r = sd_bus_set_address(bus, address.c_str());
    if (r >= 0) r = sd_bus_set_bus_client(bus, 1);
    if (r >= 0) r = sd_bus_start(bus);
    const char* transaction = "org.freedesktop.PackageKit.Transaction";
    for (const std::string& id : packages)
        if (r >= 0) r = sd_bus_emit_signal(bus, path.c_str(), transaction, "Package", "uss", 5u, id.c_str(), "");
    if (r >= 0) r = sd_bus_emit_signal(bus, path.c_str(), transaction, "Finished", "uu", 1u, 10u);
    if (r >= 0)
        r = sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetId",
                               nullptr, nullptr, "");
    if (bus) sd_bus_flush_close_unref(bus);
    return r >= 0;
}

// The lines of a log that say updates are off.
inline std::vector<std::string> updatesOff(const std::vector<std::string>& lines) {
    std::vector<std::string> off;
    for (const auto& line : lines)
        if (line.starts_with("korvel: updates are off")) off.push_back(line);
    return off;
}

}  // namespace korvel::app::testing
