/*
 * Links the phones' requests to the one player stream that is attached, the holder. A request goes
 * out as an event frame with a fresh seq, and ask() sleeps on changed_ until answer() fills the
 * slot of that seq, the holder changes, a newer set overtakes it or time runs out. feed(),
 * lookup() and identity() are built on ask(), while logout() and paired() send without waiting.
 * status() records what each service can do, which playable() checks before a request and info()
 * reports. The holder, the slots and the phone list are guarded by mutex_.
 */
#include "zov/playback/streaming/player.h"

#include <sys/random.h>

#include <algorithm>
#include <stdexcept>

#include "base/json.h"
#include "zov/http/hub.h"
#include "zov/support/quoted.h"

namespace zov::streaming {

namespace {

const char* const kNotRunning = "korvel isn't running on the computer";

std::string default_why(Service service) {
    return service == Service::Apple ? "Apple Music can't play on the computer." : "TIDAL isn't signed in on the computer.";
}

std::string service_title(Service service) { return service == Service::Apple ? "Apple Music" : "TIDAL"; }

// Accepts 1 to 20 ASCII digits. It limits the length, not the value: twenty nines pass although
// they exceed 64 bits, so ids stay text throughout.
bool digits(const std::string& text) {
    return !text.empty() && text.size() <= 20 &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

json::Value kinds_json(Service service) {
    json::Value list = json::Value::array();
    for (const auto& k : kinds(service)) list.push_back(k);
    return list;
}

// Keeps the key in the output with an explicit null, so a reader can count on the member being
// there.
json::Value text_or_null(const std::optional<std::string>& text) { return text ? json::Value(*text) : json::Value(nullptr); }

// The braces fill AppleStatus by position. why and storefront are read the same way, so swapping
// them would still compile and mix them up; keep the order of the struct's fields.
AppleStatus read_apple(const json::Value& value) {
    json::expect_object(value, "struct AppleStatus");
    queue::read::only_keys(value, {"available", "why", "storefront"});
    return {json::to_bool(json::need(value, "available"), "available"), queue::read::text_or_none(value, "why"),
            queue::read::text_or_none(value, "storefront")};
}

// Filled by position as well, here with three texts in a row: why, account, country.
TidalStatus read_tidal(const json::Value& value) {
    json::expect_object(value, "struct TidalStatus");
    queue::read::only_keys(value, {"available", "why", "account", "country"});
    return {json::to_bool(json::need(value, "available"), "available"), queue::read::text_or_none(value, "why"),
            queue::read::text_or_none(value, "account"), queue::read::text_or_none(value, "country")};
}

}  // namespace

std::chrono::nanoseconds timeout() { return kTimeout; }

// The lists are static, so the returned reference stays good for the life of the program. Apple
// has "recent" and "charts", which TIDAL lacks; info() sends both lists along with the status.
const std::vector<std::string>& kinds(Service service) {
    static const std::vector<std::string> apple = {"search",          "suggest",         "link",           "artist",
                                                   "album",           "playlist",        "library-playlists",
                                                   "library-albums",  "library-songs",   "library-artists",
                                                   "recent",          "recommendations", "charts"};
    static const std::vector<std::string> tidal = {"search",         "suggest",       "link",           "artist",
                                                   "album",          "playlist",      "library-playlists",
                                                   "library-albums", "library-songs", "library-artists",
                                                   "recommendations"};
    return service == Service::Apple ? apple : tidal;
}

std::uint64_t random_first_seq() {
    std::uint64_t bits = 0;
    if (getentropy(&bits, sizeof bits) != 0) throw std::runtime_error("couldn't seed player commands");
    // Dropping 12 of 64 bits leaves a number below 2^52. Counting up from there stays within what
    // a double holds exactly (up to 2^53), which matters to JSON readers that keep numbers as
    // doubles.
    return bits >> 12;
}

// ask() raises the counter before using it, so with first_seq 41 the first request carries 42.
Player::Player(std::chrono::nanoseconds reply_timeout, std::uint64_t first_seq)
    : timeout_(reply_timeout), next_seq_(first_seq) {}

// Makes a new stream the holder and closes the one before it, so the newest wins. The returned
// generation is what the caller must later give to detach().
std::pair<std::uint64_t, std::shared_ptr<Frames>> Player::attach_with_phones(
    std::optional<std::string> storefront, std::optional<std::string> why, std::optional<std::vector<std::string>> phones) {
    auto frames = std::make_shared<Frames>();
    std::uint64_t generation = 0;
    {
        std::lock_guard lock(mutex_);
        if (phones) {
            json::Value ids = json::Value::array();
            for (const auto& id : *phones) ids.push_back(id);
            // Sent before the stream becomes the holder, and under the lock, so the list of phones
            // comes ahead of any request or logout on this stream.
            frames->send(event_frame("phones", json::Value{{"ids", std::move(ids)}}));
            phones_ = std::set<std::string>(phones->begin(), phones->end());
        }
        generation = ++generations_;
        if (holder_) holder_->sender->close();
        Holder holder;
        holder.sender = frames;
        // Apple counts as available exactly when no reason against it was given. The TIDAL side
        // keeps its default values until status() brings a report.
        holder.apple = AppleStatus{!why.has_value(), why, storefront};
        holder.generation = generation;
        holder_ = std::move(holder);
    }
    // Requests still waiting on the replaced stream wake here, see another generation and give up
    // at once instead of sitting out their timeout.
    changed_.notify_all();
    return {generation, frames};
}

void Player::detach(std::uint64_t generation) {
    {
        std::lock_guard lock(mutex_);
        // A replaced stream may end after its successor attached. If 1 was replaced by 2,
        // detach(1) finds generation 2 and leaves it alone.
        if (!holder_ || holder_->generation != generation) return;
        holder_->sender->close();
        holder_.reset();
    }
    changed_.notify_all();
}

bool Player::attached() {
    std::lock_guard lock(mutex_);
    return holder_.has_value();
}

// Takes no lock itself: the caller must hold mutex_. On success it gives the holder's generation,
// by which ask() later notices that the holder changed.
Outcome<std::uint64_t> Player::playable(Service service) {
    if (!holder_) return Failure{409, kNotRunning};
    const bool available = service == Service::Apple ? holder_->apple.available : holder_->tidal.available;
    if (available) return holder_->generation;
    const auto& why = service == Service::Apple ? holder_->apple.why : holder_->tidal.why;
    return Failure{409, why ? *why : default_why(service)};
}

// Sends one request and blocks the calling thread until it is settled. With a service the request
// is refused unless that service is available; without one, a holder is enough. `data` must be a
// JSON object, since the seq is added to it. `member` names the part of the answer to return, and
// an empty name returns all of it.
Outcome<json::Value> Player::ask(const std::string& event, json::Value data, const std::string& member,
                                 std::optional<Service> service) {
    // The lock is held from the check of the holder through the send, so the generation noted is
    // that of the stream which gets the frame. Only the wait below releases it.
    std::unique_lock lock(mutex_);
    std::uint64_t generation = 0;
    if (!service) {
        if (!holder_) return Failure{409, kNotRunning};
        generation = holder_->generation;
    } else {
        auto ok = playable(*service);
        if (auto* refusal = std::get_if<Failure>(&ok)) return *refusal;
        generation = std::get<std::uint64_t>(ok);
    }
    const std::uint64_t seq = ++next_seq_;
    data["seq"] = seq;
    // A refused send means the stream is gone. The holder is dropped right away, and the notify
    // lets other waiting requests find that out too.
    if (!holder_->sender->send(event_frame(event, std::move(data)))) {
        holder_.reset();
        changed_.notify_all();
        return Failure{409, kNotRunning};
    }
    if (event == "set") last_set_ = seq;
    // The slot is made after the send but under the same hold of the lock, so even an immediate
    // answer has to wait in answer() until its slot exists.
    pending_[seq] = std::nullopt;
    // Wakes an earlier set that is still waiting. If set 8 waits and set 9 goes out, last_set_
    // becomes 9 and 8 ends with 409; appends and browses aren't overtaken.
    changed_.notify_all();
    // Fixed once, before the loop: changed_ is shared by all requests, and wakeups meant for
    // others must not lengthen this wait.
    const auto deadline = std::chrono::steady_clock::now() + timeout_;
    Outcome<json::Value> outcome = Failure{504, "The computer didn't answer in time."};
    std::optional<json::Value> body;
    for (;;) {
        // Looked at before the other ways out, so an answer that has arrived counts even if the
        // holder has since changed or the deadline has passed.
        if (auto& slot = pending_[seq]; slot) {
            body = std::move(*slot);
            break;
        }
        if (event == "set" && last_set_ != seq) {
            outcome = Failure{409, "Another phone picked something just after you."};
            break;
        }
        // A holder being there isn't enough: after a reattach it is another stream, which never
        // received this request.
        if (!holder_ || holder_->generation != generation) {
            outcome = Failure{409, "The computer's player stopped."};
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline) break;
        changed_.wait_until(lock, deadline);
    }
    // From here a late answer finds no slot, and answer() drops it.
    pending_.erase(seq);
    lock.unlock();
    if (!body) return outcome;
    // A text in "error" wins over whatever else the answer holds. Below, a member that is null
    // counts as missing.
    if (const json::Value* error = json::find(*body, "error"); error != nullptr && error->is_string())
        return Failure{502, error->get<std::string>()};
    if (member.empty()) return std::move(*body);
    if (const json::Value* value = json::find(*body, member); value != nullptr && !value->is_null()) return *value;
    return Failure{502, "the computer's player answered without " + member};
}

// Asks without a service, so facts about a song can be had while that service is unavailable for
// playing. The empty member name brings the whole answer back, because the facts may sit at either
// of two levels.
Outcome<identity::Lookup> Player::identity(Service service, const std::string& id) {
    auto answer = ask("identity", json::Value{{"id", id}, {"service", std::string(queue::name(service))}}, "", std::nullopt);
    if (auto* failure = std::get_if<Failure>(&answer)) return *failure;
    try {
        // The application answers in its "identity" member; an answer that carries the
        // facts at its top level is read as it is.
        const json::Value& whole = std::get<json::Value>(answer);
        const json::Value* member = whole.is_object() ? json::find(whole, "identity") : nullptr;
        return identity::read_lookup(member != nullptr && member->is_object() ? *member : whole);
    } catch (const json::Error& error) {
        return Failure{502, std::string("the computer's identity: ") + error.what()};
    }
}

void Player::answer(std::uint64_t seq, json::Value body) {
    {
        std::lock_guard lock(mutex_);
        auto it = pending_.find(seq);
        // Nobody waits for this seq: it timed out, was overtaken or was never sent. The body is
        // dropped rather than stored, so pending_ doesn't grow.
        if (it == pending_.end()) return;
        it->second = std::move(body);
    }
    // One condition serves every waiting request, so all must wake and look at their own slot;
    // waking a single one could pick the wrong thread.
    changed_.notify_all();
}

// A service that is absent or null in the body keeps its earlier status. Everything is parsed
// before the lock is taken, so a body that fails halfway changes neither service.
Outcome<json::Value> Player::status(std::string_view body) {
    std::optional<AppleStatus> apple;
    std::optional<TidalStatus> tidal;
    try {
        json::Value value = json::parse(body);
        json::expect_object(value, "struct StatusRequest");
        queue::read::only_keys(value, {"apple", "tidal"});
        if (const json::Value* a = json::find(value, "apple"); a != nullptr && !a->is_null()) apple = read_apple(*a);
        if (const json::Value* t = json::find(value, "tidal"); t != nullptr && !t->is_null()) tidal = read_tidal(*t);
    } catch (const json::Error& e) {
        return Failure{400, std::string("invalid JSON: ") + e.what()};
    }
    {
        std::lock_guard lock(mutex_);
        if (!holder_) return Failure{409, "nothing holds the player stream"};
        if (apple) holder_->apple = *apple;
        if (tidal) holder_->tidal = *tidal;
    }
    // info() locks mutex_ itself, which is why the block above ends first. If the holder leaves in
    // between, the reply says that nothing is running.
    return info();
}

// A reason is given only for an unavailable service: its own if it sent one, else the default
// sentence. An available service reports null even if a reason is stored.
json::Value Player::info() {
    std::lock_guard lock(mutex_);
    json::Value apple = json::Value::object();
    json::Value tidal = json::Value::object();
    if (!holder_) {
        apple = {{"available", false}, {"why", kNotRunning}, {"storefront", nullptr}};
        tidal = {{"available", false}, {"why", kNotRunning}, {"account", nullptr}, {"country", nullptr}};
    } else {
        const auto& a = holder_->apple;
        apple = {{"available", a.available},
                 {"why", a.available ? json::Value(nullptr) : json::Value(a.why.value_or(default_why(Service::Apple)))},
                 {"storefront", text_or_null(a.storefront)}};
        const auto& t = holder_->tidal;
        tidal = {{"available", t.available},
                 {"why", t.available ? json::Value(nullptr) : json::Value(t.why.value_or(default_why(Service::Tidal)))},
                 {"account", text_or_null(t.account)},
                 {"country", text_or_null(t.country)}};
    }
    apple["kinds"] = kinds_json(Service::Apple);
    tidal["kinds"] = kinds_json(Service::Tidal);
    json::Value out = {{"apple", std::move(apple)}, {"tidal", std::move(tidal)}};
    json::sort_keys(out);
    return out;
}

// Passes a set or append on to the player and waits for its answer; any other command needs
// nothing from the player and succeeds at once. An empty result means success.
std::optional<Failure> Player::feed(const queue::Command& command, const std::function<void()>& before_set) {
    const queue::Entry* entry = nullptr;
    const std::vector<queue::Entry>* then = nullptr;
    std::optional<Service> pause;
    const auto* set = std::get_if<queue::Set>(&command);
    if (set != nullptr) {
        entry = &set->entry;
        then = &set->then;
        pause = set->pause;
    } else if (const auto* append = std::get_if<queue::Append>(&command)) {
        entry = &append->entry;
        then = &append->then;
    } else {
        return std::nullopt;
    }
    const Service service = entry->item.service;
    {
        // An early check, so that before_set doesn't run for a service that can't play. ask()
        // checks again, since the lock is released in between.
        std::lock_guard lock(mutex_);
        auto ok = playable(service);
        if (auto* refusal = std::get_if<Failure>(&ok)) return *refusal;
    }
    // Called without the lock, so it may use the Player itself. The set can still fail after this
    // has run.
    if (set != nullptr && before_set) before_set();
    json::Value data = json::Value::object();
    data["entry"] = queue::write(*entry);
    // Only TIDAL is sent the entries that follow; for Apple `then` is left out of the frame.
    if (service == Service::Tidal) {
        json::Value list = json::Value::array();
        for (const auto& e : *then) list.push_back(queue::write(e));
        data["then"] = std::move(list);
    }
    if (set != nullptr && pause) data["pause"] = std::string(queue::name(*pause));
    auto answered = ask(set != nullptr ? "set" : "append", std::move(data), "played", service);
    if (auto* refusal = std::get_if<Failure>(&answered)) return *refusal;
    return std::nullopt;
}

// Gathers the songs of all sections in page order, at most 200 in total. An item without a usable
// id or title is passed over, not treated as an error.
std::vector<queue::Item> songs(const json::Value& answer, Service service) {
    std::vector<queue::Item> out;
    const json::Value* sections = json::find(answer, "sections");
    if (sections == nullptr || !sections->is_array()) return out;
    for (const auto& section : *sections) {
        const json::Value* items = json::find(section, "items");
        if (items == nullptr || !items->is_array()) continue;
        for (const auto& item : *items) {
            if (out.size() >= 200) return out;
            const json::Value* kind = json::find(item, "kind");
            if (kind == nullptr || !kind->is_string() || kind->get<std::string>() != "song") continue;
            const json::Value* playable = json::find(item, "playable");
            // Only an explicit false rules a song out; one that says nothing about it is taken as
            // playable.
            if (playable != nullptr && playable->is_boolean() && !playable->get<bool>()) continue;
            const json::Value* id = json::find(item, "id");
            const json::Value* title = json::find(item, "title");
            if (id == nullptr || !id->is_string() || !digits(id->get<std::string>())) continue;
            if (title == nullptr || !title->is_string() || title->get<std::string>().empty()) continue;
            queue::Item song;
            song.service = service;
            song.id = id->get<std::string>();
            song.title = title->get<std::string>();
            auto text = [&](std::string_view key) -> std::optional<std::string> {
                const json::Value* v = json::find(item, key);
                return v != nullptr && v->is_string() ? std::optional(v->get<std::string>()) : std::nullopt;
            };
            // The subtitle stands in only when "artist" is missing or not a text. An artist given
            // as an empty text stays empty.
            song.artist = text("artist").value_or(text("subtitle").value_or(""));
            song.album = text("album");
            song.artwork = text("artwork");
            if (const json::Value* d = json::find(item, "duration"); d != nullptr && d->is_number())
                song.duration = d->get<double>();
            out.push_back(std::move(song));
        }
    }
    return out;
}

// Tells why a page gave no songs: finds the first song marked unplayable and returns its reason.
// Nothing is returned when no song is marked so, which lookup() reads as the songs not being
// there.
std::optional<std::string> held_back(const json::Value& answer) {
    const json::Value* sections = json::find(answer, "sections");
    if (sections == nullptr || !sections->is_array()) return std::nullopt;
    for (const auto& section : *sections) {
        const json::Value* items = json::find(section, "items");
        if (items == nullptr || !items->is_array()) continue;
        for (const auto& item : *items) {
            const json::Value* kind = json::find(item, "kind");
            const json::Value* playable = json::find(item, "playable");
            if (kind == nullptr || !kind->is_string() || kind->get<std::string>() != "song") continue;
            if (playable == nullptr || !playable->is_boolean() || playable->get<bool>()) continue;
            // The computer's own words for the phone, when it gave a short line of them.
            const json::Value* why = json::find(item, "why");
            if (why != nullptr && why->is_string()) {
                const std::string& text = why->get_ref<const std::string&>();
                // An empty, overlong or many-line reason is replaced by the fixed sentence, so the
                // result is one short line.
                if (!text.empty() && text.size() <= kMostWhy && text.find_first_of("\r\n") == std::string::npos)
                    return text;
            }
            return std::string(kCantPlayHere);
        }
    }
    return std::nullopt;
}

// Turns a play request into queue items in three steps: check the body, ask the player to browse,
// and pick the songs out of the page. A bad body gives 400 before anything is sent.
Outcome<Picked> Player::lookup(std::string_view body) {
    std::string service_word;
    std::optional<std::vector<std::string>> ids;
    std::optional<std::string> album;
    try {
        json::Value value = json::parse(body);
        json::expect_object(value, "struct PlayRequest");
        queue::read::only_keys(value, {"service", "ids", "album"});
        service_word = json::to_string(json::need(value, "service"), "service");
        if (const json::Value* v = json::find(value, "ids"); v != nullptr && !v->is_null()) {
            ids.emplace();
            for (const auto& id : queue::read::sequence(*v, "ids")) ids->push_back(json::to_string(id, "ids"));
        }
        album = queue::read::text_or_none(value, "album");
    } catch (const json::Error& e) {
        return Failure{400, std::string("invalid JSON: ") + e.what()};
    }
    if (service_word != "apple" && service_word != "tidal")
        return Failure{400, "no service " + quote(service_word) + ": apple or tidal"};
    const Service service = service_word == "apple" ? Service::Apple : Service::Tidal;
    // Equal means both were given or neither was, and both cases are refused. "ids": null counts
    // as not given.
    if (ids.has_value() == album.has_value()) return Failure{400, "expected ids or album, not both"};
    json::Value data = json::Value::object();
    data["service"] = service_word;
    if (album) {
        if (!digits(*album)) return Failure{400, "bad album id " + quote(*album)};
        data["kind"] = "album";
        data["id"] = *album;
    } else {
        // The upper bound matches the 200 at which songs() stops, so a full request isn't cut
        // short.
        if (ids->empty() || ids->size() > 200) return Failure{400, "ids must be 1 to 200 songs"};
        for (const auto& id : *ids)
            if (!digits(id)) return Failure{400, "bad song id " + quote(id)};
        data["kind"] = "songs";
        data["ids"] = *ids;
    }
    auto answered = ask("browse", std::move(data), "browse", service);
    if (auto* refusal = std::get_if<Failure>(&answered)) return *refusal;
    // A reference into `answered`, which must therefore outlive every use of `page`.
    const json::Value& page = std::get<json::Value>(answered);
    Picked picked;
    picked.items = songs(page, service);
    if (picked.items.empty()) {
        // Songs the service has but this computer can't play are told as such, not as missing.
        if (auto why = held_back(page)) return Failure{502, std::move(*why)};
        return Failure{502, "None of that is on " + service_title(service) + "."};
    }
    const queue::Item& first = picked.items.front();
    if (album) {
        picked.source.kind = queue::Kind::Album;
        picked.source.id = *album;
        const json::Value* title = json::find(page, "title");
        // The page's own title comes first, then the album named by the first song, then that
        // song's title. `first` exists because an empty pick has already returned.
        picked.source.title = title != nullptr && title->is_string() ? title->get<std::string>()
                              : first.album                         ? *first.album
                                                                    : first.title;
    } else {
        picked.source.kind = queue::Kind::Songs;
        picked.source.title = first.title;
    }
    return picked;
}

// Without a service the frame names only the phone. With no holder the message isn't kept for
// later.
void Player::logout(const std::string& phone, std::optional<Service> service) {
    json::Value data = {{"phone", phone}};
    if (service) data["service"] = std::string(queue::name(*service));
    std::lock_guard lock(mutex_);
    if (holder_) holder_->sender->send(event_frame("logout", std::move(data)));
}

// Compares the new list with the last one and sends a logout for each phone that is gone. From A
// and B to B and C, a logout goes out for A, and C is merely recorded.
void Player::paired(const std::vector<std::string>& phones) {
    std::set<std::string> still(phones.begin(), phones.end());
    std::lock_guard lock(mutex_);
    if (holder_)
        for (const std::string& phone : phones_)
            if (!still.contains(phone)) holder_->sender->send(event_frame("logout", json::Value{{"phone", phone}}));
    // The list is replaced even when nothing is attached, so phones dropped meanwhile get no
    // logout later; a stream that attaches can be given the current ids instead.
    phones_ = std::move(still);
}

}  // namespace zov::streaming
