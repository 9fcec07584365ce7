#pragma once
// The phone remote inside the daemon: its runtime record (what is not stored: the
// pairing code, pending links, listeners and their state, the members index) and the
// daemon's operations on it, from identifying a phone's request to following the
// settings with listeners.
//
// Lock order: `follow_lock`, then `listener_lock` or `send_lock`, then the store lock,
// then the small locks (`code_lock`, `last_seen_lock`, ...) one at a time.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "base/json.h"
#include "zov/services/daemon.h"
#include "zov/https/broker.h"
#include "zov/https/served.h"
#include "zov/remote/address.h"
#include "zov/remote/listener.h"
#include "zov/remote/members.h"
#include "zov/remote/network.h"
#include "zov/remote/pairing.h"
#include "zov/remote/phone_event.h"
#include "zov/remote/settings.h"

namespace zov::remote {

struct FixedAddress {
    std::string host;
    std::uint16_t port = 0;
};

// The certificate engine as the remote follows it (the HTTPS certificate of an
// enrolled host name). Any thread.
class HttpsEngine {
public:
    virtual ~HttpsEngine() = default;
    virtual std::string hostname() const = 0;
    virtual std::shared_ptr<const remote_http::Served> served() const = 0;
    // The status object ("state", "hostname", "url_base", ...) for the listener's port.
    virtual korvel::json::Value json(std::uint16_t port) const = 0;
    // The listener could not start: the engine shows it.
    virtual void listener_failed(const std::string& error) = 0;
    virtual void wake() = 0;
    virtual void stop() = 0;
    // The account service's broker and the clock for the LAN address follower; none
    // when the engine has no broker.
    virtual std::shared_ptr<remote_tls::Broker> broker() const { return nullptr; }
    virtual std::shared_ptr<remote_tls::Clock> clock() const { return nullptr; }
};
// Makes and starts the engine for a host name; `changed` is called whenever its status
// changes.
using HttpsFactory = std::function<std::shared_ptr<HttpsEngine>(const std::string& hostname, std::function<void()> changed)>;

// A phone identified by its cookie.
struct Caller {
    std::string id;
    Role role = Role::Member;
    std::optional<Level> level;  // guests only
};

inline constexpr std::string_view kNotPaired = "this phone isn't paired: enter the code from Settings > Remote on the computer";
inline constexpr std::string_view kGuestOver = "Your 12 hours as a guest are up: ask for a new invite.";
inline constexpr std::string_view kInviteFull = "This invite has all the guests it takes: ask for a new one.";
inline constexpr std::string_view kGuestsFull =
    "korvel has all the guests it takes: ask someone at the computer to remove a guest first.";

class Remote {
public:
    Remote(StoreService& store, Hub& hub, PlaybackService& playback, std::optional<FixedAddress> fixed_address,
           std::optional<std::filesystem::path> page, const Network& network = system_network(), HttpsFactory https = {});
    Remote(const Remote&) = delete;
    Remote& operator=(const Remote&) = delete;
    ~Remote();

    // The daemon's parts the remote uses: the store, whose "remote" member holds the
    // phones and the settings; the event hub, for the "remote" frame; the playback
    // service, whose player bridge hears which phones are paired.
    StoreService& store;
    Hub& hub;
    PlaybackService& playback;

    const std::optional<FixedAddress> fixed_address;
    const std::optional<std::filesystem::path> page;  // "Resources/remote.html"
    const Network& network;
    const HttpsFactory https_factory;

    std::mutex code_lock;
    Code code;  // guarded by code_lock
    std::mutex pairings_lock;
    Pairings pairings;  // guarded by pairings_lock
    std::mutex last_seen_lock;
    std::chrono::steady_clock::time_point last_seen_saved;  // guarded by last_seen_lock

    std::mutex follow_lock;
    std::mutex listener_lock;
    std::unique_ptr<remote_http::Listener> listener;  // guarded by listener_lock
    std::mutex fallback_lock;
    std::unique_ptr<remote_http::Listener> fallback_listener;  // guarded by fallback_lock
    std::mutex state_lock;
    std::optional<std::string> listener_error;  // guarded by state_lock
    std::optional<std::string> fallback_error;  // guarded by state_lock
    std::optional<std::string> fallback_host;   // guarded by state_lock
    std::mutex https_lock;
    std::shared_ptr<HttpsEngine> https;  // guarded by https_lock
    std::shared_ptr<Address> address;    // guarded by https_lock: the LAN address follower
    std::atomic<std::uint16_t> listener_port{0};
    std::atomic<std::uint16_t> fallback_listener_port{0};

    std::mutex send_lock;
    std::mutex wake_lock;
    std::condition_variable woken;
    bool wake_flag = false;  // guarded by wake_lock
    std::once_flag sender_started;

