#pragma once
// `OutputDevices`: the system's audio output devices for the status menu's Output list,
// each with its format line, and switching the system's default output. It asks the
// audio server directly (the session's PipeWire here); the store and the daemon are not
// asked. Devices without output channels or a name, and aggregates, are left out. Main
// thread only.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/ui/menu_bar/status_menu.h"
#include "app/ui/menu_bar/status_menu_model.h"

namespace korvel::audio {
class Server;
}

namespace korvel::app {

class OutputDevices {
public:
    explicit OutputDevices(std::shared_ptr<audio::Server> server) : server_(std::move(server)) {}
    // The session's PipeWire, reached on first use, then kept; a server that does not
    // answer is logged ("korvel: no output devices to list: <why>") and leaves the list
    // empty. Main thread.
    static std::function<OutputDevices&()> lazy();
    // Sets the menu's output hooks to `devices`, a lazy() one by default.
    static void hook(StatusMenu::Hooks& hooks, std::function<OutputDevices&()> devices = lazy());
    // In the order the server lists them.
    std::vector<StatusMenuModel::Output> list() const;
    // The system's default output; none when it cannot be read.
    std::optional<std::uint32_t> current() const;
    // Makes the device the default output; a refusal is logged ("korvel: output switch
    // failed (<status>)") and nothing else happens.
    void select(std::uint32_t id) const;
    // The transport type (`audio::Transport`) of the output device with that uid, from
    // what the server knows of the device (on PipeWire its bus, form factor and network
    // properties); none for a device the server does not know. `Analytics::transport`
    // names it.
    std::optional<std::uint32_t> transportType(const std::string& uid) const;

private:
    std::shared_ptr<audio::Server> server_;
};

}  // namespace korvel::app
