#pragma once
// `LiveEffects`: the one seam between the application and the system or any outside
// service. Every call into the music player, the accessibility and key-tap services,
// child processes, the daemon's service unit, the login item, process looks, the network,
// link pages and cloud sync is one entry of one table of callables; components are handed
// a `LiveEffects` and go through its operations, never through the table.
//
// Two tables exist: `system()`, wired to the platform, and `inert()`, whose calls do
// nothing and answer a neutral value. Before every call stands one gate: in a process
// under test a call is refused, reported as a violation to the test-process guard, and
// answers its neutral value (or fails with `NotAvailable`) without touching anything.
//
// Copies are cheap and share the same function objects; every callable may be called
// from any thread (the few marked "main thread" below only from the main thread).

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/client/http.h"
#include "app/runtime/task.h"
#include "app/system/live_types.h"

namespace korvel::app {

// What the TIDAL app's page is asked to do with a queue entry, and its name in the
// table's description; none for a text that names no action.
enum class TidalPageAction { play, playNext, remove };
std::string_view rawValue(TidalPageAction action);
std::optional<TidalPageAction> tidalPageAction(std::string_view raw);

class LiveEffects {
public:
    // The failure of a refused call, and of every inert call that can fail.
    struct NotAvailable : std::runtime_error {
        NotAvailable() : std::runtime_error("not available") {}
    };

    using TidalPageAction = korvel::app::TidalPageAction;

    // Cloud sync for one container.
    struct ICloud {
        enum class AccountStatus { couldNotDetermine, available, restricted, noAccount, temporarilyUnavailable };
        std::function<Task<std::string>()> userRecordID;
        std::function<Task<AccountStatus>()> accountStatus;
        std::function<std::shared_ptr<void>()> engine;
    };

    using Path = std::filesystem::path;

    // The callables, in the order of the boundary's table. The last nineteen default to
    // their inert behaviour, so a table may name only the first twenty-one.
    struct Calls {
        std::function<MusicAccess()> musicAccess;
        std::function<Task<MusicAccess>()> askMusicAccess;
        std::function<Task<std::optional<bool>>()> canPlayCatalog;
        // The handler is called on the main thread.
        std::function<Task<void>(std::function<void(bool)>)> subscriptionUpdates;
        std::function<Task<std::string>()> storefront;
        std::function<void()> launchMusic;  // main thread
        std::function<Task<HelperRun>(std::vector<std::string>)> runHelper;
        std::function<Task<std::optional<MusicState>>()> musicState;
        std::function<Task<bool>()> pauseMusic;
        std::function<bool(std::string)> openTidal;  // main thread; a URL
        std::function<Task<bool>(TidalPageAction, QueueEntry)> tidalPage;
        std::function<Task<BrowsePage>(PlayerBrowse)> appleBrowse;
        std::function<Task<PlayerIdentityResult>(std::string)> appleIdentity;
        std::function<Task<std::optional<BrowseItem>>(MusicLinkKind, std::string)> appleItem;
        std::function<Task<std::optional<BrowseItem>>(MusicLinkKind, std::string, std::string)> appleItemIn;
        std::function<Task<CatalogSongs>(std::vector<std::string>)> appleSongs;
        std::function<Task<StreamingSearch>(std::string)> appleSearch;
        std::function<Task<std::string>()> developerToken;
        std::function<bool()> accessibilityTrusted;                                    // main thread
        std::function<void()> askAccessibility;                                        // main thread
        std::function<std::optional<EventTapPort>(void*, EventTapCallback)> keyTap;    // main thread

        std::function<Task<std::optional<std::int32_t>>(Path, std::vector<std::string>,
                                                        std::chrono::milliseconds)>
            runProgram = [](Path, std::vector<std::string>, std::chrono::milliseconds) {
                return ready(std::optional<std::int32_t>());
            };
        // A program's standard output; none when it did not end within its time limit.
        std::function<Task<std::optional<std::string>>(std::string, std::vector<std::string>)> programOutput =
            [](std::string, std::vector<std::string>) { return ready(std::optional<std::string>(std::string())); };
        std::function<void(Path, Path)> zipFolder = [](Path, Path) { throw NotAvailable(); };
        std::function<StartedChild(Path, std::vector<std::string>)> startZov =  // main thread
            [](Path, std::vector<std::string>) -> StartedChild { throw NotAvailable(); };
        std::function<void()> startRelauncher = [] { throw NotAvailable(); };
        // Off the main thread: the user manager may be slow or stopped.
        std::function<Task<ServiceStatus>(std::string)> agentStatus = [](std::string) {
            return ready(ServiceStatus::notRegistered);
        };
        // Installs the unit's text first when one is given and the unit says anything
        // else (a running unit that said something else is restarted), then enables it.
        std::function<Task<void>(std::string, std::optional<std::string>)> registerAgent =
            [](std::string, std::optional<std::string>) { return unavailable<void>(); };
        std::function<Task<void>(std::string)> unregisterAgent = [](std::string) { return unavailable<void>(); };
        std::function<ServiceStatus()> loginItemStatus = [] { return ServiceStatus::notRegistered; };
        std::function<void()> registerLoginItem = [] { throw NotAvailable(); };
        std::function<void()> unregisterLoginItem = [] { throw NotAvailable(); };
        std::function<bool()> tidalRunning = [] { return false; };
        std::function<ProcessLook(std::int32_t)> process = [](std::int32_t) { return ProcessLook::unknown(); };
        std::function<Task<HttpExchange>(HttpRequest)> send = [](HttpRequest) { return unavailable<HttpExchange>(); };
        std::function<Task<FetchedPage>(std::string)> fetchPage = [](std::string) {
            return unavailable<FetchedPage>();
        };
        std::function<std::optional<ICloud>(std::string)> iCloud = [](std::string) {
            return std::optional<ICloud>();
        };
        // The desktop's sound settings: what opens them on this computer, as a link says it
        // (none: nothing here does); opening them (false when they did not open). Main thread.
        std::function<std::optional<std::string>()> soundSettings = [] { return std::optional<std::string>(); };
        std::function<bool()> openSoundSettings = [] { return false; };
        // Follows the music players' announcements of a change: `changed` is called on a
        // thread of its own, a burst gathered into few calls, until the handle is dropped
        // (none: nothing is followed, and the state is only read now and then).
        std::function<std::shared_ptr<void>(std::function<void()>)> followMusic = [](std::function<void()>) {
            return std::shared_ptr<void>();
        };
        // The names of the music players that play now ("vlc"), for the log: empty when
        // none does or it can't be told.
        std::function<Task<std::vector<std::string>>()> playingMusic = [] {
            return ready(std::vector<std::string>());
        };
    };

