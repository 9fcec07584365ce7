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

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName("korvel");
    {
        // The version is the build id's part before its "+".
        const std::string build = korvel::app::appBuildID();
        QApplication::setApplicationVersion(QString::fromStdString(build.substr(0, build.find('+'))));
    }
    QApplication::setQuitOnLastWindowClosed(false);  // a menu-bar application lives without windows
    korvel::app::ui::fillOnOneThread();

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
    std::vector<std::string> urls;
    std::string port = "7531";
    bool afterUpdate = false;  // opened by an update, while the copy it replaces quits
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        bool hasValue = i + 1 < argc;
        if (arg == "--port" && hasValue) {
            port = argv[++i];
            setup.base = QUrl(QString::fromStdString("http://127.0.0.1:" + port));
            setup.zovArguments.insert(setup.zovArguments.end(), {"--port", port});
        } else if (arg == "--zov" && hasValue) {
            setup.zovExecutable = fs::path(argv[++i]);
        } else if (arg == "--zov-arg" && hasValue) {
            setup.zovArguments.push_back(argv[++i]);
        } else if (arg == korvel::app::kAfterUpdate) {
            afterUpdate = true;
        } else if (arg.rfind("korvel:", 0) == 0) {
            urls.push_back(arg);
        } else {
            std::fprintf(stderr, "usage: korvel [--port N] [--zov PATH] [--zov-arg ARG]... [--after-update] [korvel://...]...\n");
            return 2;
        }
    }

    // One instance per user and port: a second hands its URLs over and ends.
    const QString name = korvel::app::oneCopyName(port);
    // Opened by an update: the copy it replaces quits meanwhile, and this one takes its
    // place once it has left (or, should it stay, hands over to it as any second copy).
    if (afterUpdate && !korvel::app::waitForPreviousCopy(name, korvel::app::kAfterUpdateWait))
        korvel::app::appLog("korvel: the copy before the update is still open; this one hands over to it");
    {
        QLocalSocket first;
        first.connectToServer(name);
        if (first.waitForConnected(500)) {
            for (const auto& url : urls) first.write(QByteArray::fromStdString(url + "\n"));
            first.flush();
            first.waitForBytesWritten(1000);
            return 0;
        }
    }
    QLocalServer::removeServer(name);
    QLocalServer single;
    single.setSocketOptions(QLocalServer::UserAccessOption);
    single.listen(name);

    korvel::app::MainThread main;
    // A locked session, a screen saver or sleep hides every window: the test tone stops.
    std::string unseen;
    auto presence = korvel::platform::notify::SessionPresence::connect(
        [&main](std::function<void()> job) { main.post(std::move(job)); }, {}, &unseen);
    if (presence) presence->changed = [](bool seen) { korvel::app::SessionSeen::set(seen); };
    if (!unseen.empty())
        korvel::app::appLog(std::string("korvel: the session's lock and sleep are ") + (presence ? "followed in part: " : "not followed: ") +
                            unseen);
    auto owned = std::make_unique<AppDelegate>(main, setup);
    AppDelegate& delegate = *owned;
    delegate.replyToTerminate = [](bool quit) {
        if (quit) QCoreApplication::quit();
    };
    auto requestQuit = [&delegate] { delegate.terminate(); };

    QObject::connect(&single, &QLocalServer::newConnection, &single, [&] {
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
    QObject::connect(&app, &QGuiApplication::applicationStateChanged, &app, [&delegate](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive)
            delegate.didBecomeActive();
        else
            delegate.didResignActive();
    });

    // SIGTERM and SIGINT quit the ordinary way: the daemon is stopped first.
    ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe);
    QSocketNotifier signals_(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&signals_, &QSocketNotifier::activated, &signals_, [&] {
        char byte;
        (void)::read(signalPipe[0], &byte, 1);
        requestQuit();
    });
    struct sigaction action {};
    action.sa_handler = onSignal;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);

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
