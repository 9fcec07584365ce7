#include "platform/audio/pipewire/route_keeper.h"

#include <fcntl.h>
#include <pipewire/extensions/metadata.h>
#include <pipewire/pipewire.h>
#include <spawn.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <vector>

#include "platform/audio/pipewire/connection_lost.h"
#include "platform/audio/pipewire/log_line.h"

extern char** environ;

namespace korvel::audio {

namespace {

constexpr const char* kKeptTapPrefix = "korvel.tap.";
constexpr const char* kKeptLobby = "korvel.lobby";  // where a new stream waits for its first route
// How long the keeper waits for the server to let the daemon's connections go.
constexpr int kKeeperWaitSeconds = 10;

std::string keeper_prop(const spa_dict* dict, const char* key) {
    const char* v = dict ? spa_dict_lookup(dict, key) : nullptr;
    return v ? std::string(v) : std::string();
}

// The graph as the keeper follows it: loop thread, or with the loop locked.
struct RouteKeeper {
    pw_thread_loop* loop = nullptr;
    pw_context* context = nullptr;
    pw_core* core = nullptr;
    pw_registry* registry = nullptr;
    pw_metadata* meta = nullptr;
    spa_hook core_listener{}, registry_listener{}, meta_listener{};
    std::map<std::uint32_t, std::string> nodes;     // id -> node.name
    std::map<std::uint32_t, std::int32_t> clients;  // id -> the peer's pid
    std::map<std::uint32_t, std::string> targets;   // subject -> target.object
    int seq = -1;
    bool done = false, lost = false;
};

int keeper_on_property(void* data, std::uint32_t subject, const char* key, const char*, const char* value) {
    auto* k = static_cast<RouteKeeper*>(data);
    if (!key) k->targets.erase(subject);
    else if (std::strcmp(key, "target.object") == 0 && value) k->targets[subject] = value;
    else if (std::strcmp(key, "target.object") == 0) k->targets.erase(subject);
    return 0;
}
const pw_metadata_events keeper_meta_events = {PW_VERSION_METADATA_EVENTS, &keeper_on_property};

void keeper_on_global(void* data, std::uint32_t id, std::uint32_t, const char* type, std::uint32_t, const spa_dict* props) {
    auto* k = static_cast<RouteKeeper*>(data);
    const std::string t = type ? type : "";
    if (t == PW_TYPE_INTERFACE_Node) {
        k->nodes[id] = keeper_prop(props, PW_KEY_NODE_NAME);
    } else if (t == PW_TYPE_INTERFACE_Client) {
        k->clients[id] = std::atoi(keeper_prop(props, PW_KEY_SEC_PID).c_str());
    } else if (t == PW_TYPE_INTERFACE_Metadata && !k->meta && keeper_prop(props, PW_KEY_METADATA_NAME) == "default") {
        k->meta = static_cast<pw_metadata*>(pw_registry_bind(k->registry, id, PW_TYPE_INTERFACE_Metadata, PW_VERSION_METADATA, 0));
        if (k->meta) pw_metadata_add_listener(k->meta, &k->meta_listener, &keeper_meta_events, k);
    }
}

void keeper_on_global_remove(void* data, std::uint32_t id) {
    auto* k = static_cast<RouteKeeper*>(data);
    k->nodes.erase(id);
    k->clients.erase(id);
    pw_thread_loop_signal(k->loop, false);
}
const pw_registry_events keeper_registry_events = {PW_VERSION_REGISTRY_EVENTS, &keeper_on_global, &keeper_on_global_remove};

void keeper_on_done(void* data, std::uint32_t id, int seq) {
    auto* k = static_cast<RouteKeeper*>(data);
    if (id != PW_ID_CORE || seq != k->seq) return;
    k->done = true;
    pw_thread_loop_signal(k->loop, false);
}
void keeper_on_error(void* data, std::uint32_t id, int, int res, const char*) {
    auto* k = static_cast<RouteKeeper*>(data);
    if (!connection_lost(id, res)) return;
    k->lost = true;
    pw_thread_loop_signal(k->loop, false);
}
const pw_core_events keeper_core_events = [] {
    pw_core_events e{};
    e.version = PW_VERSION_CORE_EVENTS;
    e.done = &keeper_on_done;
    e.error = &keeper_on_error;
    return e;
}();

// Loop locked. Whether the server answered everything asked before, by `deadline`.
bool keeper_round_trip(RouteKeeper& k, timespec* deadline) {
    k.done = false;
    k.seq = pw_core_sync(k.core, PW_ID_CORE, 0);
    while (!k.done && !k.lost)
        if (pw_thread_loop_timed_wait_full(k.loop, deadline) != 0) return false;
    return k.done;
}

// Loop locked. Takes back every route to a tap (or a lobby) that is not there; how many it took.
int keeper_take_back(RouteKeeper& k, std::int32_t daemon, timespec* deadline) {
    if (!keeper_round_trip(k, deadline) || !keeper_round_trip(k, deadline)) return -1;
    // The daemon's connections (its taps with them) leave once the server has seen it go.
    const auto daemons = [&] {
        return std::any_of(k.clients.begin(), k.clients.end(), [&](const auto& c) { return c.second == daemon; });
    };
    while (daemons() && !k.lost)
        if (pw_thread_loop_timed_wait_full(k.loop, deadline) != 0) return -1;
    if (!k.meta || !keeper_round_trip(k, deadline)) return -1;
    int taken = 0;
    for (const auto& [subject, target] : k.targets) {
        if (target.rfind(kKeptTapPrefix, 0) != 0 && target != kKeptLobby) continue;
        const bool there = std::any_of(k.nodes.begin(), k.nodes.end(), [&](const auto& n) { return n.second == target; });
        if (there) continue;  // another daemon's, still running
        pw_metadata_set_property(k.meta, subject, "target.object", nullptr, nullptr);
        ++taken;
    }
    return keeper_round_trip(k, deadline) ? taken : -1;
}

}  // namespace

std::optional<std::string> start_route_keeper() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return std::string(std::strerror(errno));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ends[0], 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // A group of its own: what ends the daemon's group leaves it to clean up.
    // The daemon's blocked signals are its signal thread's business, not the keeper's.
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK);
    posix_spawnattr_setpgroup(&attributes, 0);
    const std::string flag(kRouteKeeperFlag), daemon = std::to_string(::getpid());
    char* argv[] = {const_cast<char*>("korveld"), const_cast<char*>(flag.c_str()), const_cast<char*>(daemon.c_str()), nullptr};
    pid_t pid = -1;
    const int failed = posix_spawn(&pid, "/proc/self/exe", &actions, &attributes, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(ends[0]);
    if (failed != 0) {
        ::close(ends[1]);
        return std::string(std::strerror(failed));
    }
    // The writing end stays open, unwritten, for the rest of the daemon's life.
    return std::nullopt;
}

