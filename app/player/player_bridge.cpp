/*
 * Keeps an event stream open to the daemon, turns the commands that arrive on it into work against
 * the music services, and posts the results back under the commands' numbers. `follow` starts
 * `hold`, which opens and reopens the stream and passes events to `handle`; that decodes them and
 * mostly goes through `start`, which applies the limits, and `run`, which turns failures into
 * sentences and answers. Browse pages pass through a cache, and a phone's own library through
 * service objects made from its sign-in. The counters, maps and cache carry no locks, so this work
 * belongs on the main executor.
 */
#include "app/player/player_bridge.h"

#include <utility>

#include <QByteArray>

#include "app/player/browsing.h"
#include "app/player/phone_browse.h"
#include "app/player/tidal_account.h"
#include "app/support/log.h"


namespace korvel::app {

namespace {

const char* const kCouldNotLoad = "Your music couldn't load on this computer. Try again.";

// What a failure of this computer's own service says when it has no words for the phone.
std::string couldNotDo(const std::string& service) { return service + " on this computer couldn't do that. Try again."; }
const char* const kCouldNotReadLink = "korvel on this computer couldn't read that link. Try again.";
const char* const kAppleCouldNotLoad = "Apple Music on this computer couldn't load that. Try again.";
const char* const kAppleCouldNotSearch = "Apple Music on this computer couldn't search. Try again.";
const char* const kNotInLibrary = "Apple Music couldn't find that in your library.";

// What a failure of this computer's own service says when the failure has no words.
std::string couldNotBrowse(const MusicService& music) {
    return music.title() == "Apple Music" ? kAppleCouldNotLoad : couldNotDo(music.title());
}

// Percent-encodes a query value, so that a reason's spaces or an "&" in it can't split or end the
// parameter: "a & b" becomes "a%20%26%20b".
std::string encoded(const std::string& text) {
    return QByteArray::fromStdString(text).toPercentEncoding().toStdString();
}

// Nothing is returned once the failure is logged, so callers just skip the command. The "login"
// prefix covers "login_finish" as well.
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

// The number of a command that didn't read otherwise, when it has one.
std::optional<std::int64_t> seqIn(const std::string& data) {
    // Reads the number loosely, without the command's other fields: a body with "seq" 7 and a
    // malformed rest still gives 7, while "7" as a string or 7.0 gives nothing.
    try {
        const json::Value body = korvel::json::parse(data);
        const json::Value* seq = body.is_object() ? korvel::json::find(body, "seq") : nullptr;
        if (seq != nullptr && seq->is_number_integer()) return seq->get<std::int64_t>();
    } catch (const korvel::json::Error&) {
    }
    return std::nullopt;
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
StreamingSearch found(const BrowsePage& page) {
    // The limits hold over the whole page, not per section: two "songs" sections of 20 give 25
    // songs, the first 20 and then 5. A song without an artist shows its subtitle, and an album
    // without a track count shows 0.
    StreamingSearch out;
    for (const auto& section : page.sections) {
        for (const auto& item : section.items) {
            if (section.id == "songs" && item.kind == BrowseItem::Kind::song && out.songs.size() < 25)
                out.songs.push_back(
                    {item.id, item.title, item.artist.value_or(item.subtitle), item.album, item.duration, item.artwork});
            if (section.id == "albums" && item.kind == BrowseItem::Kind::album && out.albums.size() < 10)
                out.albums.push_back({item.id, item.title, item.subtitle, item.tracks.value_or(0), item.artwork});
        }
    }
    return out;
}

// The phone's sentence for a failure: the failure's own when it is meant for the user.
std::string sentence(const std::exception_ptr& error, const std::string& otherwise = kCouldNotLoad) {
    // Rethrown so that the handlers can pick by type. Just these three types carry words meant for
    // a phone; the text of another exception could hold internals, so `otherwise` replaces it.
    try {
        std::rethrow_exception(error);
    } catch (const MusicServiceError& e) {
        return e.what();
    } catch (const PhoneSignInError& e) {
        return e.what();
    } catch (const LinkError& e) {
        return e.what();
    } catch (...) {
        return otherwise;
    }
}

// Why a service this computer doesn't have can't be used.
std::string missing(const std::string& name) {
    return name == "tidal" ? "TIDAL isn't set up on this computer." : PlayerBridge::kNoLibrary;
}

// A service's catalogue as the link resolver searches it; a service this computer
// doesn't have says why.
Task<BrowsePage> searchOn(std::shared_ptr<MusicService> music, std::string name, std::string query) {
    // The parameters are taken by value because the task outlives the call that made it: each
    // suspension needs the service and the strings to be still there.
    if (!music) throw MusicServiceError(missing(name));
    PlayerBrowse asked;
    asked.service = name;
    asked.kind = "search";
    asked.q = std::move(query);
    auto searching = music->page(std::move(asked));
    co_return co_await std::move(searching);
}

Task<std::optional<BrowseItem>> itemOn(std::shared_ptr<MusicService> music, std::string name, MusicLink::Kind kind,
                                       std::string id) {
    if (!music) throw MusicServiceError(missing(name));
    auto looking = music->linked(kind, std::move(id));
    co_return co_await std::move(looking);
}

Task<std::optional<BrowseItem>> recordingOn(std::shared_ptr<MusicService> music, std::string isrc) {
    // A missing service is no error here, unlike in `itemOn`: a recording lookup simply finds
    // nothing.
    if (!music) co_return std::nullopt;
    auto looking = music->recorded(std::move(isrc));
    co_return co_await std::move(looking);
}

Task<std::optional<std::string>> regionOf(std::shared_ptr<MusicService> music) {
    co_return music ? music->region() : std::nullopt;
}

// The closures hold the service itself rather than the map, so a resolver still at work keeps it
// alive. For a missing service they are made all the same, and the search and item ones say why
// when called.
LinkCatalog catalogueOf(const std::map<std::string, std::shared_ptr<MusicService>>& services, const std::string& name,
                        std::shared_ptr<LinkGate> gate) {
    auto it = services.find(name);
    std::shared_ptr<MusicService> music = it == services.end() ? nullptr : it->second;
    LinkCatalog catalogue;
    catalogue.search = [music, name](std::string query) { return searchOn(music, name, std::move(query)); };
    catalogue.item = [music, name](MusicLink::Kind kind, std::string id) { return itemOn(music, name, kind, std::move(id)); };
    catalogue.recording = [music](std::string isrc) { return recordingOn(music, std::move(isrc)); };
    catalogue.region = [music] { return regionOf(music); };
    catalogue.gate = std::move(gate);
    return catalogue;
}

Task<PlayerIdentityResult> identityOn(std::shared_ptr<MusicService> music, std::string name, std::string id) {
    if (!music) throw MusicServiceError(missing(name));
    auto asking = music->identity(std::move(id));
    co_return co_await std::move(asking);
}

IdentityLookup::Source identitiesOn(const std::map<std::string, std::shared_ptr<MusicService>>& services,
                                    const std::string& name) {
    auto it = services.find(name);
    std::shared_ptr<MusicService> music = it == services.end() ? nullptr : it->second;
    return [music, name](std::string id) { return identityOn(music, name, std::move(id)); };
}

// The page reader in use until `readLinksWith` is given another. The unreachable `co_return` makes
// this a coroutine, so the error travels in the task instead of leaving the plain call.
Task<FetchedPage> noPages(std::string) {
    throw LinkError(LinkError::Case::unreadable);
    co_return FetchedPage{};
}

// The link's words for the log, without its id: "Spotify song", or "link".
std::string linkWords(const std::optional<std::string>& q) {
    // Runs inside the building of log lines, so a link that doesn't parse must give a word here
    // and not throw.
    try {
        return MusicLink::parse(q.value_or("")).described();
    } catch (const LinkError&) {
        return "link";
    }
}

}  // namespace

Task<std::optional<BrowseItem>> MusicService::linked(MusicLink::Kind, std::string) { co_return std::nullopt; }

Task<std::optional<BrowseItem>> MusicService::recorded(std::string) { co_return std::nullopt; }

Task<std::optional<std::string>> MusicService::checkedRegion() { co_return region(); }

Task<std::optional<PlayerState>> MusicService::playerState() { co_return std::nullopt; }

Task<bool> MusicService::pause() { co_return false; }

Task<PlayerIdentityResult> MusicService::identity(std::string) {
    // The throw alone would leave an ordinary function; the `co_return` after it makes this a
    // coroutine whose task carries the error.
    throw MusicServiceError(title() + " on this computer can't tell a song's album.");
    co_return PlayerIdentityResult{};
}

std::string MusicService::signInSecret() {
    throw MusicServiceError("korvel on this computer can't sign in to " + title() + ".");
}

// A null service makes `phoneService` give null too, so by default a phone is told to sign in
// first.
std::shared_ptr<MusicService> MusicService::signedInAs(std::shared_ptr<SecretStore>) { return nullptr; }

// Builds the search on `page`, so a service that can fetch a search page has this one too.
// `service` is left at its default in the request, since the object asked is already the right
// one.
Task<StreamingSearch> MusicService::playerSearch(std::string q) {
    PlayerBrowse asked;
    asked.kind = "search";
    asked.q = std::move(q);
    co_return found(co_await page(std::move(asked)));
}

Task<MusicService::Availability> MusicService::available(std::vector<std::string>) {
    throw MusicServiceError(title() + " on this computer can't tell which songs it plays.");
    co_return Availability{};
}

std::string MusicService::signInReturn(const std::string&) {
    throw MusicServiceError("korvel on this computer can't sign in to " + title() + ".");
}

std::string MusicService::signInPage(const std::string&, const std::string&, const std::string&) {
    throw MusicServiceError("korvel on this computer can't sign in to " + title() + ".");
}

Task<MusicService::SignedIn> MusicService::finishSignIn(std::string, std::string, LoginFinish) {
    throw MusicServiceError("korvel on this computer can't sign in to " + title() + ".");
    co_return SignedIn{};
}

// The failure notes are built before `log` is assigned in the body. That works because their
// lambdas reach `log` through `this` when they run, which also means that a `log` replaced later
// is the one they use.
PlayerBridge::PlayerBridge(ZovClient client, Executor& main, std::shared_ptr<PhoneSignIns> logins,
                           std::map<std::string, std::shared_ptr<MusicService>> services, Limits limits)
    : client_(std::move(client)), main_(main), logins_(std::move(logins)), services_(std::move(services)),
      limits_(limits),
      statusFailure_("posting TIDAL's status to zov", [this](const std::string& line) { log(line); }),
      stateFailure_("posting TIDAL's state to zov", [this](const std::string& line) { log(line); }),
      nowPlayingFailure_("reading now playing for TIDAL's state", [this](const std::string& line) { log(line); }),
      streamFailure_("zov's player stream", [this](const std::string& line) { log(line); }) {
    log = [](const std::string& line) { appLog(line); };
    // Pages browsed as a phone go when that phone's sign-ins change.
    logins_->changed = [this](const std::string& phone) {
        // Both go together: the pages were fetched with the old sign-in, and the service objects
        // were built over its stored item.
        pages_.forget(phone);
        std::erase_if(phoneServices_, [&](const auto& kept) { return kept.first.phone == phone; });
    };
    readLinksWith(noPages);
    musicState_ = std::make_unique<MusicStateReporter>(client_, main_, unlessInBrowser(MusicStateReporter::notInstalled()));
    musicState_->log = [this](const std::string& line) { log(line); };
    identity_ = std::make_shared<IdentityLookup>(main_, identitiesOn(services_, "apple"), identitiesOn(services_, "tidal"));
    identity_->log = [this](const std::string& line) { log(line); };
    apple = [this] { return appleShown_.get(); };
}

// Replaces the resolver as a whole. Lookups under way hold their own reference to the old one and
// finish on it.
void PlayerBridge::readLinksWith(PageReader fetch, LinkResolver::Hosts hosts) {
    links_ = std::make_shared<LinkResolver>(catalogueOf(services_, "apple", LinkCatalog::libraryGate()),
                                            catalogueOf(services_, "tidal", LinkCatalog::streamingGate()),
                                            std::move(fetch), main_, std::move(hosts));
}

// `why()` holds the reason a service can't play, so an empty one means it can. Apple Music must be
// switched on besides.
std::set<std::string> PlayerBridge::plays() const {
    std::set<std::string> out;
    for (const auto& [name, music] : services_)
        if (music && !music->why() && (name != "apple" || appleOn())) out.insert(name);
    return out;
}

// `logins_` is shared and may outlive the bridge, while the callback set in the constructor
// captures `this`; it is replaced by one that does nothing.
PlayerBridge::~PlayerBridge() { logins_->changed = [](const std::string&) {}; }

// Asking for the state it is already in does nothing, so a second start can't open a second
// stream. Stopping drops the stream's job and the current "set", then tells the services and takes
// back what was shown about Apple Music.
void PlayerBridge::follow(bool running) {
    if (running == this->running()) return;
    holding_ = running ? ScopedJob(spawn(main_, hold())) : ScopedJob();
    if (running) {
        musicState_->start();
        for (const auto& [name, music] : services_)
            if (music) music->started();
    } else {
        musicState_->stop();
        setting_ = ScopedJob();
        for (const auto& [name, music] : services_)
            if (music) music->stopped();
        if (appleShown_.peek()) appleShown_.set(std::nullopt);
        nextConnection();
    }
}

// Each round asks for the storefront, opens the stream with the answer, reads events until it
// ends, and then either reopens at once or waits. The storefront goes in the stream's address, so
// a change in it can be told only by opening the stream again.
Task<void> PlayerBridge::hold() {
    auto pause = limits_.firstPause;
    for (;;) {
        // Taken before the storefront check, so the time that takes counts toward the 60 seconds
        // tested below.
        const auto opened = main_.now();
        nextConnection();
        bool asksAgain = false;  // the stream was ended to ask Apple again
        try {
            // Apple Music set up: its catalogue answers phones in its storefront once Apple
            // confirms it (its songs are refused one by one, each with why).
            const Storefront told = co_await storefront();
            const auto setUp = services_.find("apple");
            const AppleForPhones telling{setUp != services_.end() && setUp->second, told.storefront,
                                         told.storefront ? std::string() : told.why};
            // Phones are offered Apple Music's catalogue: what plays its songs is started.
            if (told.storefront) launchMusic();
            auto stream = client_.stream(told.storefront ? "/streaming/player?storefront=" + encoded(*told.storefront)
                                                          : "/streaming/player?why=" + encoded(told.why));
            // Ends with this stream: the next one starts telling afresh.
            ScopedJob announcing(spawn(main_, announce(shared_from_this(), limits_.announcing)));
            // Apple Music unreachable: the stream is opened again later, to ask again.
            auto rechecking = std::make_shared<bool>(false);
            // `rechecking` is shared with both helper tasks, which set it before they cancel the
            // stream. It tells a cancellation meant to reopen the stream from one meant to end the
            // bridge's work.
            ScopedJob recheck = told.unreachable ? ScopedJob(spawn(main_, endLater(stream, rechecking, limits_.recheck)))
                                                  : ScopedJob();
            // The Remote tab's Apple Music switch turned: opened again, telling phones anew.
            ScopedJob switched = services_.contains("apple") && services_.at("apple")
                                     ? ScopedJob(spawn(main_, endWhenSwitched(stream, rechecking, appleOn(), limits_.announcing)))
                                     : ScopedJob();
            try {
                // Phones are told this once korveld holds the stream, which its first
                // frame (the paired phones) says.
                bool held = false;
                while (auto event = co_await stream->next()) {
                    streamFailure_.worked();
                    // `exchange` gives the old value, so just the first event of a connection sets
                    // what is shown.
                    if (!std::exchange(held, true)) appleShown_.set(telling);
                    handle(event->name, event->data);
                }
            } catch (const Cancelled&) {
                // Without the flag set, this cancellation is the bridge's own and has to leave the
                // loop; swallowed, it would lead to another connection.
                if (!*rechecking) throw;
            }
            asksAgain = *rechecking;
            // Reached when the stream ended without an error, even before its first event, so an
            // earlier failure counts as over.
            streamFailure_.worked();
        } catch (const Cancelled&) {
            throw;
        } catch (const std::exception& e) {
            // Once per new reason, redacted: the stream is opened again and again.
            streamFailure_.failed(e);
        }
        // Without the stream korveld tells phones nothing plays here; the moment between
        // two storefront checks is not worth saying.
        if (!asksAgain && appleShown_.peek()) appleShown_.set(std::nullopt);
        nextConnection();
        // Ended to ask Apple again: opened again at once, with what Apple says now.
        if (asksAgain) continue;
        // A connection that lasted over a minute starts the waits afresh. With a first pause of 1
        // s and a longest of 30 s, say, quick failures wait 1, 2, 4, 8, 16, 30 and again 30 s.
        if (main_.now() - opened > std::chrono::seconds(60)) pause = limits_.firstPause;
        co_await sleep(pause);
        pause = std::min(pause * 2, limits_.longestPause);
    }
}

// Gives one of three answers: a storefront; a reason alone, when Apple Music isn't set up, is
// switched off or names no region; or a reason with `unreachable`, when the check failed. Just the
// last makes `hold` schedule a new check by time.
Task<PlayerBridge::Storefront> PlayerBridge::storefront() {
    Storefront out;
    out.why = kNoLibrary;
    auto apple = services_.find("apple");
    if (apple == services_.end() || !apple->second) co_return out;
    if (!appleOn()) {
        out.why = kAppleOff;
        co_return out;
    }
    std::optional<std::string> failure;
    try {
        out.storefront = co_await apple->second->checkedRegion();
    } catch (const Cancelled&) {
        throw;
    } catch (const RegionUnchecked& e) {
        // These words are used as they come, while other failures are cut to the note's short form
        // before they reach the log.
        failure = e.what();
    } catch (const std::exception& e) {
        failure = FailureNote::why(e, FailureNote::identity());
    }
    // The recovery is logged just when a failure was remembered, and the reset lets the same
    // failure be logged again if it returns.
    if (!failure) {
        if (storefrontFailure_) log("korvel: this computer's Apple Music storefront: working again");
        storefrontFailure_.reset();
        if (!out.storefront) out.why = kUnreachable;
        co_return out;
    }
    // Once per new answer: the check runs at every connection.
    if (storefrontFailure_ != failure) log("korvel: couldn't read this computer's Apple Music storefront: " + *failure);
    storefrontFailure_ = failure;
    out.why = kUnreachable;
    out.unreachable = true;
    co_return out;
}

// Polls the switch against its value when the stream was opened. The flag must be set before the
// cancel, or `hold` would take the cancellation for a stop and end.
Task<void> PlayerBridge::endWhenSwitched(std::shared_ptr<EventStream> stream, std::shared_ptr<bool> ended, bool was,
                                        Executor::Duration every) {
    while (appleOn() == was) co_await sleep(every);
    *ended = true;
    stream->cancel();
}

// Follows the same order as `endWhenSwitched`: flag first, then cancel, so that `hold` opens the
// stream again at once.
Task<void> PlayerBridge::endLater(std::shared_ptr<EventStream> stream, std::shared_ptr<bool> ended, Executor::Duration after) {
    co_await sleep(after);
    *ended = true;
    stream->cancel();
}

// Commands are copied into the closures because the decoded value is gone when this returns, while
// the work runs on. An event with an unknown name is ignored.
void PlayerBridge::handle(const std::string& name, const std::string& data) {
    if (name == "phones") {
        // A list that doesn't read leaves the sign-ins alone, so a garbled frame can't drop them.
        // The status is reported either way.
        if (auto phones = decoded<PlayerPhones>(log, name, data)) logins_->keep(phones->ids);
        spawn(main_, report());
    } else if (name == "logout") {
        if (auto logout = decoded<PlayerLogout>(log, name, data)) logins_->logout(logout->phone, logout->service);
    } else if (name == "search") {
        if (auto c = decoded<PlayerSearch>(log, name, data)) start(c->seq, [this, c = *c] { return search(c); }, false);
    } else if (name == "browse") {
        if (auto c = decoded<PlayerBrowse>(log, name, data)) start(c->seq, [this, c = *c] { return browse(c); }, false);
    } else if (name == "set") {
        if (auto c = decoded<PlayerFeed>(log, name, data)) {
            // The earlier "set" is cancelled before the new one starts, so that the two don't both
            // go on choosing the song.
            setting_.cancel();
            // Shared by the two ends of one "set": `feed` fills it once the song was started, and
            // `run` reads it after answering.
            auto started = std::make_shared<std::optional<Started>>();
            if (auto job = start(c->seq, [this, c = *c, started] { return feed(c, false, started); }, false, started))
                setting_ = ScopedJob(*job);
        }
    } else if (name == "append") {
        if (auto c = decoded<PlayerFeed>(log, name, data)) start(c->seq, [this, c = *c] { return feed(c, true); }, true);
    } else if (name == "login") {
        if (auto c = decoded<PlayerLogin>(log, name, data)) start(c->seq, [this, c = *c] { return login(c); }, false);
    } else if (name == "login_finish") {
        if (auto c = decoded<PlayerLoginFinish>(log, name, data))
            start(c->seq, [this, c = *c] { return finish(c); }, false);
        else if (auto seq = seqIn(data))
            spawn(main_, answer(failed(*seq, kNotWhole)));  // the phone isn't left waiting
    } else if (name == "accounts") {
        // Answers from the stored sign-ins without going through `start`, so it takes no slot and
        // isn't refused as busy.
        if (auto c = decoded<PlayerAccounts>(log, name, data)) spawn(main_, answerAccounts(*c));
    } else if (name == "identity") {
        // Decoded here and not with `decoded`, which would log the exception's text.
        try {
            deliver(json::decode<PlayerIdentity>(data));
        } catch (const std::exception&) {
            // The song's id may be in what didn't read: only a number is logged.
            log("korvel: identity_command_failed code=" + std::to_string(IdentityLookup::code(std::current_exception())));
        }
    }
}

// The counters go up before the task is spawned, so commands arriving back to back see each other.
// An append needs room under both limits: with 8 tasks and 2 appends allowed, say, a third append
// is refused even if 6 slots are free.
std::optional<Job> PlayerBridge::start(std::int64_t seq, std::function<Task<PlayerResult>()> work, bool append,
                                       std::shared_ptr<std::optional<Started>> after) {
    if (working_ >= limits_.tasks || (append && appending_ >= limits_.appends)) {
        spawn(main_, answer(failed(seq, kBusy)));
        return std::nullopt;
    }
    ++working_;
    if (append) ++appending_;
    // The closures in `work` capture a bare `this`; the reference passed here keeps the bridge
    // alive until they have finished.
    return spawn(main_, run(shared_from_this(), seq, std::move(work), append, std::move(after)));
}

// Every outcome but a cancellation becomes an answer, so a thrown error still reaches the phone as
// a sentence. The answer is posted after the handlers, since a coroutine can't await inside one.
Task<void> PlayerBridge::run(std::shared_ptr<PlayerBridge> self, std::int64_t seq,
                             std::function<Task<PlayerResult>()> work, bool append,
                             std::shared_ptr<std::optional<Started>> after) {
    PlayerResult result;
    bool cancelled = false;
    try {
        result = co_await work();
    } catch (const Cancelled&) {
        cancelled = true;
    } catch (...) {
        result = failed(seq, sentence(std::current_exception()));
    }
    // The slot is given back before the answer is posted, so a slow post doesn't make new commands
    // busy.
    --self->working_;
    if (append) --self->appending_;
    // A "set" a newer one replaced, or the bridge stopping: nobody waits for its answer.
    if (cancelled) co_return;
    // Read now because `result` is moved into the answer on the next line.
    const bool played = result.played == true;
    co_await self->answer(std::move(result));
    // What follows a start, pausing others among it, comes after the answer, so the phone doesn't
    // wait for it.
    if (played && after && *after) co_await self->afterStart(**after);
}

// `why` is written just when null is returned. The pointer is borrowed from `services_`, so
// callers mustn't keep it beyond the bridge.
MusicService* PlayerBridge::service(const std::string& name, std::string& why) {
    auto it = services_.find(name);
    if (it == services_.end() || !it->second) {
        why = missing(name);
        return nullptr;
    }
    if (name == "apple" && !appleOn()) {
        why = kAppleOff;
        return nullptr;
    }
    return it->second.get();
}

void PlayerBridge::logFailed(const std::string& line, const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        log(line + FailureNote::why(e, FailureNote::identity()));
    } catch (...) {
        log(line + "unknown 0");
    }
}

// The order matters: links leave first as they aren't cached here, `as` is settled before the key
// is made, and the cache is asked before a service is. Just pages that succeeded are kept, so a
// failure is tried afresh at the next request.
Task<PlayerResult> PlayerBridge::browse(PlayerBrowse request) {
    // A phone's own sign-in answers only for its own library; everything else is the
    // catalogue, cached for every phone alike.
    if (request.kind == "link") {
        auto linking = link(std::move(request));
        co_return co_await std::move(linking);
    }
    // A phone asking for an "apple" album with id "123" is dropped to the catalogue here, since
    // only "l." albums are its own; one with id "l.123" keeps `as`.
    if (request.as && (request.as->empty() || !PhoneBrowse::ownsKind(request))) request.as.reset();
    const std::string key = BrowseCache::key(request);
    if (auto cached = pages_.page(key, BrowseCache::Clock::now())) co_return browsed(request.seq, std::move(*cached));
    if (LinkResolver::spotifyPlaylist(request)) {
        auto matching = sharedPlaylist(request, key);
        co_return co_await std::move(matching);
    }
    std::string why;
    MusicService* music = service(request.service, why);
    if (music == nullptr) co_return failed(request.seq, why);
    if (request.as) {
        auto asking = asPhone(request);
        PlayerResult result = co_await std::move(asking);
        if (result.browse) pages_.keep(*result.browse, key, request.kind, BrowseCache::Clock::now());
        co_return result;
    }
    std::exception_ptr failure;
    try {
        BrowsePage page = co_await music->page(request);
        // Kept before it is moved into the result.
        pages_.keep(page, key, request.kind, BrowseCache::Clock::now());
        co_return browsed(request.seq, std::move(page));
    } catch (const Cancelled&) {
        throw;
    } catch (...) {
        failure = std::current_exception();
    }
    logFailed("korvel: " + request.service + " browse " + request.kind + " failed: ", failure);
    co_return failed(request.seq, sentence(failure, couldNotBrowse(*music)));
}

// Null when the computer lacks the service, the phone has no stored sign-in, or the service can't
// be signed in from a store. Null isn't remembered, so a sign-in made later is found at the next
// request.
std::shared_ptr<MusicService> PlayerBridge::phoneService(const std::string& phone, const std::string& name) {
    const PhoneKey key{phone, name};
    if (auto it = phoneServices_.find(key); it != phoneServices_.end()) return it->second;
    auto computer = services_.find(name);
    auto item = logins_->item(key);
    if (computer == services_.end() || !computer->second || !item || !item->read()) return nullptr;
    auto made = computer->second->signedInAs(PhoneBrowse::tokensOf(item));
    if (!made) return nullptr;
    // Made again after a phone's sign-in changes (the bridge forgets it then) or when
    // more phones browse than are kept.
    if (phoneServices_.size() >= kMostPhoneServices) phoneServices_.erase(phoneServices_.begin());
    phoneServices_[key] = made;
    return made;
}

// Two services take part: the phone's own fetches the page, and then the computer's says which of
// its songs can play here.
Task<PlayerResult> PlayerBridge::asPhone(PlayerBrowse request) {
    const std::string title = PhoneBrowse::title(request.service);
    std::exception_ptr failure;
    try {
        co_await logins_->ready();  // the keyring is read off this thread
        std::shared_ptr<MusicService> own = phoneService(*request.as, request.service);
        // A keyring that refused to be read may still hold the sign-in: not "sign in".
        if (!own && logins_->unreadable()) throw PhoneSignInError(kCouldNotLoad);
        if (!own) throw PhoneSignInError("Sign in to your " + title + " first.");
        std::optional<BrowsePage> page;
        try {
            page = co_await own->page(request);
        } catch (const MusicTokenRefused& e) {
            // The phone's own token: the phone signs in again; what is stored stays.
            log("korvel: " + title + " refused a phone's token (" + std::to_string(e.status) + ")");
            // Turned into a `PhoneSignInError` so that `sentence` passes these words on to the
            // phone.
            throw PhoneSignInError(e.what());
        } catch (const MusicSignedOut&) {
        }
        // Empty when the service threw `MusicSignedOut`, swallowed just above, so a sign-in that
        // lapsed reads like one that never was.
        if (!page) throw PhoneSignInError("Sign in to your " + title + " first.");
        // The entry exists already: `phoneService` made its object from this very service, so the
        // lookup by `[]` adds nothing.
        std::shared_ptr<MusicService> computer = services_[request.service];
        auto checking = PhoneBrowse::check(std::move(*page), computer, request.service, [this](const std::string& line) { log(line); });
        co_return browsed(request.seq, co_await std::move(checking));
    } catch (const Cancelled&) {
        throw;
    } catch (...) {
        failure = std::current_exception();
    }
    std::string message = sentence(failure);
    try {
        // Rethrown a second time just to spot one type, whose words would speak of the catalogue.
        // Other failures end in the empty handler and keep the message chosen above.
        std::rethrow_exception(failure);
    } catch (const MusicNotInCatalogue&) {
        // What the phone's own account doesn't hold is its library's.
        if (request.service == "apple") message = kNotInLibrary;
    } catch (...) {
    }
    // The sentence names no one: it is the service's or ours.
    log("korvel: " + request.service + " browse " + request.kind + " as a phone failed: " + message);
    co_return failed(request.seq, message);
}

Task<PlayerResult> PlayerBridge::link(PlayerBrowse request) {
    // Link pages are the resolver's to keep: the bridge's cache never holds them.
    std::shared_ptr<LinkResolver> links = links_;
    // `plays()` is taken when the request arrives, so a service switched on or off later doesn't
    // change this answer.
    auto resolving = resolved(request.seq, links, links->page(request, plays()),
                              linkWords(request.q) + " for " + request.service);
    co_return co_await std::move(resolving);
}

// Unlike a link's page this one is kept in the bridge's cache, under the key `browse` made before
// calling.
Task<PlayerResult> PlayerBridge::sharedPlaylist(PlayerBrowse request, std::string key) {
    std::shared_ptr<LinkResolver> links = links_;
    auto matching = resolved(request.seq, links, links->playlist(request, plays()), "Spotify playlist for " + request.service);
    PlayerResult result = co_await std::move(matching);
    if (result.browse) pages_.keep(*result.browse, key, request.kind, BrowseCache::Clock::now());
    co_return result;
}

// The unnamed resolver parameter is there for its lifetime: `making` works on that resolver, and
// `readLinksWith` may replace `links_` before it finishes.
Task<PlayerResult> PlayerBridge::resolved(std::int64_t seq, std::shared_ptr<LinkResolver>, Task<BrowsePage> making,
                                          std::string what) {
    std::exception_ptr failure;
    try {
        BrowsePage page = co_await std::move(making);
        co_return browsed(seq, std::move(page));
    } catch (const Cancelled&) {
        throw;
    } catch (...) {
        failure = std::current_exception();
    }
    const std::string message = sentence(failure, kCouldNotReadLink);
    log("korvel: a " + what + " failed: " + message);
    co_return failed(seq, message);
}

Task<PlayerResult> PlayerBridge::search(PlayerSearch request) {
    std::string why;
    // A search that names no service goes to Apple Music.
    const std::string name = request.service.value_or("apple");
    MusicService* music = service(name, why);
    if (music == nullptr) co_return failed(request.seq, why);
    std::exception_ptr failure;
    try {
        PlayerResult result;
        result.seq = request.seq;
        result.search = co_await music->playerSearch(request.q);
        co_return result;
    } catch (const Cancelled&) {
        throw;
    } catch (...) {
        failure = std::current_exception();
    }
    // A failed search is answered; Apple Music's is logged too.
    if (name == "apple") {
        logFailed("korvel: Apple Music search failed: ", failure);
        co_return failed(request.seq, kAppleCouldNotSearch);
    }
    // Other services' failures keep their own words when they have some for the user; Apple
    // Music's are replaced by one fixed sentence above.
    co_return failed(request.seq, sentence(failure, couldNotDo(music->title())));
}

// Checks what can be refused first, then pauses other players, then plays. A refusal before the
// pause leaves what is playing alone; a failure after it can leave the others paused.
Task<PlayerResult> PlayerBridge::feed(PlayerFeed command, bool append, std::shared_ptr<std::optional<Started>> started) {
    // Taken on entry, so the time `afterStart` reports covers the pausing as well as the start of
    // the song.
    const auto at = main_.now();
    const std::string name = command.entry.service;
    if (name != "apple" && name != "tidal") co_return failed(command.seq, kNotASong);
    // Apple Music's songs are its catalogue's.
    if (name == "apple" && !Browsing::isCatalogID(command.entry.id)) co_return failed(command.seq, kNotASong);
    std::string why;
    MusicService* music = service(name, why);
    if (music == nullptr) co_return failed(command.seq, why);
    // A service that can't play here (TIDAL signed out) says so before anything is paused.
    if (auto cannot = music->why()) co_return failed(command.seq, *cannot);
    std::exception_ptr failure;
    try {
        // What else plays here is paused first, so that only one plays (best effort: a
        // player that can't be paused plays on, and the log says so once this one plays).
        bool musicLater = false;
        // True when the pause was put off. If a TIDAL "set" has `pause` "apple" while the
        // library's player plays, that one plays on, TIDAL starts, and `afterStart` pauses it. An
        // append pauses nothing, since the song now playing stays.
        if (!append) musicLater = co_await pauseOthers(name, command.pause);
        co_await music->play(command.entry, command.then.value_or(std::vector<QueueEntry>{}), append);
        // Filled only after `play` returned, so a failed start leaves it empty and nothing is
        // paused or counted afterwards.
        if (started) *started = Started{name, musicLater, at};
        if (!append) lastStarted_ = name;
    } catch (const Cancelled&) {
        throw;
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // The reason's short form only: the song and the account stay out of the log.
        logFailed("korvel: " + music->title() + (append ? " append" : " set") + " failed: ", failure);
        co_return failed(command.seq, sentence(failure, couldNotDo(music->title())));
    }
    PlayerResult result;
    result.seq = command.seq;
    result.played = true;
    co_return result;
}

// Opens a sign-in: the secret and the return address are stored under a new login id, and the
// phone gets the page to open. `finishing` later needs the same two values to complete it. A
// service that can't sign in throws here, and `run` answers with its words.
Task<PlayerResult> PlayerBridge::login(PlayerLogin command) {
    std::string why;
    MusicService* music = service(command.service, why);
    if (music == nullptr) co_return failed(command.seq, why);
    std::string secret = music->signInSecret();
    const std::string id =
        logins_->start(command.phone, command.service, command.guest, secret, music->signInReturn(command.origin));
    PlayerResult result;
    result.seq = command.seq;
    result.login = StreamingLoginStart{music->signInPage(id, secret, command.origin)};
    co_return result;
}

Task<PlayerResult> PlayerBridge::finish(PlayerLoginFinish command) {
    const bool tidal = command.finish.service == "tidal";
    // Both values are read before `command` is moved into `finishing`, as the failure path still
    // needs them.
    const std::int64_t seq = command.seq;
    PlayerResult result;
    std::exception_ptr failure;
    try {
        result = co_await finishing(std::move(command));
    } catch (const Cancelled&) {
        throw;
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) result = failed(seq, sentence(failure));
    // Covers failures that were thrown and those returned as a result, so each is logged once.
    if (result.error)
        log(std::string("korvel: a phone's ") + (tidal ? "TIDAL" : "Apple Music") + " sign-in failed: " + *result.error);
    co_return result;
}

Task<PlayerResult> PlayerBridge::finishing(PlayerLoginFinish command) {
    const std::string name = command.finish.service;
    std::string why;
    MusicService* music = service(name, why);
    if (music == nullptr) co_return failed(command.seq, why);
    const LoginFinish& given = command.finish;
    auto text = [](const std::optional<std::string>& field) { return field.value_or(""); };
    // TIDAL's page gives back its state (the login id, then the origin) and a code;
    // Apple Music's the login id and the sealed token ("e", "c"). A page that gave back
    // less leaves the sign-in waiting: a whole finish may still come.
    std::string id = name == "apple" ? text(given.id) : text(given.state);
    const bool whole = name == "apple" ? !text(given.e).empty() && !text(given.c).empty() : !text(given.code).empty();
    // Tested before `take`, so an incomplete finish doesn't touch the waiting sign-in.
    if (id.empty() || !whole) co_return failed(command.seq, kNotWhole);
    // Keeps the login id before the first dot: "ab12.origin" gives "ab12". Without a dot `find`
    // gives `npos` and the whole string stays, as with an id that came alone.
    id = id.substr(0, id.find('.'));
    std::exception_ptr failure;
    std::optional<PhoneSignIns::Pending> pending;
    std::optional<MusicService::SignedIn> signedIn;
    try {
        // The phone and the service are passed along with the id, and the secret and return
        // address come from what was stored at the start, not from what the page gave back.
        pending = logins_->take(id, name, command.phone);
        signedIn = co_await music->finishSignIn(pending->secret, pending->returnTo, command.finish);
    } catch (const Cancelled&) {
        throw;
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) std::rethrow_exception(failure);
    json::Value kept = json::Value::object();
    // These two names are what `accounts` and the phone's token store read back. The account is
    // copied, as the answer below needs it again; the tokens are moved.
    kept["account"] = signedIn->account;
    kept["tokens"] = std::move(signedIn->tokens);
    logins_->install(*pending, korvel::json::write(kept));
    PlayerResult result;
    result.seq = command.seq;
    result.account = json::read<StreamingAccount>(signedIn->account);
    co_return result;
}

// `accounts` itself doesn't wait, so the stored sign-ins must be ready before it runs.
Task<void> PlayerBridge::answerAccounts(PlayerAccounts command) {
    co_await logins_->ready();  // the keyring is read off this thread
    co_await answer(accounts(command));
}

PlayerResult PlayerBridge::accounts(const PlayerAccounts& command) {
    PhoneAccounts held;
    for (const std::string& name : logins_->servicesOf(command.phone)) {
        // Names other than these two have no place in the answer; without this test they would be
        // taken for TIDAL by the choice below.
        if (name != "apple" && name != "tidal") continue;
        auto item = logins_->item(PhoneKey{command.phone, name});
        auto data = item ? item->read() : std::nullopt;
        // Skipped services stay unset, so a phone with no readable sign-in still gets an answer,
        // an empty one.
        if (!data) continue;
        try {
            const json::Value kept = korvel::json::parse(*data);
            if (const json::Value* account = korvel::json::find(kept, "account"); account != nullptr && account->is_object())
                (name == "apple" ? held.apple : held.tidal) = json::read<StreamingAccount>(*account);
        } catch (const std::exception&) {
            // A kept sign-in that doesn't read counts as none.
        }
    }
    PlayerResult result;
    result.seq = command.seq;
    result.accounts = std::move(held);
    return result;
}

// Posts once: a failure is logged and not tried again. Cancellation is passed on, so a stop isn't
// logged as a failed answer.
Task<void> PlayerBridge::answer(PlayerResult result) {
    // Noted before `result` is moved into the request, since the failure path depends on it.
    const bool identity = result.identity.has_value();
    try {
        co_await client_.revisioned<EmptyReply, PlayerResult>("POST", "/streaming/player/result", std::move(result));
    } catch (const Cancelled&) {
        throw;
    } catch (const std::exception& e) {
        // An identity answer names a song the user plays: only a number is logged.
        if (identity)
            log("korvel: identity_answer_failed code=" + std::to_string(IdentityLookup::code(std::current_exception())));
        else
            log("korvel: couldn't answer zov's command " + std::to_string(result.seq) + ": " +
                FailureNote::why(e, FailureNote::identity()));
    }
}

// Reports TIDAL alone; a missing service is handed on as null, so `statusOf` decides what to say
// of it.
PlayerStatus PlayerBridge::status() const {
    auto it = services_.find("tidal");
    return PlayerStatus{TidalAccount::statusOf(it == services_.end() ? nullptr : it->second.get())};
}

// Sent whenever the list of phones arrives, which includes the first frame of a new stream, so the
// daemon hears the status again after a reconnect.
Task<void> PlayerBridge::report() {
    // Built outside the coroutine: g++ 12 mis-builds braced JSON literals inside one.
    PlayerStatus body = status();
    try {
        co_await client_.revisioned<EmptyReply, PlayerStatus>("POST", "/streaming/player/status", std::move(body));
    } catch (const Cancelled&) {
        throw;
    } catch (const std::exception& e) {
        log(std::string("korvel: couldn't tell zov what this computer plays: ") + e.what());
    }
}

}  // namespace korvel::app