    explicit LiveEffects(Calls calls, std::optional<bool> fakeIsUnderTest = std::nullopt);

    // The live table, built once per process on first use.
    static const LiveEffects& system();
    // The live table with a shorter time limit for the programs it asks (their output, the
    // user manager's answers) than its own five seconds, for a test that waits one out;
    // a longer one is cut to those five seconds.
    static LiveEffects system(std::chrono::milliseconds programLimit);
    // The live table with the music player's calls (its state, names, pause and
    // announcements) on the bus at `musicBus` ("unix:path=...") in place of the session's,
    // for a test that serves its own players.
    static LiveEffects system(std::chrono::milliseconds programLimit, std::string musicBus);
    // The do-nothing table: neutral answers, never refused, never a violation.
    static const LiveEffects& inert();
    // The inert callables, for tables that replace only some of them.
    static Calls inertCalls();
    // This table with some callables answered otherwise (by a layer above that owns what
    // answers them), behind the same gate.
    LiveEffects with(const std::function<void(Calls&)>& change) const;

    // Absent: ask the test-process guard; true: refuse every call; false: never refuse.
    std::optional<bool> fakeIsUnderTest;

    // The operations, one per call: each passes the gate, then invokes the call.
    MusicAccess musicAccess() const;
    Task<MusicAccess> askMusicAccess() const;
    Task<std::optional<bool>> canPlayCatalog() const;
    Task<void> followSubscription(std::function<void(bool)> handler) const;
    Task<std::string> storefront() const;
    void launchMusic() const;
    Task<HelperRun> runHelper(std::vector<std::string> arguments) const;
    Task<std::optional<MusicState>> musicState() const;
    Task<bool> pauseMusic() const;
    bool openTidal(std::string url) const;
    Task<bool> tidalPage(TidalPageAction action, QueueEntry entry) const;
    Task<BrowsePage> appleBrowse(PlayerBrowse request) const;
    Task<PlayerIdentityResult> appleIdentity(std::string id) const;
    Task<std::optional<BrowseItem>> appleItem(MusicLinkKind kind, std::string id) const;
    Task<std::optional<BrowseItem>> appleItemIn(MusicLinkKind kind, std::string id, std::string storefront) const;
    Task<CatalogSongs> appleSongs(std::vector<std::string> ids) const;
    Task<StreamingSearch> appleSearch(std::string query) const;
    Task<std::string> developerToken() const;
    bool accessibilityTrusted() const;
    void askAccessibility() const;
    std::optional<EventTapPort> keyTap(void* context, EventTapCallback callback) const;
    Task<std::optional<std::int32_t>> runProgram(Path executable, std::vector<std::string> arguments,
                                                 std::chrono::milliseconds timeout) const;
    Task<std::optional<std::string>> programOutput(std::string executable, std::vector<std::string> arguments) const;
    void zipFolder(Path folder, Path archive) const;
    StartedChild startZov(Path executable, std::vector<std::string> arguments) const;
    void startRelauncher() const;
    Task<ServiceStatus> agentStatus(std::string unit) const;
    Task<void> registerAgent(std::string unit, std::optional<std::string> text) const;
    Task<void> unregisterAgent(std::string unit) const;
    ServiceStatus loginItemStatus() const;
    void registerLoginItem() const;
    void unregisterLoginItem() const;
    bool tidalRunning() const;
    ProcessLook process(std::int32_t pid) const;
    Task<HttpExchange> send(HttpRequest request) const;
    Task<FetchedPage> fetchPage(std::string url) const;
    std::optional<ICloud> iCloud(std::string container) const;
    // What opens the sound settings is only looked up, never refused; opening them is.
    std::optional<std::string> soundSettings() const;
    bool openSoundSettings() const;
    std::shared_ptr<void> followMusic(std::function<void()> changed) const;
    Task<std::vector<std::string>> playingMusic() const;

    // The gate: true when the call may go ahead; otherwise reports "live " + description
    // to the test-process guard. What a layer above reaches outside the application past
    // a callable of its own (a request of a music service, a browser's player on the bus)
    // passes it too, named as the table names its calls.
    bool allowed(const std::string& description) const;

    // An already finished task with a value, or with `NotAvailable`.
    template <class T>
    static Task<T> ready(T value) {
        co_return value;
    }
    template <class T>
    static Task<T> unavailable() {
        throw NotAvailable();
        if constexpr (!std::is_void_v<T>) co_return T{};
    }

private:
    std::shared_ptr<const Calls> calls_;
};

}  // namespace korvel::app
