#pragma once
// An X server of the tests' own: Xvfb picks a free display and writes its number on a pipe
// once it accepts clients; it is stopped when this goes. Each case of a window's tests
// starts one, so it starts without GLX, which nothing of ours draws with (the widgets
// paint with QPainter, picom's configurations use its xrender backend, the browsers fall
// back to drawing in software): loading Mesa for it took Xvfb about 250 ms of a 300 ms
// start at a load of 30-70. Nor does it reset when the last client leaves, which only
// happens as a case ends and made it compile its keymap again before it could stop.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <xcb/xcb.h>
#include <xcb/xcbext.h>

namespace korvel::app::testing {

class VirtualDisplay {
public:
    // `screen`: the screen's width, height and depth, as Xvfb takes it.
    explicit VirtualDisplay(std::string screen = "1280x800x24") {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        std::vector<std::string> args{"Xvfb", "-displayfd", "3", "-nolisten", "tcp", "-extension", "GLX", "-noreset",
                                      "-screen", "0", screen};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawnp(&pid_, "Xvfb", &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        std::string number;
        char c;
        while (pid_ > 0 && ::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
        ::close(fds[0]);
        if (!number.empty()) display_ = ":" + number;
    }
    // The X server can lose a SIGTERM that lands just before it goes to sleep with no
    // timeout (it then slept until the case timed out), so it is told again until it goes,
    // and killed if it has not within five seconds.
    ~VirtualDisplay() {
        if (pid_ <= 0) return;
        for (int tick = 0; tick < 100; ++tick) {
            if (tick % 4 == 0) ::kill(pid_, SIGTERM);
            if (::waitpid(pid_, nullptr, WNOHANG) == pid_) return;
            ::usleep(50'000);
        }
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    VirtualDisplay(const VirtualDisplay&) = delete;
    VirtualDisplay& operator=(const VirtualDisplay&) = delete;
    // ":N", or empty when Xvfb did not start.
    const std::string& display() const { return display_; }

private:
    pid_t pid_ = -1;
    std::string display_;
};

// A window manager (openbox) on a display, until this goes; `running()` once it manages
// the screen (it has set the root window's _NET_SUPPORTING_WM_CHECK).
class WindowManager {
public:
    explicit WindowManager(const std::string& display) : display_(display) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        std::vector<std::string> args{"openbox", "--sm-disable"};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<std::string> env{"DISPLAY=" + display};
        for (char** e = environ; *e; ++e)
            if (std::string(*e).rfind("DISPLAY=", 0) != 0) env.emplace_back(*e);
        std::vector<char*> envp;
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        // Managing the screen takes it a moment, longer on a busy machine: up to thirty
        // seconds, asked every 20 ms. On a loaded machine openbox now and then fails to
        // open the display Xvfb has just said it serves ("Failed to open the display", exit
        // status 1) and leaves at once: it is started again, up to five times.
        for (int started = 0; started < 5 && !running(); ++started) {
            if (posix_spawnp(&pid_, "openbox", &actions, nullptr, argv.data(), envp.data()) != 0) {
                pid_ = -1;
                break;
            }
            int status = 0;
            bool ended = false;
            for (int i = 0; i < 1500 && !running(); ++i) {
                if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                    ended = true;
                    break;
                }
                ::usleep(20000);
            }
            if (!ended) break;
            std::fprintf(stderr, "openbox left before it managed the screen (%s); starting it again\n",
                         WIFEXITED(status) ? ("exit status " + std::to_string(WEXITSTATUS(status))).c_str() : "killed");
            pid_ = -1;
            ::usleep(100000);
        }
        posix_spawn_file_actions_destroy(&actions);
        if (running()) framesAWindow();
    }
    ~WindowManager() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
        // The root keeps what it said: the next window manager on this display would seem
        // to manage it before it does.
        if (!forget()) std::fprintf(stderr, "the root window keeps openbox's properties\n");
    }
    WindowManager(const WindowManager&) = delete;
    WindowManager& operator=(const WindowManager&) = delete;
    // Managing: openbox names its theme on the root window once its start is done, after it
    // has claimed the screen (_NET_SUPPORTING_WM_CHECK); a window mapped between the two may
    // never be shown.
    bool running() const {
        xcb_connection_t* c = xcb_connect(display_.c_str(), nullptr);
        bool managing = false;
        if (!xcb_connection_has_error(c)) {
            const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
            const xcb_atom_t check = atom(c, "_NET_SUPPORTING_WM_CHECK");
            const xcb_atom_t theme = atom(c, "_OB_THEME");
            const xcb_atom_t utf8 = atom(c, "UTF8_STRING");
            auto* checked = static_cast<xcb_get_property_reply_t*>(
                replyWithin(c, xcb_get_property(c, 0, root, check, XCB_ATOM_WINDOW, 0, 1).sequence));
            auto* themed = static_cast<xcb_get_property_reply_t*>(
                replyWithin(c, xcb_get_property(c, 0, root, theme, utf8, 0, 1).sequence));
            managing = check != XCB_ATOM_NONE && theme != XCB_ATOM_NONE && utf8 != XCB_ATOM_NONE && checked &&
                       checked->type == XCB_ATOM_WINDOW && xcb_get_property_value_length(checked) > 0 && themed &&
                       themed->type == utf8;
            std::free(checked);
            std::free(themed);
        }
        xcb_disconnect(c);
        return managing;
    }

private:
    // A reply to the request numbered `sequence`, or null after ten seconds without one: a
    // request to the display was once seen waiting for minutes after openbox left.
    static void* replyWithin(xcb_connection_t* c, unsigned int sequence) {
        xcb_flush(c);
        pollfd socket{xcb_get_file_descriptor(c), POLLIN, 0};
        for (int waited = 0; waited < 10'000 && !xcb_connection_has_error(c); waited += 100) {
            void* reply = nullptr;
            xcb_generic_error_t* error = nullptr;
            if (xcb_poll_for_reply(c, sequence, &reply, &error)) {
                std::free(error);
                return reply;
            }
            ::poll(&socket, 1, 100);
        }
        return nullptr;
    }
    static xcb_atom_t atom(xcb_connection_t* c, const char* name) {
        auto* reply = static_cast<xcb_intern_atom_reply_t*>(
            replyWithin(c, xcb_intern_atom(c, 1, static_cast<std::uint16_t>(std::strlen(name)), name).sequence));
        const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
        std::free(reply);
        return atom;
    }
    // Takes openbox's words off the root window; false when the display did not answer.
    bool forget() const {
        xcb_connection_t* c = xcb_connect(display_.c_str(), nullptr);
        bool done = false;
        if (!xcb_connection_has_error(c)) {
            const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
            for (const char* name : {"_OB_THEME", "_NET_SUPPORTING_WM_CHECK"})
                if (const xcb_atom_t a = atom(c, name); a != XCB_ATOM_NONE) xcb_delete_property(c, root, a);
            void* focus = replyWithin(c, xcb_get_input_focus(c).sequence);
            done = focus != nullptr;
            std::free(focus);
        }
        xcb_disconnect(c);
        return done;
    }
    // Openbox names its theme before it takes in the windows already there and sets the
    // focus, and reads no request until then: a window mapped meanwhile may lose the focus
    // (a panel closes) or wait. A window of this test's own, mapped, is framed (reparented)
    // only once openbox reads requests: waits for that, up to thirty seconds. The window
    // takes no focus, so that its going moves none.
    void framesAWindow() const {
        xcb_connection_t* c = xcb_connect(display_.c_str(), nullptr);
        if (xcb_connection_has_error(c)) {
            xcb_disconnect(c);
            return;
        }
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
        const xcb_window_t probe = xcb_generate_id(c);
        xcb_create_window(c, XCB_COPY_FROM_PARENT, probe, root, 0, 0, 8, 8, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          XCB_COPY_FROM_PARENT, 0, nullptr);
        const std::uint32_t hints[9] = {1, 0, 0, 0, 0, 0, 0, 0, 0};  // InputHint, no input
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, probe, XCB_ATOM_WM_HINTS, XCB_ATOM_WM_HINTS, 32, 9, hints);
        xcb_map_window(c, probe);
        for (int i = 1; i <= 1500; ++i) {
            auto* tree = xcb_query_tree_reply(c, xcb_query_tree(c, probe), nullptr);
            const bool framed = tree && tree->parent != root;
            std::free(tree);
            if (framed) break;
            // Now and then openbox never answers the map (about one start in thirty beside
            // others: it idles with the window unframed), and the wait ran its thirty
            // seconds. Mapped again every half second, the window is framed once it reads.
            if (i % 25 == 0) {
                xcb_unmap_window(c, probe);
                xcb_map_window(c, probe);
                xcb_flush(c);
            }
            ::usleep(20000);
        }
        xcb_destroy_window(c, probe);
        std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
        xcb_disconnect(c);
    }
    std::string display_;
    pid_t pid_ = -1;
};

// Points Qt at the display (through the environment, before the application object is
// made); false, with a word on standard error, when Xvfb did not start.
inline bool useDisplay(const VirtualDisplay& display) {
    if (display.display().empty()) {
        std::fprintf(stderr, "Xvfb did not start (scripts/setup installs it)\n");
        return false;
    }
    ::setenv("DISPLAY", display.display().c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    ::unsetenv("KORVEL_APPEARANCE");
    return true;
}

}  // namespace korvel::app::testing
