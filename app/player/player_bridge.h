#pragma once
// The application's end of the daemon's player relay. While the phone remote runs, the
// bridge holds GET /streaming/player open, takes each phone command the daemon relays on
// it ("search", "browse", "set", "append", "login", "login_finish", "accounts",
// "identity", and the notices "logout" and "phones"), does the work in a task of its own
// and posts exactly one answer per command to POST /streaming/player/result. A stream that
// fails is opened again after a pause that doubles from one second to thirty; its failure
// is logged once per new reason, and once more when a stream works again. An
// "identity" is answered only on the stream that asked: when that stream ends, its
// lookups are given up unanswered.
//
// A newer "set" cancels the one still at work: the daemon has already told its phone that
// another pick came after it, so it is never answered and its song never starts late.
//
// Bounded: at most `Limits::tasks` commands work at once and at most `Limits::appends` of
// them are "append"s; a command past either answers at once that the computer is busy.
// Browse pages are cached (at most BrowseCache::capacity of them). While a stream is
// held, the streaming service's status (whether it can play here, and why not) is told
// to the daemon whenever it changes, and its player's state every other second while
// signed in, so the daemon can feed the phones' queue. Main thread only.

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "app/client/zov_client.h"
#include "app/player/browse_cache.h"
#include "app/player/identity_lookup.h"
#include "app/redaction/failure_note.h"
#include "app/wire/now_playing.h"
#include "app/wire/player_reports.h"
#include "app/player/links/link_resolver.h"
#include "app/player/music_control.h"
#include "app/player/music_service.h"
#include "app/player/music_state_reporter.h"
#include "app/runtime/executor.h"
#include "app/runtime/observed.h"
#include "app/runtime/task.h"
#include "app/secrets/phone_sign_ins.h"
#include "app/store/store_services.h"
#include "app/usage/analytics.h"

namespace korvel::app {

class PlayerBridge final : public StreamingPlayer, public std::enable_shared_from_this<PlayerBridge> {
public:
    struct Limits {
        std::size_t tasks = 32;
        std::size_t appends = 8;
        Executor::Duration firstPause = std::chrono::seconds(1);
        Executor::Duration longestPause = std::chrono::seconds(30);
        Executor::Duration announcing = std::chrono::seconds(1);  // between two status passes
        Executor::Duration resend = std::chrono::milliseconds(1500);  // an unchanged state is told again after
        // While Apple Music can't be reached, its storefront is asked again after this,
        // on a stream opened again at once.
        Executor::Duration recheck = std::chrono::seconds(30);
    };
    // Apple Music not set up in the music services file: its service answers every phone
    // with this.
    static constexpr const char* kNoLibrary = "Apple Music isn't set up on this computer.";
    // Apple Music set up, but Apple didn't confirm this computer's storefront.
    static constexpr const char* kUnreachable = "This computer can't reach Apple Music right now";
    // A finished sign-in whose page gave back no state or no code.
    static constexpr const char* kNotWhole = "That sign-in didn't come back whole. Sign in again.";
    static constexpr const char* kBusy = "This computer is busy with other phones' music. Try again in a moment.";
    // Phones' own sign-ins kept ready for browsing at once.
    static constexpr std::size_t kMostPhoneServices = 32;

    // `services` by their wire names ("tidal"); a service not there can't play.
    PlayerBridge(ZovClient client, Executor& main, std::shared_ptr<PhoneSignIns> logins,
                 std::map<std::string, std::shared_ptr<MusicService>> services, Limits limits);
    PlayerBridge(ZovClient client, Executor& main, std::shared_ptr<PhoneSignIns> logins,
                 std::map<std::string, std::shared_ptr<MusicService>> services)
        : PlayerBridge(std::move(client), main, std::move(logins), std::move(services), Limits{}) {}
    ~PlayerBridge() override;

    // Pasted links' pages are read with `fetch` (the safe page fetch); until this is
    // called a Spotify link can't be read.
    void readLinksWith(PageReader fetch, LinkResolver::Hosts hosts = {});
    // Whether the Remote tab's Apple Music switch offers Apple Music's catalogue to phones
    // ("streaming.apple"); on until set. Off, phones are told so and browse none of it;
    // a change opens the player stream again.
    std::function<bool()> appleOn = [] { return true; };
    static constexpr const char* kAppleOff = "Apple Music is off in korvel's Remote settings on this computer";
    // Starts what plays Apple Music's songs here (the effects table's `launchMusic`), at
    // each stream that offers phones Apple Music's catalogue; nothing until set.
    std::function<void()> launchMusic = [] {};
    // Where the music library player's state is read (none runs until this is called), and
    // what tells of its changes between reads; the reporter starts again on them when the
    // bridge follows.
    void readMusicWith(MusicStateReporter::Read read, MusicStateReporter::Follow follow = nullptr);
    // The services this computer can play now.
    std::set<std::string> plays() const;

