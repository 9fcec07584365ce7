#include "app/player/player_bridge.h"

#include <QByteArray>

#include "app/support/log.h"


namespace korvel::app {

namespace {

const char* const kCouldNotLoad = "Your music couldn't load on this computer. Try again.";

std::string encoded(const std::string& text) {
    return QByteArray::fromStdString(text).toPercentEncoding().toStdString();
}

template <class T>
std::optional<T> decoded(const std::function<void(const std::string&)>& log, const std::string& name,
                         const std::string& data) {
    try {
        return json::decode<T>(data);
    } catch (const std::exception& e) {
        // Sign-in commands carry what the user typed: their reason is never logged.
        if (name.starts_with("login"))
            log("korvel: couldn't read zov's " + name + " command");
        else
            log("korvel: couldn't read zov's " + name + " command: " + e.what());
        return std::nullopt;
    }
}

PlayerResult failed(std::int64_t seq, std::string sentence) {
    PlayerResult result;
    result.seq = seq;
    result.error = std::move(sentence);
    return result;
}

PlayerResult browsed(std::int64_t seq, BrowsePage page) {
    PlayerResult result;
    result.seq = seq;
    result.browse = std::move(page);
    return result;
}

// A search page as phones read a search: at most 25 songs and 10 albums.
json::Value found(const BrowsePage& page) {
    json::Value songs = json::Value::array();
    json::Value albums = json::Value::array();
    for (const auto& section : page.sections) {
        for (const auto& item : section.items) {
            auto text = [](const std::optional<std::string>& v) { return v ? json::Value(*v) : json::Value(nullptr); };
            if (section.id == "songs" && item.kind == BrowseItem::Kind::song && songs.size() < 25)
                songs.push_back({{"id", item.id},
                                 {"title", item.title},
                                 {"artist", item.artist.value_or(item.subtitle)},
                                 {"album", text(item.album)},
                                 {"duration", item.duration ? json::Value(*item.duration) : json::Value(nullptr)},
                                 {"artwork", text(item.artwork)}});
            if (section.id == "albums" && item.kind == BrowseItem::Kind::album && albums.size() < 10)
                albums.push_back({{"id", item.id},
                                  {"title", item.title},
                                  {"artist", item.subtitle},
                                  {"tracks", 0},
                                  {"artwork", text(item.artwork)}});
        }
    }
    return json::Value{{"songs", std::move(songs)}, {"albums", std::move(albums)}};
}

std::string sentence(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const MusicServiceError& e) {
        return e.what();
    } catch (const PhoneSignInError& e) {
        return e.what();
    } catch (...) {
        return kCouldNotLoad;
    }
}

}  // namespace

std::string MusicService::signInSecret() {
    throw MusicServiceError("korvel on this computer can't sign in to " + title() + ".");
}

std::string MusicService::signInPage(const std::string&, const std::string&, const std::string&) {
    throw MusicServiceError("korvel on this computer can't sign in to " + title() + ".");
}

Task<MusicService::SignedIn> MusicService::finishSignIn(std::string, json::Value) {
    throw MusicServiceError("korvel on this computer can't sign in to " + title() + ".");
    co_return SignedIn{};
}

PlayerBridge::PlayerBridge(ZovClient client, Executor& main, std::shared_ptr<PhoneSignIns> logins,
                           std::map<std::string, std::shared_ptr<MusicService>> services, Limits limits)
    : client_(std::move(client)), main_(main), logins_(std::move(logins)), services_(std::move(services)),
      limits_(limits) {
    log = [](const std::string& line) { appLog(line); };
    // Pages browsed as a phone go when that phone's sign-ins change.
    logins_->changed = [this](const std::string& phone) { pages_.forget(phone); };
}

PlayerBridge::~PlayerBridge() { logins_->changed = [](const std::string&) {}; }

void PlayerBridge::follow(bool running) {
    if (running == this->running()) return;
    holding_ = running ? ScopedJob(spawn(main_, hold())) : ScopedJob();
}

