#include "app/desktop/app_delegate.h"

#include <unistd.h>

#include <cstdlib>

#include <QImage>
#include <QUrlQuery>

#include "app/desktop/brand.h"
#include "app/diagnostics/app_log.h"
#include "app/support/log.h"

namespace korvel::app {

using namespace std::chrono_literals;

AppDelegate* AppDelegate::current = nullptr;

AppDelegate::AppDelegate(Executor& main, Setup setup)
    : live(setup.live), folders(setup.folders), main_(main), setup_(std::move(setup)) {
    if (!setup_.defaults) setup_.defaults = settingsDefaults();
    if (!setup_.environment)
        setup_.environment = [](const char* name) -> std::optional<std::string> {
            const char* value = std::getenv(name);
            return value ? std::optional<std::string>(value) : std::nullopt;
        };
    iconLater = [this](std::function<void()> action) { main_.schedule(main_.now() + 20ms, std::move(action)); };
    // The supervisor's client has a hold of its own, never shared with the store's.
    Daemon::Options options;
    options.client.base = setup_.base;
    options.launch = Daemon::launchDefault(*setup_.defaults);
    options.live = live;
    if (folders) options.log = folders->logs / "korveld.log";
    options.zovExecutable = setup_.zovExecutable;
    options.zovArguments = setup_.zovArguments;
    daemon = Daemon::make(main_, std::move(options));
    current = this;
}

AppDelegate::~AppDelegate() {
    *alive_ = false;
    if (current == this) current = nullptr;
}

std::optional<std::string> AppDelegate::env(const char* name) const { return setup_.environment(name); }

EQStore& AppDelegate::store() {
    if (!store_) {
        ZovClient client;
        client.base = setup_.base;
        store_ = std::make_unique<EQStore>(client, main_, setup_.defaults, live);
    }
    return *store_;
}

void AppDelegate::didFinishLaunching() {
    keepAppLog(folders ? std::optional<std::filesystem::path>(folders->logs) : std::nullopt, ::isatty(2) == 1,
               UserFiles::disk());
    store();
    launch();
    makePanel();
}

void AppDelegate::launch() {
    launched = true;
    if (env("KORVEL_OPEN")) {
        auto alive = alive_;
        main_.schedule(main_.now() + 1s, [this, alive] {
            if (*alive) openPanelWhenPlaced();
        });
    }
    auto alive = alive_;
    daemon->onBlocked = [this, alive](const std::optional<MigrationBlock>& block) {
        if (!*alive) return;
        store().daemonBlocked.set(block ? std::optional<AppMessage>(block->message()) : std::nullopt);
    };
    // The supervisor's task exists before the store's loop, which retries until it answers.
    daemon->run();
    storeLoop_ = ScopedJob(spawn(main_, store().run()));
    if (auto path = env("KORVEL_SNAPSHOT")) snapshot(*path);
}

void AppDelegate::makePanel() {
    if (panel || !launched) return;
    EQStore& s = store();
    panel = std::make_unique<MenuBarPanel>(makeItem(), Brand::menuBarIcon(s.enabled.peek(), false));
    panel->onClose = [this] { store().unsolo(); };
    followStore();
}

std::string AppDelegate::statusLine() {
    EQStore& s = store();
    if (const auto& blocked = s.daemonBlocked.get()) return blocked->text;
    if (auto mismatch = s.buildMismatch()) return mismatch->text;
    switch (s.connection.get().state) {
        case EQStore::Connection::State::connected:
            return s.enabled.get() ? "The equaliser is on." : "The equaliser is off.";
        case EQStore::Connection::State::connecting: return "Connecting to korvel's sound engine…";
        case EQStore::Connection::State::unreachable: return "korvel's sound engine isn't answering yet.";
    }
    return {};
}

void AppDelegate::followStore() {
    if (!panel) return;
    auto alive = alive_;
    track(
        [&] {
            EQStore& s = store();
            panel->item().setIcon(Brand::menuBarIcon(s.enabled.get(), s.menuBarClipping()));
            panel->panel().setStatus(statusLine());
        },
        [this, alive] {
            main_.post([this, alive] {
                if (*alive) followStore();
            });
        });
}

void AppDelegate::openPanelWhenPlaced() {
    if (!panel) return;
    if (openWait && openWait->closings == panel->closings()) return;
    OpenWait wait{nextWait_++, panel->closings()};
    openWait = wait;
    MenuBarPanel* asked = panel.get();
    auto alive = alive_;
    auto looks = std::make_shared<int>(0);
    auto look = std::make_shared<std::function<void()>>();
    *look = [this, alive, wait, asked, looks, look] {
        if (!*alive) return;
        bool live = openWait && openWait->id == wait.id && panel.get() == asked && panel->closings() == wait.closings;
        if (!live) {
            if (openWait && openWait->id == wait.id) openWait.reset();
            return;
        }
        auto place = iconFrame(panel->item());
        if (!place && *looks < 250) {
            ++*looks;
            iconLater(*look);
            return;
        }
        std::string where = place ? "{{" + std::to_string(place->x()) + ", " + std::to_string(place->y()) + "}, {" +
                                        std::to_string(place->width()) + ", " + std::to_string(place->height()) + "}}"
                                  : std::string("not placed");
        appLog("korvel: the panel's icon " + where + " after " + std::to_string(*looks) + " looks");
        openWait.reset();
        if (place && panel) openPanel(*panel);
        *look = nullptr;  // the chain of looks ends here
    };
    (*look)();
}

AppDelegate::TerminateReply AppDelegate::shouldTerminate() {
    if (quitting) return TerminateReply::cancel;
    if (!launched && live.agentStatus(SystemdAgent::unit(kZovAgentPlist)) != ServiceStatus::enabled)
        return TerminateReply::now;
    quitting = true;
    jobs_.emplace_back(spawn(main_, stopForQuit()));
    return TerminateReply::later;
}

Task<void> AppDelegate::stopForQuit() {
    if (store_) store_->quitting = true;
    auto supervisor = daemon;
    co_await supervisor->stop();
    // The store's loop ends while the event loop still runs, so its event stream is
    // closed here and not while the network threads are torn down.
    storeLoop_.cancel();
    co_await sleep(std::chrono::milliseconds(200));
    replyToTerminate(true);
}

namespace {

// The host of a "korvel:" URL exactly as written (case kept); none for another scheme.
std::optional<std::string> korvelHost(const std::string& url) {
    const std::string scheme = "korvel://";
    if (url.compare(0, scheme.size(), scheme) != 0) return std::nullopt;
    std::size_t end = url.find_first_of("/?#", scheme.size());
    return url.substr(scheme.size(), end == std::string::npos ? std::string::npos : end - scheme.size());
}

}  // namespace

void AppDelegate::open(const std::vector<std::string>& urls) {
    if (!launched) return;
    for (const auto& text : urls) {
        QUrl url(QString::fromStdString(text));
        if (korvelHost(text) == "signed-in" && QUrlQuery(url).hasQueryItem("token")) {
            openPanelWhenPlaced();
            finishSignIn(url);
        }
    }
    for (const auto& text : urls) {
        if (korvelHost(text) == "confirmed") {
            askNow();
            break;
        }
    }
}

void AppDelegate::snapshot(std::filesystem::path to) {
    jobs_.emplace_back(spawn(main_, renderSnapshot(std::move(to))));
}

Task<void> AppDelegate::renderSnapshot(std::filesystem::path to) {
    // The panel is never drawn before the daemon has answered.
    while (store().connection.peek().state != EQStore::Connection::State::connected) {
        try {
            co_await sleep(100ms);
        } catch (const Cancelled&) {
            break;
        }
    }
    co_await sleep(1s);
    if (!panel) makePanel();
    PanelWindow& window = panel->panel();
    window.setStatus(statusLine());
    window.ensurePolished();
    QImage image(window.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    window.render(&image);
    image.save(QString::fromStdString(to.string()), "PNG");
    appLog("korvel: snapshot written to " + to.string());
    switch (shouldTerminate()) {
        case TerminateReply::now: replyToTerminate(true); break;
        case TerminateReply::later:
        case TerminateReply::cancel: break;
    }
}

}  // namespace korvel::app
