#pragma once
// A real Secret Service for tests: a private D-Bus session bus that activates nothing,
// and gnome-keyring's daemon on it with a keyring of its own in the test's scratch
// folder, unlocked with a known password. The process's session bus is pointed at the
// private bus whenever a case asks for it.

#include <unistd.h>

#include <cstdlib>
#include <memory>

#include "tests/app/daemon_fakes.h"
#include "tests/support/socket_listens.h"
#include "tests/zov/korveld/daemon_process.h"

namespace korvel::app::testing {

class PrivateBus {
public:
    // Why there can't be one here, or none.
    static std::optional<std::string> missing() {
        for (const char* program : {"/usr/bin/dbus-daemon", "/usr/bin/gnome-keyring-daemon"})
            if (::access(program, X_OK) != 0)
                return std::string(program) + " is missing (scripts/setup installs dbus and gnome-keyring)";
        return std::nullopt;
    }

    // The one bus of the test program, started on first use and stopped at its exit.
    // Each ask points the process's session bus at it again, since a case before may
    // have pointed it elsewhere for its own while.
    static PrivateBus& shared() {
        static PrivateBus bus;
        if (const char* now = std::getenv("DBUS_SESSION_BUS_ADDRESS"); !now || bus.address_ != now)
            ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.address_.c_str(), 1);
        return bus;
    }

    const std::string& address() const { return address_; }
    const std::filesystem::path& folder() const { return scratch_.path; }

private:
    PrivateBus() {
        std::filesystem::path socket = scratch_.path / "bus";
        address_ = "unix:path=" + socket.string();
        korvel::testing::write_file(
            scratch_.path / "bus.conf",
            "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
            "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
            "<busconfig><type>session</type><listen>" + address_ + "</listen><auth>EXTERNAL</auth>"
            "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
            "<allow own=\"*\"/></policy></busconfig>\n");
        daemon_ = korvel::testing::DaemonProcess::start_from(
            "/usr/bin/dbus-daemon", {"--config-file=" + (scratch_.path / "bus.conf").string(), "--nofork", "--nopidfile"});
        korvel::testing::eventually([&] { return korvel::testing::socket_listens(socket); });
        ::setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
    }
    Scratch scratch_{"bus"};
    std::string address_;
    std::unique_ptr<korvel::testing::DaemonProcess> daemon_;
};

// gnome-keyring's daemon on the private bus while it lives.
class PrivateKeyring {
public:
    PrivateKeyring() {
        const PrivateBus& bus = PrivateBus::shared();
        std::filesystem::create_directories(home_.path / "run");
        std::filesystem::permissions(home_.path / "run", std::filesystem::perms::owner_all);
        korvel::testing::write_file(home_.path / "password", "korvel-tests");
        // The password comes on standard input: it unlocks (and first makes) the login
        // keyring, which is the default collection.
        process_ = korvel::testing::DaemonProcess::start_from(
            "/bin/sh",
            {"-c", "exec /usr/bin/gnome-keyring-daemon --foreground --unlock --components=secrets < \"$0\"",
             (home_.path / "password").string()},
            {{"DBUS_SESSION_BUS_ADDRESS", bus.address()},
             {"HOME", home_.path.string()},
             {"XDG_DATA_HOME", (home_.path / "share").string()},
             {"XDG_RUNTIME_DIR", (home_.path / "run").string()}});
    }
    // The folder its keyring files live in.
    std::filesystem::path keyrings() const { return home_.path / "share" / "keyrings"; }
    // Signals the daemon (SIGSTOP: a service that hangs; SIGCONT: it answers again).
    void signal(int number) { process_->signal(number); }

private:
    Scratch home_{"keyring"};
    std::unique_ptr<korvel::testing::DaemonProcess> process_;
};

}  // namespace korvel::app::testing
