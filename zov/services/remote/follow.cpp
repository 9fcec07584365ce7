// The remote's status for the application, its settings route, and the follower that
// turns the settings into running listeners.

#include <cstdio>
#include <thread>

#include "zov/support/quoted.h"
#include "zov/services/remote/remote.h"
#include "zov/support/threads.h"

namespace zov::remote {
namespace json = korvel::json;

namespace {

// Brings the running listeners in line with the stored settings and reports the outcome.
// set_remote checks and writes new settings, then calls follow_remote, which reads them back,
// keeps the certificate engine, the main listener and the fallback in that order, and sends the
// status to the hub. A change in the engine goes through tell_remote to a sender thread instead.
// Remote's parts have locks of their own: the follow lock is taken first, then the listener's or
// the fallback's, and the https, store and state locks inside those.
constexpr std::string_view kMalformed =
    "the remote's HTTPS name in zov.json is malformed, so no remote listener runs: enroll this computer again";

// What a settings request asks to change; an unset field leaves the stored value alone.
// `interface` needs a flag beside it because null means something there: it clears the chosen
// network, while a missing key keeps it.
struct SetBody {
    std::optional<bool> enabled;
    std::optional<std::uint16_t> port;
    std::optional<GuestAccess> guest_access;
    std::optional<bool> guests_browse_library;
    std::optional<bool> fallback;
    std::optional<std::uint16_t> fallback_port;
    bool interface_given = false;
    std::optional<std::string> interface;
};

// The range is checked on the 64-bit value before narrowing, since a cast alone would turn 70000
// into 4464. Low ports, 0 included, pass here and are refused by set_remote.
std::uint16_t read_body_port(const json::Value& value, std::string_view key) {
    if (!value.is_number_unsigned() || value.get<std::uint64_t>() > 65535)
        throw json::Error("invalid value: expected a whole number from 0 to 65535 for `" + std::string(key) + "`");
    return static_cast<std::uint16_t>(value.get<std::uint64_t>());
}

SetBody read_set_body(std::string_view bytes) {
    json::Value value = json::parse(bytes);
    json::expect_object(value, "struct Body");
    SetBody body;
    for (auto it = value.begin(); it != value.end(); ++it) {
        const std::string& key = it.key();
        const json::Value& v = it.value();
        // Handled ahead of the null rule below, which would otherwise drop the null that clears
        // the choice.
        if (key == "interface") {
            body.interface_given = true;
            if (!v.is_null()) body.interface = json::to_string(v, key);
            continue;
        }
        // Null counts as absent for the known keys only, so `{"port": null}` changes nothing while
        // a null under an unknown key still ends in the error at the bottom.
        if (v.is_null() && (key == "enabled" || key == "port" || key == "guest_access" || key == "guests_browse_library" ||
                            key == "fallback" || key == "fallback_port"))
            continue;
        if (key == "enabled") body.enabled = json::to_bool(v, key);
        else if (key == "port") body.port = read_body_port(v, key);
        else if (key == "guest_access") body.guest_access = read_guest_access(v, key);
        else if (key == "guests_browse_library") body.guests_browse_library = json::to_bool(v, key);
        else if (key == "fallback") body.fallback = json::to_bool(v, key);
        else if (key == "fallback_port") body.fallback_port = read_body_port(v, key);
        else throw json::Error("unknown field `" + key + "`");
    }
    return body;
}

// Who a plain listener answers to: the computer's .local name, each LAN address and the
// fixed address, each with the bound port. A page elsewhere cannot reach it by
// rebinding a name of its own to this computer.
remote_http::AllowedHosts own_names(Remote& remote) {
    // Gathers the names when it is called with the port, not when the listener is set up, because
    // a listener asked for port 0 learns its number on binding. For port 8080 each name ends in
    // `:8080`.
    return [&remote](std::uint16_t port) {
        const std::string suffix = ":" + std::to_string(port);
        std::vector<std::string> names{host_name(remote.network) + suffix};
        for (const LanInterface& lan : interfaces(remote.network)) names.push_back(lan.address + suffix);
        if (remote.fixed_address) names.push_back(remote.fixed_address->host + suffix);
        return names;
    };
}

}  // namespace

// Starts both the main listener and the fallback, so they share the gate, the dispatcher and the
// limits. The result is the listener or the text of the failure. The callbacks keep bare pointers:
// Daemon and Remote have to outlive the listener.
std::variant<std::unique_ptr<remote_http::Listener>, std::string> listen_remote(
    Daemon& daemon, Remote& remote, const std::string& host, std::uint16_t port, std::shared_ptr<const remote_http::Served> served,
    bool fallback) {
    Daemon* d = &daemon;
    Remote* r = &remote;
    return remote_http::Listener::start_inner(
        host, port, remote.limits, std::move(served), fallback,
        [r](request::Request request) { return remote_gate(*r, std::move(request)); },
        [d, r](request::Request request) { dispatch_remote(*d, *r, std::move(request)); },
        served || fallback ? remote_http::AllowedHosts{} : own_names(remote));
}

// Only wakes the sender thread. Building the status here would take https_lock, which
// follow_engine holds while it makes or stops an engine, and this is the callback it gives that
// engine.
void watch_https(Remote& remote) { tell_remote(remote); }

// Copies what each lock guards and lets go before taking the next, so the status is put together
// from moments that may lie slightly apart. The store is held for the second half, with code_lock
// inside it. A caller must hold none of these locks.
json::Value remote_info(Remote& remote) {
    std::shared_ptr<HttpsEngine> https;
    std::shared_ptr<Address> address;
    {
        std::lock_guard guard(remote.https_lock);
        https = remote.https;
        address = remote.address;
    }
    const std::optional<Address::Updating> updating = address ? address->updating() : std::nullopt;
    std::optional<std::string> listener_error;
    std::optional<std::string> fallback_error;
    std::optional<std::string> fallback_host;
    {
        std::lock_guard guard(remote.state_lock);
        listener_error = remote.listener_error;
        fallback_error = remote.fallback_error;
        fallback_host = remote.fallback_host;
    }
    const std::uint16_t listener_port = remote.listener_port.load();
    const std::uint16_t fallback_port = remote.fallback_listener_port.load();
    json::Value lans = json::Value::array();
    for (const LanInterface& lan : interfaces(remote.network)) lans.push_back({{"address", lan.address}, {"name", lan.name}});
    const std::uint64_t now = now_seconds();

    json::Value info = json::Value::object();
    auto text_or_null = [](const std::optional<std::string>& text) { return text ? json::Value(*text) : json::Value(); };
    {
        auto store = remote.store.lock();
        const Settings settings = settings_of(*store);
        // The bound port wins over the setting: with a fixed address on port 0 the phone needs the
        // number the system picked. With no listener running, the stored port is shown.
        const std::uint16_t port = listener_port ? listener_port : settings.port;
        json::Value phones = json::Value::array();
        for (const Phone* phone : settings.members()) phones.push_back(phone->public_record());
        json::Value guests = json::Value::array();
        for (const Phone* guest : settings.guests(now)) guests.push_back(guest->public_record());
        {
            std::lock_guard guard(remote.code_lock);
            info["pairing"] = remote.code.public_record(now);
        }
        info["enabled"] = settings.enabled;
        info["error"] = text_or_null(listener_error);
        info["fallback"] = {{"enabled", settings.fallback},
                            {"error", text_or_null(fallback_error)},
                            {"port", fallback_port ? fallback_port : settings.fallback_port},
                            {"running", fallback_port != 0},
                            {"url_base", fallback_port && fallback_host
                                             ? json::Value("http://" + *fallback_host + ":" + std::to_string(fallback_port))
                                             : json::Value()}};
        info["guest_access"] = spelling(settings.guest_access);
        info["guests"] = std::move(guests);
        info["guests_browse_library"] = settings.guests_browse_library;
        info["lan"] = {{"interface", text_or_null(settings.interface)}, {"interfaces", std::move(lans)}};
        info["phones"] = std::move(phones);
        info["port"] = port;
        info["running"] = listener_port != 0;
        if (https) {
            json::Value status = https->json(port);
            // Laid over a ready engine only: a certificate that is still being obtained or has
            // failed keeps its own state and error, which matter more than the address update.
            if (updating && status.value("state", "") == "ready") {
                status["state"] = "updating_address";
                status["error"] = updating->last_error ? json::Value(*updating->last_error) : json::Value();
                status["next_retry_at"] = updating->next_try_at ? json::Value(*updating->next_try_at) : json::Value();
            }
            // Copied out before the status is moved into `info` on the next line.
            info["url_base"] = status.contains("url_base") ? status["url_base"] : json::Value();
            info["https"] = std::move(status);
        } else {
            info["url_base"] = "http://" + host_name(remote.network) + ":" + std::to_string(port);
        }
    }
    json::sort_keys(info);
    return info;
}

// The lock covers both the building and the sending. Otherwise a thread with an older status could
// send it after a newer one, and the application would be left showing the older.
json::Value send_remote(Remote& remote) {
    std::lock_guard guard(remote.send_lock);
    json::Value info = remote_info(remote);
    remote.hub.send(event_frame("remote", info));
    return info;
}

// The flag is set before the thread is started, so the first wake isn't lost. Several calls before
// the sender gets to run come out as one frame.
void tell_remote(Remote& remote) {
    {
        std::lock_guard guard(remote.wake_lock);
        remote.wake_flag = true;
    }
    remote.woken.notify_one();
    std::call_once(remote.sender_started, [&] {
        try {
            threads::spawn_plain("remote-status", [&remote] {
                while (true) {
                    {
                        std::unique_lock guard(remote.wake_lock);
                        remote.woken.wait(guard, [&] { return remote.wake_flag; });
                        // Lowered before the status is built, so a change during the sending
                        // raises it again and brings another frame.
                        remote.wake_flag = false;
                    }
                    send_remote(remote);
                }
            });
        } catch (const std::exception& e) {
            std::fprintf(stderr, "zov: remote: can't tell the app its HTTPS status: %s\n", e.what());
        }
    });
}

// Refuses in two steps: what the request alone can show is checked first, and what depends on the
// stored settings inside the write. After a successful write the listeners are followed before the
// answer is built, so the returned status already tells whether they started.
Routed set_remote(Daemon& daemon, Remote& remote, std::string_view bytes) {
    SetBody body;
    try {
        body = read_set_body(bytes);
    } catch (const json::Error& e) {
        return StatusText{400, std::string("invalid JSON: ") + e.what()};
    }
    // Unset ports are skipped. 80 is refused as below 1024; the upper bound was enforced when the
    // body was read.
    for (auto port : {body.port, body.fallback_port})
        if (port && (*port < 1024 || *port == daemon.port))
            return StatusText{400, "port must be 1024-65535 and not zov's own " + std::to_string(daemon.port)};
    if (body.interface) {
        auto lans = interfaces(remote.network);
        if (std::none_of(lans.begin(), lans.end(), [&](const LanInterface& lan) { return lan.name == *body.interface; }))
            return StatusText{400, "no network " + quote(*body.interface) + " with a private address on this computer"};
    }
    // A refused request writes nothing: the port clash is found before the write.
    Routed written = write_settings(remote, [&](Settings& next, Store&) -> Routed {
        // The port as it will be after the write, so a request that brings only a fallback port is
        // compared with the stored main port.
        const std::uint16_t port = body.port.value_or(next.port);
        if (body.fallback_port && *body.fallback_port == port)
            return StatusText{400, "the unencrypted fallback needs a port of its own"};
        next.port = port;
        if (body.fallback_port) next.fallback_port = *body.fallback_port;
        else if (next.fallback_port == port) next.fallback_port = port == 65535 ? 65534 : static_cast<std::uint16_t>(port + 1);
        if (body.enabled) next.enabled = *body.enabled;
        if (body.guest_access) next.guest_access = *body.guest_access;
        if (body.guests_browse_library) next.guests_browse_library = *body.guests_browse_library;
        if (body.fallback) next.fallback = *body.fallback;
        if (body.interface_given) next.interface = body.interface;
        return json::Value();
    });
    if (refused(written)) return written;
    follow_remote(daemon, remote);
    return remote_info(remote);
}

namespace {

// Keeps the certificate engine, and the address updater beside it, for the HTTPS name
// `name` (none: no engine). The engine held after it.
std::shared_ptr<HttpsEngine> follow_engine(Daemon& daemon, Remote& remote, const std::optional<std::string>& name,
                                           const Settings& settings) {
    // Held throughout, so remote_info can't see a new engine beside the address updater of the old
    // one.
    std::lock_guard guard(remote.https_lock);
    if (remote.https && (!name || remote.https->hostname() != *name)) {
        remote.https->stop();
        remote.https.reset();
        if (remote.address) remote.address->stop();
        remote.address.reset();
    }
    if (name && !remote.https && remote.https_factory) {
        Daemon* d = &daemon;
        Remote* r = &remote;
        remote.https = remote.https_factory(*name, [r] { watch_https(*r); });
        if (remote.https && remote.https->broker() && remote.https->clock()) {
            const Network* network = &remote.network;
            remote.address = std::make_shared<Address>(
                remote.https->broker(),
                [network](const std::optional<std::string>& interface) { return lan_address_of(*network, interface); },
                remote.https->clock(), settings.interface);
            // The updater's callback must not keep a replaced engine alive, so it holds the engine
            // weakly and wakes it only if it still exists.
            std::weak_ptr<HttpsEngine> weak = remote.https;
            remote.address->spawn(
                [d, r, weak] {
                    if (auto held = weak.lock()) held->wake();
                    // Runs the whole follow again because follow_fallback binds its listener to
                    // the LAN address itself and has to read it anew.
                    follow_remote(*d, *r);
                },
                [r] { send_remote(*r); });
        }
    }
    // Also for an updater that was kept, which would otherwise go on using the network chosen when
    // it was made.
    if (remote.address) remote.address->choose(settings.interface);
    return remote.https;
}

// Reads the settings and keeps the remote's listener as they ask. The settings read.
Settings follow_listener(Daemon& daemon, Remote& remote) {
    std::unique_lock listener_guard(remote.listener_lock);
    Settings settings;
    {
        auto store = remote.store.lock();
        settings = settings_of(*store);
    }
    const bool running = settings.enabled;
    // A remote that is switched off has no name here, which makes follow_engine stop the engine
    // and its address updater too.
    std::optional<std::string> name = running ? settings.hostname : std::nullopt;
    bool malformed = false;
    if (name && !is_hostname(*name)) {
        std::fprintf(stderr, "zov: remote: %s\n", std::string(kMalformed).c_str());
        name.reset();
        // Remembered apart from the cleared name: with no name there is no engine and no
        // certificate, and without this flag the code below would start a plain listener for a
        // computer enrolled for HTTPS.
        malformed = true;
    }
    // Comes before the listener, which needs the engine's certificate to start and to be compared
    // with.
    std::shared_ptr<HttpsEngine> engine = follow_engine(daemon, remote, name, settings);
    const std::string host = remote.fixed_address ? remote.fixed_address->host : "0.0.0.0";
    const std::uint16_t port = remote.fixed_address ? remote.fixed_address->port : settings.port;
    const std::shared_ptr<const remote_http::Served> served = engine ? engine->served() : nullptr;
    if (remote.listener) {
        // A listener serving another certificate (the engine of an earlier name) is
        // replaced too: it would offer that name and want it in every Host.
        const bool same = running && !malformed && remote.listener->address() == host && remote.listener->port() == port &&
                          remote.listener->served() == served;
        if (!same) {
            // Zeroed before the stop, so the status no longer calls the listener running while it
            // closes. The old one is stopped before a new one starts, as both may want the same
            // port.
            remote.listener_port = 0;
            remote_http::Listener::stop(std::move(remote.listener));
        }
    }
    std::optional<std::string> failure;
    if (malformed) {
        failure = std::string(kMalformed);
    } else if (running && !remote.listener) {
        auto started = listen_remote(daemon, remote, host, port, served, false);
        if (auto* listener = std::get_if<std::unique_ptr<remote_http::Listener>>(&started)) {
            remote.listener = std::move(*listener);
            remote.listener_port = remote.listener->bound_port();
            if (engine) engine->wake();
        } else {
            failure = std::get<std::string>(started);
            std::fprintf(stderr, "zov: remote: %s\n", failure->c_str());
            if (engine) engine->listener_failed(*failure);
        }
    }
    std::lock_guard guard(remote.state_lock);
    // Written on every pass: a listener that started or was kept clears the error of an earlier
    // attempt.
    remote.listener_error = failure;
    return settings;
}

// Keeps the unencrypted fallback listener as `settings` ask, beside an engine only.
void follow_fallback(Daemon& daemon, Remote& remote, const Settings& settings) {
    std::lock_guard fallback_guard(remote.fallback_lock);
    std::optional<std::string> address;
    std::uint16_t port = settings.fallback_port;
    if (remote.fixed_address) {
        address = remote.fixed_address->host;
        // A fixed address that leaves the main port to the system leaves the fallback's to it as
        // well; otherwise the port from the settings is used even with a fixed address.
        if (remote.fixed_address->port == 0) port = 0;
    } else {
        address = lan_address_of(remote.network, settings.interface);
    }
    bool engine_held;
    {
        std::lock_guard guard(remote.https_lock);
        engine_held = remote.https != nullptr;
    }
    // Without an engine the main listener has no certificate and is unencrypted already, so a
    // fallback would add nothing.
    const bool wanted = settings.enabled && settings.fallback && engine_held;
    // Kept only if it is still wanted and both address and port are unchanged. A lost LAN address
    // stops it too, and the block below then reports why none runs.
    if (remote.fallback_listener &&
        !(wanted && address && remote.fallback_listener->address() == *address && remote.fallback_listener->port() == port)) {
        remote.fallback_listener_port = 0;
        {
            std::lock_guard guard(remote.state_lock);
            remote.fallback_host.reset();
        }
        remote_http::Listener::stop(std::move(remote.fallback_listener));
    }
    std::optional<std::string> failure;
    if (wanted && !remote.fallback_listener) {
        if (!address) {
            failure = "no private LAN address for the unencrypted fallback";
        } else {
            auto started = listen_remote(daemon, remote, *address, port, nullptr, true);
            if (auto* listener = std::get_if<std::unique_ptr<remote_http::Listener>>(&started)) {
                remote.fallback_listener = std::move(*listener);
                remote.fallback_listener_port = remote.fallback_listener->bound_port();
                // This guard ends with its block, before the same lock is taken again for the
                // error below.
                std::lock_guard guard(remote.state_lock);
                remote.fallback_host = *address;
            } else {
                failure = std::get<std::string>(started);
                std::fprintf(stderr, "zov: remote: the unencrypted fallback: %s\n", failure->c_str());
            }
        }
    }
    std::lock_guard guard(remote.state_lock);
    remote.fallback_error = failure;
}

}  // namespace

// One follower at a time, from reading the settings to sending the status; two at once could leave
// the fallback on older settings than the listener. The listener goes first because its step
// decides whether an engine is held, which follow_fallback asks.
void follow_remote(Daemon& daemon, Remote& remote) {
    std::lock_guard follow(remote.follow_lock);
    const Settings settings = follow_listener(daemon, remote);
    follow_fallback(daemon, remote, settings);
    send_remote(remote);
}

// Takes the listeners out under their locks and stops them after letting go, so nobody waits on a
// lock while they close. The engine goes last, as the listener takes its certificates from it.
// `fallback_host` may stay set: with the port at 0 the status gives no address for it.
void stop_remote(Remote& remote) {
    std::unique_ptr<remote_http::Listener> listener;
    std::unique_ptr<remote_http::Listener> fallback;
    {
        std::lock_guard guard(remote.listener_lock);
        listener = std::move(remote.listener);
        remote.listener_port = 0;
    }
    {
        std::lock_guard guard(remote.fallback_lock);
        fallback = std::move(remote.fallback_listener);
        remote.fallback_listener_port = 0;
    }
    remote_http::Listener::stop(std::move(listener));
    remote_http::Listener::stop(std::move(fallback));
    std::lock_guard guard(remote.https_lock);
    if (remote.https) remote.https->stop();
    remote.https.reset();
    if (remote.address) remote.address->stop();
    remote.address.reset();
}

}  // namespace zov::remote
