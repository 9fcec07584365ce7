#pragma once
// The daemon's end of the bridge to the application's player: one long-lived event
// stream (GET /streaming/player) that the application holds open. Commands go down it
// numbered by "seq"; the application posts each answer to POST /streaming/player/result
// and the caller waiting for that seq takes it. Only one stream is attached at a time:
// a new one replaces the old.
//
// Every member runs on any thread; all of them meet in one mutex, which no other lock is
// taken under and which is released while a caller waits.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "base/json_fwd.h"
#include "zov/now_playing/identity.h"
#include "zov/playback/queue/queue.h"
#include "zov/support/channel.h"

namespace zov::streaming {

namespace json = korvel::json;
using queue::Failure;
using queue::Service;

// How long a caller waits for the application's answer, whatever the environment holds.
inline constexpr std::chrono::seconds kTimeout{25};
std::chrono::nanoseconds timeout();

struct AppleStatus {
    bool available = false;
    std::optional<std::string> why;
    std::optional<std::string> storefront;
};
struct TidalStatus {
    bool available = false;
    std::optional<std::string> why;
    std::optional<std::string> account;
    std::optional<std::string> country;
};

// The frames of one attached stream, in order; the stream's thread takes them out and
// closes the channel when the application has gone.
using Frames = Channel<std::string>;

// What a phone's pick gave: the songs and where they were picked.
struct Picked {
    std::vector<queue::Item> items;
    queue::Source source;
};

template <class T>
using Outcome = std::variant<T, Failure>;

class Player {
public:
    // `first_seq`: where the commands' numbers start (below 2^52).
    Player(std::chrono::nanoseconds reply_timeout, std::uint64_t first_seq);

    // A new application stream replaces the old one. With `phones`, their ids are the
    // stream's first frame. Gives the attachment's generation and its frames.
    std::pair<std::uint64_t, std::shared_ptr<Frames>> attach_with_phones(
        std::optional<std::string> storefront, std::optional<std::string> why,
        std::optional<std::vector<std::string>> phones);
    // The stream of that generation has ended; an older generation changes nothing.
    void detach(std::uint64_t generation);

    // Sends a command and waits for the answer's `member` (the whole answer when empty).
    Outcome<json::Value> ask(const std::string& event, json::Value data, const std::string& member,
                             std::optional<Service> service);
    // Hands a posted answer to whoever waits for `seq`; dropped when nobody does.
    void answer(std::uint64_t seq, json::Value body);
    // The application's report of its services; refusals as the route answers them.
    Outcome<json::Value> status(std::string_view body);
    // The player information: each service's availability and browse kinds.
    json::Value info();
    // Hands a `Set` or `Append` to the player; `before_set` runs (without the lock)
    // ahead of a `Set`, once the service is known to play. Other commands need nothing.
    std::optional<Failure> feed(const queue::Command& command, const std::function<void()>& before_set);
    // A queued song's catalogue facts ("identity"); 502 when the answer is no lookup.
    Outcome<identity::Lookup> identity(Service service, const std::string& id);
    // A phone's pick (the body of POST /streaming/play): its songs, browsed on the computer.
    Outcome<Picked> lookup(std::string_view body);
    // A phone's search of a service's catalogue: the answer's "search" value.
    Outcome<json::Value> search(const std::string& service, const std::string& q);
    // A phone's browse page, checked before the application sees it; `as` is the phone
    // whose own sign-in browses. Texts as the phone sent them.
    Outcome<json::Value> browse_as(const std::string& service, const std::string& kind,
                                   const std::optional<std::string>& id, const std::optional<std::string>& q,
                                   const std::optional<std::string>& offset, const std::optional<std::string>& as);
    // A phone starts signing in (the body of POST /streaming/login): {"url": page}.
    Outcome<json::Value> login(std::string_view body, const std::string& phone, bool guest, const std::string& origin);
    // A phone brings back what the sign-in page gave: {"account": value}.
    Outcome<json::Value> finish_login(std::string_view body, const std::string& phone, bool guest);
    // The phone's sign-ins as the application holds them: {"apple", "tidal"}.
    Outcome<json::Value> accounts(const std::string& phone);
    // Adds a phone to those known as paired.
    void knows(const std::string& phone);
    // Tells the application to forget a phone's sign-ins (all of them without a service).
    void logout(const std::string& phone, std::optional<Service> service);
    // The phones still paired: every phone the player knew that is not among them is
    // signed out of all its services (a "logout" frame, when an application is attached).
    void paired(const std::vector<std::string>& phones);
    // Whether an application holds the stream.
    bool attached();

private:
    struct Holder {
        std::shared_ptr<Frames> sender;
        AppleStatus apple;
        TidalStatus tidal;
        std::uint64_t generation = 0;
    };
    // The holder's generation when the service can play; else the refusal.
    Outcome<std::uint64_t> playable(Service service);  // with `mutex_` held

    const std::chrono::nanoseconds timeout_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::optional<Holder> holder_;                                // guarded by mutex_
    std::map<std::uint64_t, std::optional<json::Value>> pending_;  // guarded by mutex_
    std::set<std::string> phones_;                                // guarded by mutex_
    std::uint64_t generations_ = 0;                               // guarded by mutex_
    std::uint64_t next_seq_;                                      // guarded by mutex_
    std::uint64_t last_set_ = 0;                                  // guarded by mutex_
};

// A random start for the commands' numbers, below 2^52; throws std::runtime_error
// "couldn't seed player commands" without an entropy source.
std::uint64_t random_first_seq();

// The songs of a browse answer: kind "song", not unplayable, at most 200.
std::vector<queue::Item> songs(const json::Value& answer, Service service);
// Why a browse answer's songs can't play: the first song marked unplayable gives its "why"
// (one line of at most `kMostWhy` bytes), else `kCantPlayHere`; none when no song is held back.
inline constexpr std::size_t kMostWhy = 300;
inline constexpr const char* kCantPlayHere = "That can't play on this computer.";
std::optional<std::string> held_back(const json::Value& answer);

// The address the phone page was reached at, from the Host header and whether the
// request came over HTTPS; the refusal when a sign-in can't return there.
Outcome<std::string> origin(const std::string* host, bool secure);
// A sign-in id: 22 to 64 ASCII letters, digits, "-" or "_".
bool login_id(std::string_view text);
// Nothing when `q` is an https link a browse of kind "link" takes; else the refusal.
std::optional<Failure> link(std::string_view q);
// Whether a browse reads the computer's own library.
bool mac_library(std::string_view kind, const std::optional<std::string>& id);

// The browse kinds each service offers.
const std::vector<std::string>& kinds(Service service);

}  // namespace zov::streaming
