/*
 * Stands between the application and its effects on the system: music services, programs, login
 * items, the network. A `LiveEffects` holds a shared, unchanging table of functions and a flag on
 * whether it counts as under test. A gated method first gives `allowed` a short description; if
 * that refuses, the table is not called and the caller gets a neutral value, an `unavailable` task
 * or a `NotAvailable` exception, depending on the method. Otherwise the arguments are moved on to
 * the table's function. `with` derives a changed table, and `inert` is one whose functions do
 * nothing.
 */
#include "app/system/live_effects.h"

#include "app/system/test_process.h"

namespace korvel::app {

std::string_view rawValue(TidalPageAction action) {
    switch (action) {
        case TidalPageAction::play: return "play";
        case TidalPageAction::playNext: return "playNext";
        case TidalPageAction::remove: return "remove";
    }
    // Reached only by a value outside the enumeration; without a `default` above, compilers can
    // warn when a new action has no case.
    return "play";
}

// Goes through `rawValue`, so the two directions can't disagree on a spelling. The list is written
// out by hand: an action missing from it is never recognised. The match is exact, so "playnext"
// gives none.
std::optional<TidalPageAction> tidalPageAction(std::string_view raw) {
    for (auto action : {TidalPageAction::play, TidalPageAction::playNext, TidalPageAction::remove})
        if (rawValue(action) == raw) return action;
    return std::nullopt;
}

// The table is shared and const, so copies of a `LiveEffects` point to one table and none can
// change it under another.
LiveEffects::LiveEffects(Calls calls, std::optional<bool> fake)
    : fakeIsUnderTest(fake), calls_(std::make_shared<const Calls>(std::move(calls))) {}

// These answers match what the gated methods give on refusal, such as a helper run of -1 with no
// output, so a caller sees the same whether a call was inert or refused.
LiveEffects::Calls LiveEffects::inertCalls() {
    Calls c;
    c.musicAccess = [] { return MusicAccess::notDetermined; };
    c.askMusicAccess = [] { return ready(MusicAccess::notDetermined); };
    c.canPlayCatalog = [] { return ready(std::optional<bool>()); };
    // `co_return` makes this a coroutine that ends without keeping or calling the handler.
    c.subscriptionUpdates = [](std::function<void(bool)>) -> Task<void> { co_return; };
    c.storefront = [] { return unavailable<std::string>(); };
    c.launchMusic = [] {};
    c.runHelper = [](std::vector<std::string>) { return ready(HelperRun{-1, ""}); };
    c.musicState = [] { return ready(std::optional<MusicState>()); };
    c.pauseMusic = [] { return ready(false); };
    c.openTidal = [](std::string) { return false; };
    c.tidalPage = [](TidalPageAction, QueueEntry) { return ready(false); };
    c.appleBrowse = [](PlayerBrowse) { return unavailable<BrowsePage>(); };
    c.appleIdentity = [](std::string) { return unavailable<PlayerIdentityResult>(); };
    c.appleItem = [](MusicLinkKind, std::string) { return unavailable<std::optional<BrowseItem>>(); };
    c.appleItemIn = [](MusicLinkKind, std::string, std::string) { return unavailable<std::optional<BrowseItem>>(); };
    c.appleSongs = [](std::vector<std::string>) { return unavailable<CatalogSongs>(); };
    c.appleSearch = [](std::string) { return unavailable<StreamingSearch>(); };
    c.developerToken = [] { return unavailable<std::string>(); };
    c.accessibilityTrusted = [] { return false; };
    c.askAccessibility = [] {};
    c.keyTap = [](void*, EventTapCallback) { return std::optional<EventTapPort>(); };
    return c;  // the last nineteen are inert by default
}

const LiveEffects& LiveEffects::inert() {
    // The flag is false, not empty, so `allowed` lets these calls through even in a test process
    // and reports nothing; that is fine here because the functions reach nothing.
    static const LiveEffects table(inertCalls(), false);
    return table;
}

// The change is made to a copy, so this object and others that share its table keep their
// functions. The flag is carried over: a table derived from `inert` passes the gate too, and
// whatever function is put into it really runs.
LiveEffects LiveEffects::with(const std::function<void(Calls&)>& change) const {
    Calls changed = *calls_;
    change(changed);
    return LiveEffects(std::move(changed), fakeIsUnderTest);
}

bool LiveEffects::allowed(const std::string& description) const {
    // The flag has three states, and an empty optional does not equal false. False allows at once,
    // without asking `TestProcess`; true refuses; empty leaves it to whether this process is under
    // test. With an empty flag in a test, `launchMusic` reports "live launch of Music" and does
    // nothing.
    if (fakeIsUnderTest == false) return true;
    bool underTest = fakeIsUnderTest.has_value() ? *fakeIsUnderTest : TestProcess::isUnderTest();
    if (!underTest) return true;
    TestProcess::violated("live " + description);
    return false;
}

namespace {

// Trailing separators leave an empty filename, so they are stepped over: "/opt/tool/" gives
// "tool". The comparison with the root ends the loop for "/", whose parent is itself.
std::string lastComponent(const std::filesystem::path& path) {
    std::filesystem::path p = path;
    while (!p.empty() && p.filename().empty() && p != p.root_path()) p = p.parent_path();
    return p.filename().string();
}

// The refusal for `followSubscription`: a task that completes normally, so awaiting it looks like
// updates that ended without one arriving.
Task<void> nothing() { co_return; }

// Descriptions carry the host alone, so a request's path and query stay out of the report; "?"
// stands for a URL without a host.
std::string hostOf(const QUrl& url) {
    std::string host = url.host().toStdString();
    return host.empty() ? "?" : host;
}

}  // namespace

MusicAccess LiveEffects::musicAccess() const {
    if (!allowed("Apple Music access status")) return MusicAccess::notDetermined;
    return calls_->musicAccess();
}

Task<MusicAccess> LiveEffects::askMusicAccess() const {
    if (!allowed("Apple Music access request")) return ready(MusicAccess::notDetermined);
    return calls_->askMusicAccess();
}

Task<std::optional<bool>> LiveEffects::canPlayCatalog() const {
    if (!allowed("Apple Music subscription")) return ready(std::optional<bool>());
    return calls_->canPlayCatalog();
}

Task<void> LiveEffects::followSubscription(std::function<void(bool)> handler) const {
    if (!allowed("Apple Music subscription updates")) return nothing();
    return calls_->subscriptionUpdates(std::move(handler));
}

Task<std::string> LiveEffects::storefront() const {
    if (!allowed("Apple Music storefront")) return unavailable<std::string>();
    return calls_->storefront();
}

void LiveEffects::launchMusic() const {
    if (allowed("launch of Music")) calls_->launchMusic();
}

Task<HelperRun> LiveEffects::runHelper(std::vector<std::string> arguments) const {
    // A refused run looks like a failed one, with status -1 and no output, so callers need no
    // separate case for it.
    if (!allowed("MusicHelper run")) return ready(HelperRun{-1, ""});
    return calls_->runHelper(std::move(arguments));
}

Task<std::optional<MusicState>> LiveEffects::musicState() const {
    if (!allowed("Apple events to Music (state)")) return ready(std::optional<MusicState>());
    return calls_->musicState();
}

Task<bool> LiveEffects::pauseMusic() const {
    if (!allowed("Apple events to Music (pause)")) return ready(false);
    return calls_->pauseMusic();
}

bool LiveEffects::openTidal(std::string url) const {
    if (!allowed("TIDAL link opening")) return false;
    return calls_->openTidal(std::move(url));
}

Task<bool> LiveEffects::tidalPage(TidalPageAction action, QueueEntry entry) const {
    if (!allowed("TIDAL Accessibility (" + std::string(rawValue(action)) + ")")) return ready(false);
    return calls_->tidalPage(action, std::move(entry));
}

Task<BrowsePage> LiveEffects::appleBrowse(PlayerBrowse request) const {
    // The description reads `request.kind` before the request is moved on below; the order matters
    // here and wherever a description is built from an argument.
    if (!allowed("Apple Music browse (" + request.kind + ")")) return unavailable<BrowsePage>();
    return calls_->appleBrowse(std::move(request));
}

Task<PlayerIdentityResult> LiveEffects::appleIdentity(std::string id) const {
    if (!allowed("Apple Music identity")) return unavailable<PlayerIdentityResult>();
    return calls_->appleIdentity(std::move(id));
}

Task<std::optional<BrowseItem>> LiveEffects::appleItem(MusicLinkKind kind, std::string id) const {
    if (!allowed("Apple Music link item")) return unavailable<std::optional<BrowseItem>>();
    return calls_->appleItem(kind, std::move(id));
}

Task<std::optional<BrowseItem>> LiveEffects::appleItemIn(MusicLinkKind kind, std::string id,
                                                         std::string storefront) const {
    if (!allowed("Apple Music link item elsewhere")) return unavailable<std::optional<BrowseItem>>();
    return calls_->appleItemIn(kind, std::move(id), std::move(storefront));
}

Task<CatalogSongs> LiveEffects::appleSongs(std::vector<std::string> ids) const {
    if (!allowed("Apple Music Mac catalog")) return unavailable<CatalogSongs>();
    return calls_->appleSongs(std::move(ids));
}

Task<StreamingSearch> LiveEffects::appleSearch(std::string query) const {
    if (!allowed("Apple Music search")) return unavailable<StreamingSearch>();
    return calls_->appleSearch(std::move(query));
}

Task<std::string> LiveEffects::developerToken() const {
    if (!allowed("Apple Music developer token")) return unavailable<std::string>();
    return calls_->developerToken();
}

bool LiveEffects::accessibilityTrusted() const {
    if (!allowed("Accessibility status")) return false;
    return calls_->accessibilityTrusted();
}

void LiveEffects::askAccessibility() const {
    if (allowed("Accessibility prompt")) calls_->askAccessibility();
}

std::optional<EventTapPort> LiveEffects::keyTap(void* context, EventTapCallback callback) const {
    if (!allowed("volume keys' event tap")) return std::nullopt;
    return calls_->keyTap(context, callback);
}

Task<std::optional<std::int32_t>> LiveEffects::runProgram(Path executable, std::vector<std::string> arguments,
                                                          std::chrono::milliseconds timeout) const {
    // Only the program's last path component is named, so the report is the same wherever the
    // program is installed. None is the refusal, which keeps it apart from any real exit status.
    if (!allowed("program " + lastComponent(executable))) return ready(std::optional<std::int32_t>());
    return calls_->runProgram(std::move(executable), std::move(arguments), timeout);
}

Task<std::optional<std::string>> LiveEffects::programOutput(std::string executable,
                                                           std::vector<std::string> arguments) const {
    // Refused, this gives a present but empty text, not none as `runProgram` does, so the caller
    // sees a program that printed nothing.
    if (!allowed("program output " + lastComponent(executable))) return ready(std::optional<std::string>(std::string()));
    return calls_->programOutput(std::move(executable), std::move(arguments));
}

void LiveEffects::zipFolder(Path folder, Path archive) const {
    // There is no result to carry a refusal, so it is thrown; returning quietly would let the
    // caller believe the archive was made.
    if (!allowed("program ditto (zip)")) throw NotAvailable();
    calls_->zipFolder(std::move(folder), std::move(archive));
}

StartedChild LiveEffects::startZov(Path executable, std::vector<std::string> arguments) const {
    // Throws too, since no `StartedChild` could stand for a child that was never started.
    if (!allowed("program zov (the app's child)")) throw NotAvailable();
    return calls_->startZov(std::move(executable), std::move(arguments));
}

std::optional<std::string> LiveEffects::soundSettings() const { return calls_->soundSettings(); }

bool LiveEffects::openSoundSettings() const {
    if (!allowed("program that opens the sound settings")) return false;
    return calls_->openSoundSettings();
}

std::shared_ptr<void> LiveEffects::followMusic(std::function<void()> changed) const {
    // A null handle means nothing is followed and `changed` is never called; `followDesktopMusic`
    // answers the same way without a bus.
    if (!allowed("MPRIS announcements (music state)")) return nullptr;
    return calls_->followMusic(std::move(changed));
}

Task<std::vector<std::string>> LiveEffects::playingMusic() const {
    if (!allowed("MPRIS players (names)")) return ready(std::vector<std::string>());
    return calls_->playingMusic();
}

void LiveEffects::startRelauncher() const {
    if (!allowed("program sh (the relaunch helper)")) throw NotAvailable();
    calls_->startRelauncher();
}

Task<ServiceStatus> LiveEffects::agentStatus(std::string unit) const {
    // Asking for the status gets a plain answer when refused, while registering and unregistering
    // give `unavailable`, so a change that didn't happen isn't taken for one that did.
    if (!allowed("launch agent status")) return ready(ServiceStatus::notRegistered);
    return calls_->agentStatus(std::move(unit));
}

Task<void> LiveEffects::registerAgent(std::string unit, std::optional<std::string> text) const {
    if (!allowed("launch agent registration")) return unavailable<void>();
    return calls_->registerAgent(std::move(unit), std::move(text));
}

Task<void> LiveEffects::unregisterAgent(std::string unit) const {
    if (!allowed("launch agent unregistration")) return unavailable<void>();
    return calls_->unregisterAgent(std::move(unit));
}

ServiceStatus LiveEffects::loginItemStatus() const {
    // The login item follows the agents' pattern without tasks: the status has a neutral answer,
    // and the two changes below throw.
    if (!allowed("login item status")) return ServiceStatus::notRegistered;
    return calls_->loginItemStatus();
}

void LiveEffects::registerLoginItem() const {
    if (!allowed("login item registration")) throw NotAvailable();
    calls_->registerLoginItem();
}

void LiveEffects::unregisterLoginItem() const {
    if (!allowed("login item unregistration")) throw NotAvailable();
    calls_->unregisterLoginItem();
}

bool LiveEffects::tidalRunning() const {
    if (!allowed("whether TIDAL runs")) return false;
    return calls_->tidalRunning();
}

ProcessLook LiveEffects::process(std::int32_t pid) const {
    // Says that nothing is known about the process, rather than that it has ended.
    if (!allowed("process look")) return ProcessLook::unknown();
    return calls_->process(pid);
}

Task<HttpExchange> LiveEffects::send(HttpRequest request) const {
    if (!allowed("network " + hostOf(request.url))) return unavailable<HttpExchange>();
    return calls_->send(std::move(request));
}

Task<FetchedPage> LiveEffects::fetchPage(std::string url) const {
    // The text is parsed here only to name the host; the page is fetched with the string as it was
    // given.
    if (!allowed("network " + hostOf(QUrl(QString::fromStdString(url))) + " (a link's page)"))
        return unavailable<FetchedPage>();
    return calls_->fetchPage(std::move(url));
}

std::optional<LiveEffects::ICloud> LiveEffects::iCloud(std::string container) const {
    // None stands for a refusal here, so a caller has to handle having no container in tests as
    // well.
    if (!allowed("folder sync")) return std::nullopt;
    return calls_->iCloud(std::move(container));
}

}  // namespace korvel::app