int run_route_keeper(pid_t daemon) {
    // Asked to stop with the daemon (a service manager ends every process of the
    // daemon's), it does its short work all the same: it ends by itself, within
    // kKeeperWaitSeconds of the daemon.
    for (const int number : {SIGTERM, SIGINT, SIGHUP}) std::signal(number, SIG_IGN);
    // The pipe ends when the daemon does, however it ends.
    char buffer[256];
    for (;;) {
        const ssize_t got = ::read(0, buffer, sizeof buffer);
        if (got > 0 || (got < 0 && errno == EINTR)) continue;
        break;
    }
    pw_init(nullptr, nullptr);
    RouteKeeper k;
    k.loop = pw_thread_loop_new("korvel-routes", nullptr);
    if (!k.loop) return 1;
    k.context = pw_context_new(pw_thread_loop_get_loop(k.loop), nullptr, 0);
    if (!k.context || pw_thread_loop_start(k.loop) < 0) return 1;
    pw_thread_loop_lock(k.loop);
    k.core = pw_context_connect(k.context, pw_properties_new(PW_KEY_APP_NAME, "korvel route keeper", nullptr), 0);
    int taken = -1;
    if (k.core) {
        pw_core_add_listener(k.core, &k.core_listener, &keeper_core_events, &k);
        k.registry = pw_core_get_registry(k.core, PW_VERSION_REGISTRY, 0);
        pw_registry_add_listener(k.registry, &k.registry_listener, &keeper_registry_events, &k);
        timespec deadline;
        pw_thread_loop_get_time(k.loop, &deadline, kKeeperWaitSeconds * SPA_NSEC_PER_SEC);
        taken = keeper_take_back(k, daemon, &deadline);
    }
    pw_thread_loop_unlock(k.loop);
    pw_thread_loop_stop(k.loop);
    if (k.core) pw_core_disconnect(k.core);
    if (taken > 0)
        log_line("zov: korveld (pid " + std::to_string(daemon) + ") ended with " + std::to_string(taken) +
                 (taken == 1 ? " player" : " players") + " in its taps: each goes back to its own output");
    else if (taken < 0)
        log_line("zov: korveld (pid " + std::to_string(daemon) + ") ended; PipeWire did not answer, its routes stay");
    // The context is not taken down: its data loop's thread can miss the stop, and its
    // join then waits for ever in a process that ignores the signals that would end it,
    // holding the daemon's output open. The process ends here; the system takes the rest.
    std::fflush(nullptr);
    std::_Exit(taken < 0 ? 1 : 0);
}

}  // namespace korvel::audio
