#pragma once
// The Flatpak portal for tests: its published D-Bus interface served with sd-bus on a
// private bus, on a thread of its own. The portal (org.freedesktop.portal.Flatpak at
// /org/freedesktop/portal/Flatpak) makes an UpdateMonitor object for each
// CreateUpdateMonitor at /org/freedesktop/portal/Flatpak/update_monitor/<sender>/<token>
// (the caller's unique name without ':' and with '_' for '.', its handle_token), and tells
// the caller alone, as the portal does: UpdateAvailable {running-commit, local-commit,
// remote-commit} when the test announces a version, and for each Update the Progress of its
// operations {n_ops, op, progress, status 0 running} then its end (status 2 done, 1 nothing
// to do, or 3 failed with error and error_message). A second Update while one runs is
// refused with org.freedesktop.portal.Error.Failed. Spawn(ay cwd_path, aay argv, a{uh} fds,
// a{ss} envs, u flags, a{sv} options) -> u pid is recorded and answered with a process id,
// reading each bytestring as the portal does (up to its closing NUL; one without is
// empty): no command is refused with org.freedesktop.DBus.Error.InvalidArgs, and a test
// may have it refused with org.freedesktop.DBus.Error.Failed. What was called, and what
// `look` said when Update was, is kept for the test.

#include <systemd/sd-bus.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace korvel::app::testing {

class FlatpakPortalStandIn {
public:
    std::function<bool()> look = [] { return false; };
    // How an Update ends: done, nothing to do, failed with this error, or never (the
    // portal falls silent after its first operations).
    enum class Ending { done, empty, failed, never };
    std::atomic<Ending> ending{Ending::done};
    std::string failure = "org.freedesktop.portal.Error.NotAllowed";
    std::string failureMessage = "The new version requests more permissions";
    std::string running = "c0ffee0000000000000000000000000000000000000000000000000000000001";

    // A Spawn, as the portal read it.
    struct Spawned {
        std::string cwd;
        std::vector<std::string> argv;
        std::size_t fds = 0;
        std::size_t envs = 0;
        std::uint32_t flags = 0;
        std::size_t options = 0;
    };
    std::atomic<bool> refuseSpawn{false};
    static constexpr std::uint32_t kSpawnedPid = 4242;

    bool open(const std::string& address) {
        int r = sd_bus_new(&bus_);
        if (r >= 0) r = sd_bus_set_address(bus_, address.c_str());
        if (r >= 0) r = sd_bus_set_bus_client(bus_, 1);
        if (r >= 0) r = sd_bus_start(bus_);
        if (r >= 0) r = sd_bus_add_object_vtable(bus_, nullptr, kPath, kPortal, kPortalTable, this);
        if (r >= 0) r = sd_bus_request_name(bus_, kPortal, 0);
        if (r < 0) return false;
        thread_ = std::thread([this] {
            while (!stop_) {
                runQueued();
                if (sd_bus_process(bus_, nullptr) > 0) continue;
                sd_bus_wait(bus_, 20'000);
            }
        });
        return true;
    }
    ~FlatpakPortalStandIn() { leave(); }
    // The portal ends: its connection leaves the bus, its monitors with it.
    void leave() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (bus_) sd_bus_flush_close_unref(bus_);
        bus_ = nullptr;
    }
    // Any thread: the app's remote holds a newer version; told to every monitor.
    void announce(const std::string& remote) {
        queue([this, remote] {
            for (const auto& [path, owner] : monitors_) {
                sd_bus_message* m = nullptr;
                int r = sd_bus_message_new_signal(bus_, &m, path.c_str(), kMonitor, "UpdateAvailable");
                if (r >= 0) r = sd_bus_message_set_destination(m, owner.c_str());
                if (r >= 0)
                    r = sd_bus_message_append(m, "a{sv}", 3, "running-commit", "s", running.c_str(), "local-commit", "s",
                                              running.c_str(), "remote-commit", "s", remote.c_str());
                if (r >= 0) sd_bus_send(bus_, m, nullptr);
                sd_bus_message_unref(m);
            }
        });
    }
    std::vector<std::string> methods() {
        std::lock_guard guard(lock_);
        return methods_;
    }
    std::vector<Spawned> spawns() {
        std::lock_guard guard(lock_);
        return spawns_;
    }
    // What `look` said at each Update.
    std::vector<bool> looks() {
        std::lock_guard guard(lock_);
        return looks_;
    }
    // The monitors made: their paths.
    std::vector<std::string> monitors() {
        std::lock_guard guard(lock_);
        return made_;
    }

private:
    static constexpr const char* kPortal = "org.freedesktop.portal.Flatpak";
    static constexpr const char* kPath = "/org/freedesktop/portal/Flatpak";
    static constexpr const char* kMonitor = "org.freedesktop.portal.Flatpak.UpdateMonitor";