    // Where the bridge's lines go (the application's log by default).
    std::function<void(const std::string&)> log;
    // Where the usage event of a song a phone started goes (nowhere by default).
    std::function<void(const AnalyticsEvent&)> capture = [](const AnalyticsEvent&) {};
    // Songs the phones' feeds play: "Music on this computer plays Apple Music and TIDAL songs only."
    static constexpr const char* kNotASong = "Music on this computer plays Apple Music and TIDAL songs only.";

    void follow(bool running) override;
    bool running() const { return holding_.job().valid() && !holding_.job().done(); }
    // One event of the player stream: starts its work and returns at once.
    void handle(const std::string& name, const std::string& data);
    // The desktop's music player, read and paused around a song a phone starts; it
    // tells nothing until set.
    MusicControl music = MusicControl::none();
    // Before a song of `before` ("apple", "tidal") starts, what else plays here is paused:
    // TIDAL's song before any other, the music player (and Apple Music's song) before
    // TIDAL's, the music player before Apple Music's too, since its songs play in the
    // browser here. True only when the queue moves from `switched` "apple" to TIDAL while
    // the music player or Apple Music's song plays: it is left playing, to be paused once
    // TIDAL plays. Best effort: never fails.
    Task<bool> pauseOthers(std::string before, std::optional<std::string> switched);
    // Pauses Apple Music's song in the browser and the music player where they play, else
    // asks korveld to pause the playing application that isn't a browser a phone's song
    // plays in; true when a pause was made, or sent and not heard refused.
    Task<bool> pauseMusic();
    // After a song of `besides` started: the other service's song and the music player
    // that kept playing are paused, and the log says which (or that it wouldn't pause).
    Task<void> stillPlaying(std::string besides);
    // Commands at work now.
    std::size_t working() const { return working_; }
    // "identity" commands at work for the current stream.
    std::size_t delivering() const { return deliveries_.size(); }
    const IdentityLookup& identities() const { return *identity_; }