    Members members;  // republished after every save of the phones
    analytics::Limiter limiter;
    // The listeners' limits; tests make them smaller.
    remote_http::Limits limits;
};

// Whole seconds since 1970; 0 before it.
std::uint64_t now_seconds();

// --- the store ---------------------------------------------------------------------
// The remote settings of a store (defaults when it holds none).
Settings settings_of(const Store& store);
// A store write of the remote settings: copy, revision + 1, change, stamp, save, swap
// in, publish the members index and, when synced settings changed, the "sync" frame.
// `change` returns a value (the write goes on) or a refusal (nothing is written);
// `write_refused` writes the copy even when `change` refuses.
using SettingsChange = std::function<Routed(Settings& next, Store& store)>;
Routed write_settings(Remote& remote, const SettingsChange& change, bool write_refused = false);
// Publishes the store's phones into the members index (start-up).
void publish_members(Remote& remote);

// --- identification ----------------------------------------------------------------
std::variant<Caller, std::string> caller(Remote& remote, const request::Request& request);
bool still_paired(StoreService& store, std::string_view id);
// The second (since 1970) the phone's pairing runs out at, as the store holds it now: the
// largest there is when only a change of the store ends it; none when it is not paired.
std::optional<std::uint64_t> paired_until(StoreService& store, std::string_view id);
bool is_member(StoreService& store, std::string_view id);
std::optional<Level> guest_level(StoreService& store, std::string_view id);
std::vector<std::string> paired_ids(StoreService& store);
// An audition owner token: 1 to 64 ASCII letters, digits or hyphens.
std::optional<StatusText> check_owner(std::string_view token);

// --- pairing, guests and phones -----------------------------------------------------
Routed open_pairing(Remote& remote);
Routed close_pairing(Remote& remote);
Routed start_pairing_as(Remote& remote, std::string_view id);
void pair_phone(Remote& remote, request::Request request);
void link_phone(Remote& remote, request::Request request, const std::string& caller_id);
void pair_guest(Remote& remote, request::Request request);
void invite(Remote& remote, request::Request request, const std::string& caller_id);
void end_invites(Remote& remote, request::Request request, const std::string& caller_id);
Routed remove_guests(Remote& remote, std::optional<std::string_view> id);
Routed revoke(Remote& remote, std::string_view id);
// Renames a phone or guest; the refusal's status and sentence, or none.
std::optional<StatusText> rename(Remote& remote, std::string_view id, std::string_view body);
void me(Remote& remote, request::Request request, const std::string& id);
void rename_me(Remote& remote, request::Request request, const std::string& id);

// --- status and settings --------------------------------------------------------------
korvel::json::Value remote_info(Remote& remote);
korvel::json::Value send_remote(Remote& remote);
// Asks the "remote-status" thread to send the status soon. Any thread.
void tell_remote(Remote& remote);
Routed set_remote(Daemon& daemon, Remote& remote, std::string_view body);
// Starts, moves and stops the listeners as the settings say, then sends the status.
void follow_remote(Daemon& daemon, Remote& remote);
// Starts a phone listener on `host`:`port` with the phone gate and dispatcher: HTTPS
// with `served`, else the fallback with `fallback`, else the plain listener answering
// only to this computer's own names. The failure's sentence otherwise.
std::variant<std::unique_ptr<remote_http::Listener>, std::string> listen_remote(
    Daemon& daemon, Remote& remote, const std::string& host, std::uint16_t port,
    std::shared_ptr<const remote_http::Served> served, bool fallback);
// What the certificate engine calls whenever its status changes: the application is
// told soon, on the "remote-status" thread. Any thread; waits for nothing.
void watch_https(Remote& remote);
// Stops every listener and engine (the way out).
void stop_remote(Remote& remote);

// --- phones' requests ---------------------------------------------------------------
remote_http::Gated remote_gate(Remote& remote, request::Request request);
void dispatch_remote(Daemon& daemon, Remote& remote, request::Request request);
// POST /remote/analytics of the local interface: 204, or 400 for a body that is not
// a usage event; every local caller shares the key "127.0.0.1".
void post_analytics(Remote& remote, StreamCall call);

// Builds the daemon's remote, publishes its members index and adds its step of the way
// out (listeners stopped, phones' last-seen times saved); its rows of the route table
// are added by `install_remote_routes` (routes/table.h). Start-up, before publication.
void install_remote(Daemon& daemon, std::optional<FixedAddress> fixed_address);

// Reads, limits and relays a phone usage event under the rate limit's key.
std::optional<StatusText> phone_analytics(Remote& remote, const std::string& key, std::string_view body);

}  // namespace zov::remote
