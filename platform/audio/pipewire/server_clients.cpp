// Which process a client's streams belong to, and the process objects the layer keeps
// for them.
//
// A native client's process is the peer of its socket, as the kernel tells it. Every
// PulseAudio client reaches the graph through pipewire-pulse, a PipeWire process that
// is the peer of all of them; its clients say which process they are
// (application.process.id), and so may any client lie. A forwarded client's process is
// the one it declares only when the process table bears it out: the process runs as
// this user and runs the program the client names. Anything else stays a process of
// its own, so that a client never joins another program's streams.

#include "platform/audio/pipewire/server_impl.h"

#include <sys/stat.h>

#include <fstream>

#include "platform/process/process.h"

namespace korvel::audio {

namespace {

std::string file_name(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool this_users(std::int32_t pid) {
    struct stat st {};
    return pid > 0 && ::stat(("/proc/" + std::to_string(pid)).c_str(), &st) == 0 && st.st_uid == ::getuid();
}

}  // namespace

std::string PipeWireServer::Impl::program_of(std::int32_t pid) {
    if (pid <= 0) return {};
    const std::optional<std::string> path = platform::process::executable_of(pid);
    return path ? file_name(*path) : std::string();
}

// Flatpak puts the sandbox's description at the root of the app's own file system:
// its [Application] group names the app.
std::string PipeWireServer::Impl::sandbox_of(std::int32_t pid) {
    if (pid <= 0) return {};
    std::ifstream file("/proc/" + std::to_string(pid) + "/root/.flatpak-info");
    std::string line, group;
    for (int lines = 0; lines < 200 && std::getline(file, line); ++lines) {
        if (line.size() > kMaxAppText) continue;
        if (!line.empty() && line.front() == '[') group = line;
        else if (group == "[Application]" && line.rfind("name=", 0) == 0) return line.substr(5);
    }
    return {};
}

const pw_client_events client_events = [] {
    pw_client_events e{};
    e.version = PW_VERSION_CLIENT_EVENTS;
    e.info = &PipeWireServer::Impl::on_client_info;
    return e;
}();

std::int32_t PipeWireServer::Impl::client_process(const Client& c) {
    if (!c.forwarded) return c.pid;
    const std::int32_t p = c.declared_pid;
    const bool borne_out = p > 0 && p != c.pid && p != own_pid && this_users(p) &&
                           (c.app.binary.empty() || program_of(p) == c.app.binary);
    return borne_out ? p : -static_cast<std::int32_t>(c.pw_id) - 1;
}

void PipeWireServer::Impl::place_stream(Node& n) {
    if (n.device || !starts_with(n.media_class, "Stream/")) return;
    auto c = clients.find(n.client);
    if (c == clients.end() || c->second->process == 0) return;
    n.pid = c->second->process;
}

void PipeWireServer::Impl::refresh_processes() {
    std::set<std::int32_t> playing{own_pid};
    for (auto& [id, n] : nodes)
        if (n->pid != 0 && n->media_class == "Stream/Output/Audio") playing.insert(n->pid);
    bool changed = false;
    for (auto it = processes.begin(); it != processes.end();) {
        if (playing.count(it->first)) {
            ++it;
            continue;
        }
        notify(it->second, Selector::process_is_running);
        it = processes.erase(it);
        changed = true;
    }
    for (std::int32_t pid : playing)
        if (!processes.count(pid)) {
            processes[pid] = fresh();
            changed = true;
        }
    if (changed) notify(system_object, Selector::process_object_list);
}

void PipeWireServer::Impl::take_client_info(Client& c, const spa_dict* props) {
    if (!props) return;
    if (const std::string pid = prop(props, PW_KEY_SEC_PID); !pid.empty()) c.pid = std::atoi(pid.c_str());
    c.declared_pid = std::atoi(prop(props, PW_KEY_APP_PROCESS_ID).c_str());
    const AppProperties before = c.app;
    c.app = app_props(props);
    c.session_manager = c.app.name == "WirePlumber" || c.app.binary == "wireplumber" ||
                        c.app.binary == "pipewire-media-session";
    // The peer is PipeWire itself (pipewire-pulse runs as the pipewire program): the
    // client is another program's, forwarded.
    c.forwarded = c.pid > 0 && c.pid != c.declared_pid && program_of(c.pid) == "pipewire";
    // What a forwarded client says of its sandbox is its own word; the sandbox of a
    // native client is the server's (clients cannot set pipewire.* keys themselves).
    if (c.forwarded) c.app.portal_app_id.clear();
    const std::int32_t process = client_process(c);
    if (process == c.process) {
        // The same process, now with the names its client gives it: those who follow it
        // look at it again, and so do those who follow the list (a native client's process
        // is there before its names, and one with none yet is no app anyone follows).
        if (c.app != before)
            if (auto it = processes.find(process); it != processes.end()) {
                notify(it->second, Selector::process_is_running);
                notify(system_object, Selector::process_object_list);
            }
        return;
    }
    c.process = process;
    bool holder = false;  // a stream of it holds its sink for itself: its holder is named anew
    for (auto& [id, n] : nodes)
        if (n->client == c.pw_id) {
            n->pid = 0;
            place_stream(*n);
            holder = holder || n->exclusive || n->passthrough;
        }
    refresh_processes();
    route_streams();
    if (holder) relink_all();
}

std::vector<ObjectId> PipeWireServer::Impl::unlinked_processes() {
    const auto now = std::chrono::steady_clock::now();
    std::vector<ObjectId> out;
    for (auto& [id, n] : nodes)
        if (n->unlinked_since && now - *n->unlinked_since >= kUnlinkedAfter)
            if (auto p = processes.find(n->pid); p != processes.end()) out.push_back(p->second);
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

void PipeWireServer::Impl::look_unlinked_soon() { look_unlinked_at(std::chrono::steady_clock::now() + kUnlinkedLookDelay); }

void PipeWireServer::Impl::look_unlinked_at(std::chrono::steady_clock::time_point at) {
    if (!unlinked_timer || (unlinked_look_due && *unlinked_look_due <= at)) return;
    unlinked_look_due = at;
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(at - std::chrono::steady_clock::now()).count();
    // A zero time would disarm the timer: a look already due comes a nanosecond on.
    const std::int64_t after = std::max<std::int64_t>(ns, 1);
    timespec when{static_cast<time_t>(after / 1'000'000'000), static_cast<long>(after % 1'000'000'000)};
    pw_loop_update_timer(pw_thread_loop_get_loop(loop), unlinked_timer, &when, nullptr, false);
}

void PipeWireServer::Impl::on_unlinked_timer(void* data, std::uint64_t) {
    auto* self = static_cast<Impl*>(data);
    self->unlinked_look_due.reset();
    std::lock_guard lock(self->mu);
    const auto at = std::chrono::steady_clock::now();
    std::optional<std::chrono::steady_clock::time_point> next;
    for (auto& [id, n] : self->nodes) {
        const std::uint32_t node = id;
        // A stream with no ports at all counts too: its ports are the session manager's to
        // set up, and a new player's node stays without any when it never does (one that
        // hangs, or WirePlumber 0.4 after some restarts): the silent player the note is for.
        const bool unlinked = n->media_class == "Stream/Output/Audio" && n->autoconnect && n->pid != self->own_pid &&
                              std::none_of(self->links.begin(), self->links.end(),
                                           [&](auto& l) { return l.second.out_node == node; });
        if (!unlinked) n->unlinked_since.reset();
        else if (!n->unlinked_since) n->unlinked_since = at;
        // One that has not been without a link long enough yet is looked at again when it has.
        if (n->unlinked_since && at - *n->unlinked_since < kUnlinkedAfter)
            next = std::min(next.value_or(std::chrono::steady_clock::time_point::max()), *n->unlinked_since + kUnlinkedAfter);
    }
    if (next) self->look_unlinked_at(*next);
    std::vector<ObjectId> now = self->unlinked_processes();
    if (now == self->unlinked_told) return;
    self->unlinked_told = std::move(now);
    self->notify(system_object, Selector::unlinked_processes);
}

void PipeWireServer::Impl::on_client_info(void* data, const pw_client_info* info) {
    auto* c = static_cast<Client*>(data);
    c->impl->look_unlinked_soon();  // its process names its streams' players
    if (!info || !(info->change_mask & PW_CLIENT_CHANGE_MASK_PROPS)) return;
    std::lock_guard lock(c->impl->mu);
    c->impl->take_client_info(*c, info->props);
    c->impl->relabel_taps();
}

}  // namespace korvel::audio