    // What plays on this computer as the daemon reports it; none when it can't be read.
    Task<std::optional<NowPlaying>> nowPlaying();
    // Whether a state is to be told: none told yet, a change, or `resend` since the last.
    static bool due(const PlayerStateRequest& state, const std::optional<PlayerStateRequest>& last,
                    std::optional<Executor::TimePoint> at, Executor::TimePoint now, Executor::Duration resend);
    const BrowseCache& pages() const { return pages_; }
    // Tells the daemon the music library player's state while the bridge follows.
    const MusicStateReporter& musicState() const { return *musicState_; }

private:
    Task<void> hold();
    // What the player stream tells of Apple Music: its storefront once Apple confirms
    // it, else why phones can't use it; `unreachable` when asking again may help. A
    // failed check is logged with how Apple answered, once per new answer.
    struct Storefront {
        std::optional<std::string> storefront;
        std::string why;
        bool unreachable = false;
    };
    Task<Storefront> storefront();
    // Ends `stream` after `after`, saying so in `ended` first.
    static Task<void> endLater(std::shared_ptr<EventStream> stream, std::shared_ptr<bool> ended, Executor::Duration after);
    // Ends `stream` once the Remote tab's Apple Music switch is no longer `was`, saying so
    // in `ended` first; it is looked at every `every`.
    Task<void> endWhenSwitched(std::shared_ptr<EventStream> stream, std::shared_ptr<bool> ended, bool was, Executor::Duration every);
    // A song a "set" started, for what follows its answer: the music player paused
    // when it was left playing, what still plays paused, the usage event told.
    struct Started {
        std::string service;
        bool pauseMusicAfter = false;
        Executor::TimePoint at{};
    };
    // Runs one command's work and answers it; `append` counts it among the appends.
    // After a "played" answer, `after` runs where the work left a started song in it.
    static Task<void> run(std::shared_ptr<PlayerBridge> self, std::int64_t seq, std::function<Task<PlayerResult>()> work,
                          bool append, std::shared_ptr<std::optional<Started>> after);
    Task<void> afterStart(Started started);
    Task<PlayerResult> browse(PlayerBrowse request);
    Task<PlayerResult> link(PlayerBrowse request);
    // A phone's own music, browsed with its own sign-in and checked against this
    // computer's catalogue.
    Task<PlayerResult> asPhone(PlayerBrowse request);
    // The service signed in as the phone; none without its sign-in.
    std::shared_ptr<MusicService> phoneService(const std::string& phone, const std::string& name);
    // A shared Spotify playlist's row opened: its songs matched, kept like a catalogue page.
    Task<PlayerResult> sharedPlaylist(PlayerBrowse request, std::string key);
    // The page `making` makes, or the sentence why not (logged as a failed `what`);
    // `links` lives until it is made.
    Task<PlayerResult> resolved(std::int64_t seq, std::shared_ptr<LinkResolver> links, Task<BrowsePage> making,
                                std::string what);
    Task<PlayerResult> search(PlayerSearch request);
    Task<PlayerResult> feed(PlayerFeed command, bool append, std::shared_ptr<std::optional<Started>> started = nullptr);
    Task<PlayerResult> login(PlayerLogin command);
    // A finished sign-in; a failure is logged with the sentence the phone is given.
    Task<PlayerResult> finish(PlayerLoginFinish command);
    Task<PlayerResult> finishing(PlayerLoginFinish command);
    PlayerResult accounts(const PlayerAccounts& command);
    Task<void> answerAccounts(PlayerAccounts command);
    Task<void> answer(PlayerResult result);
    // An "identity" command: looked up, and answered while its stream is the current one.
    void deliver(const PlayerIdentity& command);
    static Task<void> delivery(std::shared_ptr<PlayerBridge> self, PlayerIdentity command, std::uint64_t connection,
                               std::uint64_t key);
    // The stream changed: the lookups asked on the old one are given up.
    void nextConnection();
    Task<void> report();
    // One stream's status passes, every `every`, until cancelled with the stream.
    static Task<void> announce(std::shared_ptr<PlayerBridge> self, Executor::Duration every);
    // A service's player state as last told in a stream, and when.
    struct Told {
        std::optional<PlayerStateRequest> state;
        std::optional<Executor::TimePoint> at;
    };
    // Tells the daemon what the player of the service `name` does, where it is due.
    Task<void> tellState(std::string name, Told& told);
    // The service set up under `name`; none when it isn't.
    std::shared_ptr<MusicService> streaming(const std::string& name) const;
    // Whether the service's song plays where it plays here, as its player tells.
    Task<bool> songPlays(std::string service);
    // `read` while no Apple Music song was followed in the browser; nothing after.
    MusicStateReporter::Read unlessInBrowser(MusicStateReporter::Read read) const;
    // The music player's part of `pauseMusic`: Apple Music's song in the browser is left.
    Task<bool> pauseMusicPlayer();
    PlayerStatus status() const;
    // The service a command names, or the sentence why it can't be used.
    MusicService* service(const std::string& name, std::string& why);
    // `line` and the failure's short form (never its text, which may name the user).
    void logFailed(const std::string& line, const std::exception_ptr& failure);
    // Starts one command's work; none when the caps answered it busy.
    std::optional<Job> start(std::int64_t seq, std::function<Task<PlayerResult>()> work, bool append,
                             std::shared_ptr<std::optional<Started>> after = nullptr);

    ZovClient client_;
    Executor& main_;
    std::shared_ptr<PhoneSignIns> logins_;
    std::map<std::string, std::shared_ptr<MusicService>> services_;
    Limits limits_;
    BrowseCache pages_;
    std::shared_ptr<LinkResolver> links_;
    std::shared_ptr<IdentityLookup> identity_;
    std::uint64_t connection_ = 0;  // counts the streams held, so an answer knows its own
    std::map<std::uint64_t, Job> deliveries_;
    std::map<PhoneKey, std::shared_ptr<MusicService>> phoneServices_;
    std::unique_ptr<MusicStateReporter> musicState_;
    std::uint64_t nextDelivery_ = 0;
    ScopedJob holding_;
    ScopedJob setting_;  // the newest "set" at work
    FailureNote statusFailure_;
    FailureNote stateFailure_;
    FailureNote nowPlayingFailure_;
    FailureNote streamFailure_;
    std::optional<std::string> storefrontFailure_;  // the last failed check's answer, as logged
    Observed<std::optional<AppleForPhones>> appleShown_;  // what phones are told while korveld holds the stream
    std::size_t working_ = 0;
    std::size_t appending_ = 0;
    std::string lastStarted_;  // the service whose song a "set" started last
};

}  // namespace korvel::app