Task<void> PlayerBridge::hold() {
    auto pause = limits_.firstPause;
    for (;;) {
        const auto opened = main_.now();
        try {
            auto stream = client_.stream("/streaming/player?why=" + encoded(kNoLibrary));
            while (auto event = co_await stream->next()) handle(event->name, event->data);
        } catch (const Cancelled&) {
            throw;
        } catch (const std::exception& e) {
            log(std::string("korvel: zov's player stream: ") + e.what());
        }
        if (main_.now() - opened > std::chrono::seconds(60)) pause = limits_.firstPause;
        co_await sleep(pause);
        pause = std::min(pause * 2, limits_.longestPause);
    }
}

void PlayerBridge::handle(const std::string& name, const std::string& data) {
    if (name == "phones") {
        if (auto phones = decoded<PlayerPhones>(log, name, data)) logins_->keep(phones->ids);
        spawn(main_, report());
    } else if (name == "logout") {
        if (auto logout = decoded<PlayerLogout>(log, name, data)) logins_->logout(logout->phone, logout->service);
    } else if (name == "search") {
        if (auto c = decoded<PlayerSearch>(log, name, data)) start(c->seq, [this, c = *c] { return search(c); }, false);
    } else if (name == "browse") {
        if (auto c = decoded<PlayerBrowse>(log, name, data)) start(c->seq, [this, c = *c] { return browse(c); }, false);
    } else if (name == "set" || name == "append") {
        const bool append = name == "append";
        if (auto c = decoded<PlayerFeed>(log, name, data))
            start(c->seq, [this, c = *c, append] { return feed(c, append); }, append);
    } else if (name == "login") {
        if (auto c = decoded<PlayerLogin>(log, name, data)) start(c->seq, [this, c = *c] { return login(c); }, false);
    } else if (name == "login_finish") {
        if (auto c = decoded<PlayerLoginFinish>(log, name, data)) start(c->seq, [this, c = *c] { return finish(c); }, false);
    } else if (name == "accounts") {
        if (auto c = decoded<PlayerAccounts>(log, name, data)) spawn(main_, answer(accounts(*c)));
    }
}

void PlayerBridge::start(std::int64_t seq, std::function<Task<PlayerResult>()> work, bool append) {
    if (working_ >= limits_.tasks || (append && appending_ >= limits_.appends)) {
        spawn(main_, answer(failed(seq, kBusy)));
        return;
    }
    ++working_;
    if (append) ++appending_;
    spawn(main_, run(shared_from_this(), seq, std::move(work), append));
}

Task<void> PlayerBridge::run(std::shared_ptr<PlayerBridge> self, std::int64_t seq,
                             std::function<Task<PlayerResult>()> work, bool append) {
    PlayerResult result;
    try {
        result = co_await work();
    } catch (...) {
        result = failed(seq, sentence(std::current_exception()));
    }
    --self->working_;
    if (append) --self->appending_;
    co_await self->answer(std::move(result));
}

MusicService* PlayerBridge::service(const std::string& name, std::string& why) {
    auto it = services_.find(name);
    if (it == services_.end() || !it->second) {
        why = name == "tidal" ? "TIDAL isn't set up on this computer." : kNoLibrary;
        return nullptr;
    }
    return it->second.get();
}

Task<PlayerResult> PlayerBridge::browse(PlayerBrowse request) {
    // A phone's own sign-in answers only for its own library; everything else is the
    // catalogue, cached for every phone alike.
    if (request.as && (request.as->empty() || !(request.kind.starts_with("library-") || request.kind == "recommendations")))
        request.as.reset();
    const std::string key = BrowseCache::key(request);
    if (request.kind != "link")
        if (auto cached = pages_.page(key, BrowseCache::Clock::now())) co_return browsed(request.seq, std::move(*cached));
    std::string why;
    MusicService* music = service(request.service, why);
    if (music == nullptr) co_return failed(request.seq, why);
    BrowsePage page = co_await music->page(request);
    if (request.kind != "link") pages_.keep(page, key, request.kind, BrowseCache::Clock::now());
    co_return browsed(request.seq, std::move(page));
}

Task<PlayerResult> PlayerBridge::search(PlayerSearch request) {
    std::string why;
    const std::string name = request.service.value_or("apple");
    MusicService* music = service(name, why);
    if (music == nullptr) co_return failed(request.seq, why);
    PlayerBrowse asked;
    asked.seq = request.seq;
    asked.service = name;
    asked.kind = "search";
    asked.q = request.q;
    const BrowsePage page = co_await music->page(asked);
    PlayerResult result;
    result.seq = request.seq;
    result.search = found(page);
    co_return result;
}

