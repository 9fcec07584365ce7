#pragma once
// An XEmbed tray on the tests' X server (trayer, as many light desktops run one) along the
// top edge, until this goes; `owned()` once it has taken the tray selection.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <xcb/xcb.h>

namespace korvel::app::testing {

class Tray {
public:
    static constexpr int width = 120, height = 24;
    // `align`: "left", "center" or "right".
    explicit Tray(const std::string& align = "right") {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        std::vector<std::string> args{"trayer",       "--edge",         "top",   "--align",
                                      align,          "--widthtype",    "pixel", "--width",
                                      std::to_string(width), "--heighttype", "pixel", "--height",
                                      std::to_string(height), "--SetDockType", "false", "--SetPartialStrut",
                                      "false"};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawnp(&pid_, "trayer", &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Tray() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
    bool started() const { return pid_ > 0; }
    // Whether a tray owns the screen's _NET_SYSTEM_TRAY_S0 selection.
    static bool owned() {
        xcb_connection_t* c = xcb_connect(nullptr, nullptr);
        const char* name = "_NET_SYSTEM_TRAY_S0";
        auto* a = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::strlen(name), name), nullptr);
        auto* owner = a ? xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, a->atom), nullptr) : nullptr;
        const bool held = owner && owner->owner != XCB_WINDOW_NONE;
        std::free(owner);
        std::free(a);
        xcb_disconnect(c);
        return held;
    }

private:
    pid_t pid_ = -1;
};

}  // namespace korvel::app::testing
