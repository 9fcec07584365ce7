#pragma once
// A Flatpak app's own updates through the Flatpak portal on the session bus
// (org.freedesktop.portal.Flatpak at /org/freedesktop/portal/Flatpak): CreateUpdateMonitor
// makes an org.freedesktop.portal.Flatpak.UpdateMonitor object for this connection, which
// tells of a newer version of the app (UpdateAvailable), installs it when asked (Update)
// and tells how that goes (Progress), until it is closed (Close). The portal, outside the
// sandbox, looks for updates itself and installs only a version that asks for no more
// permissions than the running one.
//
// sd-bus on a thread of its own; every call is asynchronous there and bounded by
// `kPortalCallLimit`. What the portal says is handed to `deliver`, which runs it on the
// owner's thread; nothing is delivered once the object is gone.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace korvel::platform::packages {

inline constexpr std::chrono::seconds kPortalCallLimit{25};

// The file every Flatpak sandbox holds; a program runs inside one when it is there.
inline const std::filesystem::path kFlatpakInfo = "/.flatpak-info";
bool insideFlatpak(const std::filesystem::path& info = kFlatpakInfo);

// UpdateAvailable: the commits of the running version, of the installed one and of the
// newest one the app's remote holds.
struct FlatpakUpdate {
    std::string running;
    std::string local;
    std::string remote;
};

// Progress of an Update.
struct FlatpakProgress {
    enum class Status : std::uint32_t { running = 0, empty = 1, done = 2, failed = 3 };
    Status status = Status::running;
    std::uint32_t ops = 0;      // n_ops: how many operations the update takes
    std::uint32_t op = 0;       // the one under way
    std::uint32_t percent = 0;  // progress of that one, 0 to 100
    std::string error;          // failed: the error's name
    std::string message;        // failed: its sentence
};

class FlatpakPortal {
public:
    using Deliver = std::function<void(std::function<void()>)>;
    // Opens the session bus, or the bus at `address`, and asks for an update monitor;
    // `made` then hears none (made) or why not. None, with why, without a bus.
    static std::unique_ptr<FlatpakPortal> monitor(Deliver deliver, const std::optional<std::string>& address,
                                                  std::string* why);
    // Closes the monitor (Close) and ends the bus thread.
    ~FlatpakPortal();
    FlatpakPortal(const FlatpakPortal&) = delete;
    FlatpakPortal& operator=(const FlatpakPortal&) = delete;

    // Set before the monitor is made; each runs through `deliver`.
    std::function<void(std::optional<std::string> why)> made = [](std::optional<std::string>) {};
    std::function<void(const FlatpakUpdate&)> available = [](const FlatpakUpdate&) {};
    std::function<void(const FlatpakProgress&)> progress = [](const FlatpakProgress&) {};
    // The portal that made the monitor left the bus: the monitor is gone with it.
    std::function<void()> gone = [] {};

    // Asks the monitor to install the update (Update, no parent window); `answered` hears
    // none when the portal took the request (its Progress follows), else why not.
    void update(std::function<void(std::optional<std::string> why)> answered);

    // Starts a copy of this app through the portal (Spawn), in `folder` with `arguments`
    // (the program first), of the newest installed version when `latest`; the copy does
    // not end with this one. `answered` hears the copy's process id, or why not.
    using Spawned = std::function<void(std::optional<std::uint32_t> pid, std::optional<std::string> why)>;
    void spawn(const std::string& folder, const std::vector<std::string>& arguments, bool latest, Spawned answered);
    // Spawn's flag for the newest installed version (FLATPAK_SPAWN_FLAGS_LATEST_VERSION).
    static constexpr std::uint32_t kSpawnLatest = 2;

    // The monitor's object path, known before it is made:
    // /org/freedesktop/portal/Flatpak/update_monitor/<sender>/<token>.
    std::string handle() const;

    struct Loop;

private:
    explicit FlatpakPortal(std::unique_ptr<Loop> loop);
    std::unique_ptr<Loop> loop_;
};

}  // namespace korvel::platform::packages