    void queue(std::function<void()> job) {
        std::lock_guard guard(lock_);
        queued_.push_back(std::move(job));
    }
    void runQueued() {
        std::deque<std::function<void()>> jobs;
        {
            std::lock_guard guard(lock_);
            jobs.swap(queued_);
        }
        for (auto& job : jobs) job();
    }
    void called(const std::string& method) {
        std::lock_guard guard(lock_);
        methods_.push_back(method);
    }
    // The text member `key` of the a{sv} at the message's read position; "" without it.
    static std::string option(sd_bus_message* m, const char* key) {
        std::string found;
        if (sd_bus_message_enter_container(m, 'a', "{sv}") < 0) return found;
        while (sd_bus_message_enter_container(m, 'e', "sv") > 0) {
            const char* name = nullptr;
            sd_bus_message_read(m, "s", &name);
            const char* contents = nullptr;
            sd_bus_message_peek_type(m, nullptr, &contents);
            if (name && contents && std::string(contents) == "s" && std::string(name) == key) {
                const char* value = nullptr;
                sd_bus_message_read(m, "v", "s", &value);
                found = value ? value : "";
            } else {
                sd_bus_message_skip(m, "v");
            }
            sd_bus_message_exit_container(m);
        }
        sd_bus_message_exit_container(m);
        return found;
    }
    static int create(sd_bus_message* m, void* data, sd_bus_error*) {
        auto& self = *static_cast<FlatpakPortalStandIn*>(data);
        const std::string sender = sd_bus_message_get_sender(m);
        std::string token = option(m, "handle_token");
        self.called("CreateUpdateMonitor " + token);
        if (token.empty()) token = "t" + std::to_string(++self.tokens_);
        std::string caller = sender.substr(1);
        for (char& c : caller)
            if (c == '.') c = '_';
        const std::string path = std::string(kPath) + "/update_monitor/" + caller + "/" + token;
        int r = sd_bus_add_object_vtable(self.bus_, nullptr, path.c_str(), kMonitor, kMonitorTable, data);
        if (r < 0) return r;
        self.monitors_.emplace_back(path, sender);
        {
            std::lock_guard guard(self.lock_);
            self.made_.push_back(path);
        }
        return sd_bus_reply_method_return(m, "o", path.c_str());
    }
    int progress(const std::string& path, const std::string& owner, std::uint32_t op, std::uint32_t percent,
                 std::uint32_t status, bool failed) {
        sd_bus_message* m = nullptr;
        int r = sd_bus_message_new_signal(bus_, &m, path.c_str(), kMonitor, "Progress");
        if (r >= 0) r = sd_bus_message_set_destination(m, owner.c_str());
        if (r >= 0 && failed)
            r = sd_bus_message_append(m, "a{sv}", 3, "status", "u", status, "error", "s", failure.c_str(), "error_message", "s",
                                      failureMessage.c_str());
        else if (r >= 0)
            r = sd_bus_message_append(m, "a{sv}", 4, "n_ops", "u", 2u, "op", "u", op, "progress", "u", percent, "status", "u",
                                      status);
        if (r >= 0) r = sd_bus_send(bus_, m, nullptr);
        sd_bus_message_unref(m);
        return r;
    }
    static int update(sd_bus_message* m, void* data, sd_bus_error* error) {
        auto& self = *static_cast<FlatpakPortalStandIn*>(data);
        const char* window = nullptr;
        sd_bus_message_read(m, "s", &window);
        self.called(std::string("Update '") + (window ? window : "") + "'");
        const bool looked = self.look();
        {
            std::lock_guard guard(self.lock_);
            self.looks_.push_back(looked);
        }
        if (self.updating_) return sd_bus_error_set(error, "org.freedesktop.portal.Error.Failed", "Already installing");
        const std::string path = sd_bus_message_get_path(m);
        const std::string owner = sd_bus_message_get_sender(m);
        int r = sd_bus_reply_method_return(m, "");
        self.updating_ = true;
        // Its operations go by on the serving thread, after the answer, as the portal's do.
        self.queue([&self, path, owner] {
            int r = self.progress(path, owner, 0, 0, 0, false);
            if (r >= 0) r = self.progress(path, owner, 1, 50, 0, false);
            const Ending end = self.ending;
            if (r >= 0 && end != Ending::never) {
                if (end == Ending::failed)
                    self.progress(path, owner, 1, 50, 3, true);
                else
                    self.progress(path, owner, 1, 100, end == Ending::done ? 2 : 1, false);
            }
            self.updating_ = false;
        });
        return r;
    }
    // A bytestring at the read position, as the portal takes it: up to its closing NUL.
    static int bytestring(sd_bus_message* m, std::string& out) {
        const void* bytes = nullptr;
        std::size_t size = 0;
        int r = sd_bus_message_read_array(m, 'y', &bytes, &size);
        if (r < 0) return r;
        const char* text = static_cast<const char*>(bytes);
        out = size > 0 && text[size - 1] == '\0' ? std::string(text, size - 1) : std::string();
        return 0;
    }
    // The number of entries of the array of `contents` at the read position, skipped.
    static int entries(sd_bus_message* m, const char* contents, std::size_t& count) {
        int r = sd_bus_message_enter_container(m, 'a', contents);
        if (r < 0) return r;
        const std::string entry = std::string(contents).substr(1, std::string(contents).size() - 2);
        while ((r = sd_bus_message_enter_container(m, 'e', entry.c_str())) > 0) {
            ++count;
            if ((r = sd_bus_message_skip(m, entry.c_str())) < 0) return r;
            if ((r = sd_bus_message_exit_container(m)) < 0) return r;
        }
        if (r < 0) return r;
        return sd_bus_message_exit_container(m);
    }
    static int spawn(sd_bus_message* m, void* data, sd_bus_error* error) {
        auto& self = *static_cast<FlatpakPortalStandIn*>(data);
        Spawned seen;
        int r = bytestring(m, seen.cwd);
        if (r >= 0) r = sd_bus_message_enter_container(m, 'a', "ay");
        while (r >= 0) {
            if ((r = sd_bus_message_at_end(m, false)) != 0) break;
            std::string argument;
            if ((r = bytestring(m, argument)) >= 0) seen.argv.push_back(argument);
        }
        if (r >= 0) r = sd_bus_message_exit_container(m);
        if (r >= 0) r = entries(m, "{uh}", seen.fds);
        if (r >= 0) r = entries(m, "{ss}", seen.envs);
        if (r >= 0) r = sd_bus_message_read(m, "u", &seen.flags);
        if (r >= 0) r = entries(m, "{sv}", seen.options);
        if (r < 0) return r;
        self.called("Spawn");
        {
            std::lock_guard guard(self.lock_);
            self.spawns_.push_back(seen);
        }
        if (seen.argv.empty() || seen.argv[0].empty())
            return sd_bus_error_set(error, "org.freedesktop.DBus.Error.InvalidArgs", "No command given");
        if (self.refuseSpawn)
            return sd_bus_error_set(error, "org.freedesktop.DBus.Error.Failed", "Failed to start command: no such app");
        return sd_bus_reply_method_return(m, "u", kSpawnedPid);
    }
    static int close(sd_bus_message* m, void* data, sd_bus_error*) {
        static_cast<FlatpakPortalStandIn*>(data)->called("Close");
        return sd_bus_reply_method_return(m, "");
    }

    static constexpr sd_bus_vtable kPortalTable[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_METHOD("CreateUpdateMonitor", "a{sv}", "o", create, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD("Spawn", "ayaaya{uh}a{ss}ua{sv}", "u", spawn, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_VTABLE_END,
    };
    static constexpr sd_bus_vtable kMonitorTable[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_METHOD("Close", "", "", close, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD("Update", "sa{sv}", "", update, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_SIGNAL("UpdateAvailable", "a{sv}", 0),
        SD_BUS_SIGNAL("Progress", "a{sv}", 0),
        SD_BUS_VTABLE_END,
    };

    sd_bus* bus_ = nullptr;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    // The serving thread's.
    std::vector<std::pair<std::string, std::string>> monitors_;  // path, owner
    int tokens_ = 0;
    bool updating_ = false;
    std::mutex lock_;
    std::deque<std::function<void()>> queued_;  // guarded by lock_
    std::vector<std::string> methods_;          // guarded by lock_
    std::vector<bool> looks_;                   // guarded by lock_
    std::vector<std::string> made_;             // guarded by lock_
    std::vector<Spawned> spawns_;               // guarded by lock_
};

}  // namespace korvel::app::testing
