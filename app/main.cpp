// korvel, the menu-bar application.
//
//     korvel [--port N] [--zov PATH] [--zov-arg ARG]... [--after-update] [korvel://…]...
//
// --port: where the daemon listens (7531 unless given; passed on to a daemon it starts);
// --zov: the daemon's executable (by default "korveld" beside this one, or the build
// tree's); --zov-arg: one more argument for a daemon it starts, which is also given
// "--plugins" on the plugin libraries that come with korvel when they lie beside it. One instance runs per
// user: a second one hands its URLs to the first and ends; --after-update: the copy an
// update opened, which first waits (bounded) for the copy it replaces to leave.
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QApplication>
#include <QLocalServer>
#include <QLocalSocket>
#include <QSocketNotifier>

#include "app/client/network.h"
#include "app/support/build_info.h"
#include "app/desktop/app_delegate.h"
#include "app/ui/kit/paint/fill_threads.h"
#include "app/ui/windowing/app_windows.h"
#include "app/desktop/korvel_app.h"
#include "app/desktop/onboarding_flow.h"
#include "app/desktop/one_copy_name.h"
#include "app/runtime/qt_executor.h"
#include "app/support/log.h"
#include "app/supervisor/bundled_plugins.h"
#include "app/system/desktop_centre.h"
#include "app/system/link_lines.h"
#include "app/system/session_seen.h"
#include "app/sync/ledger_files.h"
#include "app/updates/after_update.h"
#include "platform/notify/session_presence.h"
#include "platform/notify/wakes.h"
#include "platform/process/process.h"

namespace {

namespace fs = std::filesystem;
using korvel::app::AppDelegate;

int signalPipe[2] = {-1, -1};

void onSignal(int) {
    char byte = 1;
    (void)::write(signalPipe[1], &byte, 1);
}

std::optional<fs::path> defaultZov() {
    auto self = korvel::platform::process::self_executable();
    if (!self) return std::nullopt;
    fs::path folder = fs::path(*self).parent_path();
    for (const fs::path& candidate : {folder / "korveld", folder.parent_path() / "zov" / "korveld"})
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    return std::nullopt;
}

void nameApplication() {
    QApplication::setApplicationName("korvel");
    // The version is the build id's part before its "+".
    const std::string build = korvel::app::appBuildID();
    QApplication::setApplicationVersion(QString::fromStdString(build.substr(0, build.find('+'))));
    QApplication::setQuitOnLastWindowClosed(false);  // a menu-bar application lives without windows
    korvel::app::ui::fillOnOneThread();
}

// What the desktop gives the delegate: its notifications, the computer's wakes, the
// onboarding and the daemon with the plugin libraries that come with korvel.
AppDelegate::Setup desktopSetup() {
    AppDelegate::Setup setup;
    setup.notificationCentre = [](korvel::app::Executor& main) -> std::shared_ptr<korvel::app::NotificationCentre> {
        return korvel::app::DesktopCentre::connect(main);
    };
    setup.watchWakes = [](korvel::app::Executor& main, std::function<void()> woke) -> std::shared_ptr<void> {
        std::string why;
        std::shared_ptr<korvel::platform::notify::Wakes> wakes = korvel::platform::notify::Wakes::connect(
            [&main](std::function<void()> job) { main.post(std::move(job)); }, std::nullopt, &why);
        if (!wakes) {
            korvel::app::appLog("korvel: the computer's wakes are not followed: " + why);
            return nullptr;
        }
        wakes->woke = std::move(woke);
        return wakes;
    };
    setup.makeOnboarding = korvel::app::onboardingFlow();
    setup.zovExecutable = defaultZov();
    // The daemon it starts installs the plugin libraries that come with korvel.
    if (auto self = korvel::platform::process::self_executable())
        if (auto bundled = korvel::app::bundledPlugins(fs::path(*self).parent_path()))
            setup.zovArguments.insert(setup.zovArguments.end(), {"--plugins", bundled->string()});
    return setup;
}

struct Arguments {
    std::vector<std::string> urls;
    std::string port = "7531";
    bool afterUpdate = false;  // opened by an update, while the copy it replaces quits
};

// The command line, its daemon's options put in `setup`; none (the usage told) when one
// is not understood.
std::optional<Arguments> readArguments(int argc, char** argv, AppDelegate::Setup& setup) {
    Arguments read;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        bool hasValue = i + 1 < argc;
        if (arg == "--port" && hasValue) {
            read.port = argv[++i];
            setup.base = QUrl(QString::fromStdString("http://127.0.0.1:" + read.port));
            setup.zovArguments.insert(setup.zovArguments.end(), {"--port", read.port});
        } else if (arg == "--zov" && hasValue) {
            setup.zovExecutable = fs::path(argv[++i]);
        } else if (arg == "--zov-arg" && hasValue) {
            setup.zovArguments.push_back(argv[++i]);
        } else if (arg == korvel::app::kAfterUpdate) {
            read.afterUpdate = true;
        } else if (arg.rfind("korvel:", 0) == 0) {
            read.urls.push_back(arg);
        } else {
            std::fprintf(stderr, "usage: korvel [--port N] [--zov PATH] [--zov-arg ARG]... [--after-update] [korvel://...]...\n");
            return std::nullopt;
        }
    }
    return read;
}