Task<PlayerResult> PlayerBridge::feed(PlayerFeed command, bool append) {
    std::string why;
    MusicService* music = service(command.entry.service, why);
    if (music == nullptr) co_return failed(command.seq, why);
    co_await music->play(command.entry, command.then.value_or(std::vector<QueueEntry>{}), append);
    PlayerResult result;
    result.seq = command.seq;
    result.played = true;
    co_return result;
}

Task<PlayerResult> PlayerBridge::login(PlayerLogin command) {
    std::string why;
    MusicService* music = service(command.service, why);
    if (music == nullptr) co_return failed(command.seq, why);
    std::string secret = music->signInSecret();
    const std::string id = logins_->start(command.phone, command.service, command.guest, secret);
    PlayerResult result;
    result.seq = command.seq;
    result.login = json::Value::object();
    (*result.login)["url"] = music->signInPage(id, secret, command.origin);
    co_return result;
}

Task<PlayerResult> PlayerBridge::finish(PlayerLoginFinish command) {
    const json::Value* named = command.finish.is_object() ? korvel::json::find(command.finish, "service") : nullptr;
    const std::string name = named != nullptr && named->is_string() ? named->get<std::string>() : "";
    std::string why;
    MusicService* music = service(name, why);
    if (music == nullptr) co_return failed(command.seq, why);
    const json::Value* state = korvel::json::find(command.finish, "state");
    std::string id = state != nullptr && state->is_string() ? state->get<std::string>() : "";
    id = id.substr(0, id.find('.'));
    const auto pending = logins_->take(id, name, command.phone);
    auto signedIn = co_await music->finishSignIn(pending.secret, command.finish);
    json::Value kept = json::Value::object();
    kept["account"] = signedIn.account;
    kept["tokens"] = std::move(signedIn.tokens);
    logins_->install(pending, korvel::json::write(kept));
    PlayerResult result;
    result.seq = command.seq;
    result.account = std::move(signedIn.account);
    co_return result;
}

PlayerResult PlayerBridge::accounts(const PlayerAccounts& command) {
    json::Value held = {{"apple", nullptr}, {"tidal", nullptr}};
    for (const std::string& name : logins_->servicesOf(command.phone)) {
        auto item = logins_->item(PhoneKey{command.phone, name});
        auto data = item ? item->read() : std::nullopt;
        if (!data) continue;
        try {
            const json::Value kept = korvel::json::parse(*data);
            if (const json::Value* account = korvel::json::find(kept, "account"); account != nullptr && account->is_object())
                held[name] = *account;
        } catch (const korvel::json::Error&) {
            // A kept sign-in that doesn't read counts as none.
        }
    }
    PlayerResult result;
    result.seq = command.seq;
    result.accounts = std::move(held);
    return result;
}

Task<void> PlayerBridge::answer(PlayerResult result) {
    try {
        co_await client_.revisioned<EmptyReply, PlayerResult>("POST", "/streaming/player/result", std::move(result));
    } catch (const Cancelled&) {
        throw;
    } catch (const std::exception& e) {
        log("korvel: couldn't answer zov's command " + std::to_string(result.seq) + ": " + e.what());
    }
}

json::Value PlayerBridge::status() const {
    json::Value tidal = {{"available", false}, {"why", "TIDAL isn't set up on this computer."}, {"account", nullptr},
                         {"country", nullptr}};
    if (auto it = services_.find("tidal"); it != services_.end() && it->second) {
        const auto why = it->second->why();
        tidal["available"] = !why.has_value();
        tidal["why"] = why ? json::Value(*why) : json::Value(nullptr);
    }
    return json::Value{{"tidal", std::move(tidal)}};
}

Task<void> PlayerBridge::report() {
    // Built outside the coroutine: g++ 12 mis-builds braced JSON literals inside one.
    json::Value body = status();
    try {
        co_await client_.revisioned<EmptyReply, json::Value>("POST", "/streaming/player/status", std::move(body));
    } catch (const Cancelled&) {
        throw;
    } catch (const std::exception& e) {
        log(std::string("korvel: couldn't tell zov what this computer plays: ") + e.what());
    }
}

}  // namespace korvel::app