// Whether a copy already runs under `name`: then it was handed `urls`.
bool handedToFirstCopy(const QString& name, const std::vector<std::string>& urls) {
    QLocalSocket first;
    first.connectToServer(name);
    if (!first.waitForConnected(500)) return false;
    for (const auto& url : urls) first.write(QByteArray::fromStdString(url + "\n"));
    first.flush();
    first.waitForBytesWritten(1000);
    return true;
}

// A locked session, a screen saver or sleep hides every window: the test tone stops.
std::unique_ptr<korvel::platform::notify::SessionPresence> followPresence(korvel::app::Executor& main) {
    std::string unseen;
    auto presence = korvel::platform::notify::SessionPresence::connect(
        [&main](std::function<void()> job) { main.post(std::move(job)); }, {}, &unseen);
    if (presence) presence->changed = [](bool seen) { korvel::app::SessionSeen::set(seen); };
    if (!unseen.empty())
        korvel::app::appLog(std::string("korvel: the session's lock and sleep are ") + (presence ? "followed in part: " : "not followed: ") +
                            unseen);
    return presence;
}

// The links a second copy hands over are opened here; its start brings onboarding back.
void takeLinks(QLocalServer& single, AppDelegate& delegate) {
    QObject::connect(&single, &QLocalServer::newConnection, &single, [&single, &delegate] {
        while (QLocalSocket* peer = single.nextPendingConnection()) {
            peer->setReadBufferSize(korvel::app::kMaxLinkLine + 1);
            QObject::connect(peer, &QLocalSocket::readyRead, peer, [peer, &delegate] {
                auto given = korvel::app::take_link_lines(*peer);
                if (!given) {
                    peer->abort();
                    return;
                }
                delegate.open(*given);
            });
            QObject::connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
            delegate.shouldHandleReopen();  // started again: onboarding comes back
        }
    });
}

// SIGTERM and SIGINT quit the ordinary way: the daemon is stopped first.
std::unique_ptr<QSocketNotifier> quitOnSignals(AppDelegate& delegate) {
    ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe);
    auto signals_ = std::make_unique<QSocketNotifier>(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(signals_.get(), &QSocketNotifier::activated, signals_.get(), [&delegate] {
        char byte;
        (void)::read(signalPipe[0], &byte, 1);
        delegate.terminate();
    });
    struct sigaction action {};
    action.sa_handler = onSignal;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
    return signals_;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    nameApplication();
    AppDelegate::Setup setup = desktopSetup();
    const std::optional<Arguments> arguments = readArguments(argc, argv, setup);
    if (!arguments) return 2;
    const std::vector<std::string>& urls = arguments->urls;

    // One instance per user and port: a second hands its URLs over and ends.
    const QString name = korvel::app::oneCopyName(arguments->port);
    // Opened by an update: the copy it replaces quits meanwhile, and this one takes its
    // place once it has left (or, should it stay, hands over to it as any second copy).
    if (arguments->afterUpdate && !korvel::app::waitForPreviousCopy(name, korvel::app::kAfterUpdateWait))
        korvel::app::appLog("korvel: the copy before the update is still open; this one hands over to it");
    if (handedToFirstCopy(name, urls)) return 0;
    QLocalServer::removeServer(name);
    QLocalServer single;
    single.setSocketOptions(QLocalServer::UserAccessOption);
    single.listen(name);

    korvel::app::MainThread main;
    auto presence = followPresence(main);
    auto owned = std::make_unique<AppDelegate>(main, setup);
    AppDelegate& delegate = *owned;
    delegate.replyToTerminate = [](bool quit) {
        if (quit) QCoreApplication::quit();
    };
    takeLinks(single, delegate);
    QObject::connect(&app, &QGuiApplication::applicationStateChanged, &app, [&delegate](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive)
            delegate.didBecomeActive();
        else
            delegate.didResignActive();
    });
    const auto signals_ = quitOnSignals(delegate);

    // The menu commands' keys work in each window the application shows.
    auto korvelApp = std::make_unique<korvel::app::KorvelApp>(main);
    korvel::app::AppWindows::shared().didShow.push_back([&korvelApp](QWidget* window) {
        if (korvelApp) korvelApp->attach(window);
    });

    delegate.didFinishLaunching();
    delegate.open(urls);

    int status = QApplication::exec();
    if (status == 0 && delegate.snapshotFailed()) status = 1;
    delegate.willTerminate();
    // The delegate goes first: what it cancels is closed on the network threads, which
    // then run what is queued on them and end.
    korvelApp.reset();  // its commands read the delegate's store
    owned.reset();
    korvel::app::Network::shutdown();
    korvel::app::LedgerFiles::flush();  // the sync ledgers last saved are on the disk
    return status;
}
