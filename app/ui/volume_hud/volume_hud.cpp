#include "app/ui/volume_hud/volume_hud.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QTimer>

#include "app/store/volume_keys.h"
#include "app/support/defaults.h"
#include "app/support/log.h"
#include "app/ui/volume_hud/volume_display.h"
#include "platform/keys/x11_volume_keys.h"
#include "platform/notify/global_shortcuts.h"

namespace korvel::app {
namespace {

using platform::notify::GlobalShortcuts;

// The three keys as shortcuts of the desktop portal, and the same with Shift and Alt for a
// fine step (the portal reports which shortcut was pressed, never the modifiers held).
const std::vector<GlobalShortcuts::Shortcut>& portalKeys() {
    static const std::vector<GlobalShortcuts::Shortcut> keys{
        {"volume-up", "Raise korvel's volume", "XF86AudioRaiseVolume"},
        {"volume-down", "Lower korvel's volume", "XF86AudioLowerVolume"},
        {"volume-mute", "Mute korvel", "XF86AudioMute"},
        {"volume-up-fine", "Raise korvel's volume a little", "SHIFT+ALT+XF86AudioRaiseVolume"},
        {"volume-down-fine", "Lower korvel's volume a little", "SHIFT+ALT+XF86AudioLowerVolume"}};
    return keys;
}
// The keys korvel must hold for the volume keys to be its: the plain three.
constexpr const char* kNeeded[] = {"volume-up", "volume-down", "volume-mute"};

// Whether the user was asked to approve the portal's shortcuts: after that, they are
// bound again at each start without a word (the portal keeps the approval).
constexpr const char* kAskedKey = "volumeKeys.asked";

// The volume keys pressed while one of the application's windows has the focus, and from
// the whole desktop: through the desktop portal's global shortcuts where it offers them
// (the portal asks the user to approve the three keys), else on X11 by a grab of the
// three keys (all or none).
class DesktopVolumeKeys final : public QObject, public VolumeKeys, public QAbstractNativeEventFilter {
public:
    explicit DesktopVolumeKeys(PortalMaker portal) : makePortal_(std::move(portal)) {
        retry_.callOnTimeout(this, [this] { retake(); });
        handoff_->to = this;
    }
    ~DesktopVolumeKeys() override {
        {
            std::lock_guard hold(handoff_->lock);
            handoff_->to = nullptr;
        }
        stop();
    }
    void update(bool software) override {
        if (software == capturing()) return;
        if (software)
            start();
        else
            stop();
        VolumeKeys::update(software);
    }
    // Off X11 and without the portal, when another program holds a key, or before the
    // user approved the portal's shortcuts, the keys reach korvel only while one of its
    // windows has the focus.
    bool trusted() const override { return !capturing() || grab_ != nullptr || bound_; }
    bool takeable() const override {
        return portal_ != nullptr || (qApp && qApp->nativeInterface<QNativeInterface::QX11Application>());
    }
    bool approvable() const override { return portal_ != nullptr; }
    bool asked() const override {
        const auto keep = defaults();
        return keep && keep->boolean(kAskedKey) == true;
    }
    void follow() override {
        if (!capturing() || grab_ || bound_) return;
        // Asked while the portal has not answered yet: taken up once it has.
        if (connecting_) {
            followWhenConnected_ = true;
            return;
        }
        // The portal's road: the ask, which the portal answers with its own approval.
        if (portal_) return ask();
        retake();
    }
    void recheck() override {
        if (!capturing() || connecting_) return;
        if (portal_) return relist();
        if (!grab_) retake();
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() != QEvent::KeyPress) return false;
        auto* press = static_cast<QKeyEvent*>(event);
        VolumeKey key;
        switch (press->key()) {
            case Qt::Key_VolumeUp: key = VolumeKey::up; break;
            case Qt::Key_VolumeDown: key = VolumeKey::down; break;
            case Qt::Key_VolumeMute: key = VolumeKey::mute; break;
            default: return false;
        }
        const auto fine = Qt::ShiftModifier | Qt::AltModifier;
        if (onPress) onPress(key, (press->modifiers() & fine) == fine);
        return true;
    }
    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
        if (!grab_ || type != "xcb_generic_event_t") return false;
        const auto press = grab_->press(static_cast<const xcb_generic_event_t*>(message));
        if (!press) return false;
        static constexpr VolumeKey keys[] = {VolumeKey::up, VolumeKey::down, VolumeKey::mute};
        if (onPress) onPress(keys[static_cast<int>(press->key)], press->fine);
        return true;
    }

private:
    void start() {
        if (!qApp) return;
        qApp->installEventFilter(this);
        // Looked at again each time korvel comes to the front: the user may have changed
        // the approval in the desktop's shortcut settings meanwhile, or the program that
        // held a key let it go.
        fronted_ = QObject::connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
            if (state == Qt::ApplicationActive) recheck();
        });
        if (!portalTried_) {
            portalTried_ = true;
            return connectPortal();
        }
        if (connecting_) return;
        takeKeys();
    }
    // Asks for the portal on a thread of its own: its first call waits for the portal's
    // answer, which a portal that never answers makes a long wait. The keys are taken
    // once it has answered, through the portal or else on X11.
    void connectPortal() {
        connecting_ = true;
        auto made = std::make_shared<std::unique_ptr<GlobalShortcuts>>();
        auto why = std::make_shared<std::string>();
        const auto answerWait = std::chrono::duration_cast<std::chrono::milliseconds>(access.pressWait);
        // Detached: the thread touches only what it shares here, never the application,
        // and hands the portal over only while the keys live (their end waits for a
        // hand-over being posted, never for the ask).
        std::thread([maker = makePortal_, made, why, handoff = handoff_, answerWait] {
            if (maker) *made = maker(why.get(), answerWait);
            std::lock_guard hold(handoff->lock);
            if (auto* keys = handoff->to)
                QMetaObject::invokeMethod(keys, [made, why, keys] { keys->connected(std::move(*made), *why); },
                                          Qt::QueuedConnection);
        }).detach();
    }
    void connected(std::unique_ptr<GlobalShortcuts> portal, const std::string& why) {
        connecting_ = false;
        portal_ = std::move(portal);
        if (portal_) {
            portal_->activated = [this](const std::string& id) { pressed(id); };
            // The user changed korvel's shortcuts in the desktop's settings.
            portal_->changed = [this](const GlobalShortcuts::Bound& bound) { hold(bound, false); };
        } else if (!why.empty())
            appLog("korvel: the volume keys go without the desktop portal: " + why);
        if (capturing()) takeKeys();
        changed();
        if (std::exchange(followWhenConnected_, false)) follow();
    }
    void takeKeys() {
        if (portal_) {
            // Asked before: what the user approved then is bound still; nothing is asked
            // again until the user asks for it.
            relist();
            return;
        }
        if (!qApp->nativeInterface<QNativeInterface::QX11Application>()) return;
        if (grabbed()) return;
        appLog("korvel: another program holds the volume keys; they move korvel's volume only while "
               "a korvel window has the focus");
        // Tried again while they are wanted: the program that holds one may let it go.
        retry_.start(std::chrono::duration_cast<std::chrono::milliseconds>(access.poll));
    }
    // Grabs the keys on X11; whether korvel holds them now.
    bool grabbed() {
        auto* x11 = qApp ? qApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
        if (!x11) return false;
        grab_ = platform::X11VolumeKeys::grab(x11->connection());
        if (!grab_) return false;
        qApp->installNativeEventFilter(this);
        return true;
    }
    // Another try on X11 while the keys are wanted and held elsewhere.
    void retake() {
        if (!capturing() || grab_ || portal_ || connecting_ || !grabbed()) return;
        retry_.stop();
        appLog("korvel: the volume keys are korvel's again");
        changed();
    }
    void stop() {
        retry_.stop();
        if (grab_ && qApp) qApp->removeNativeEventFilter(this);
        grab_.reset();
        if (qApp) qApp->removeEventFilter(this);
        QObject::disconnect(fronted_);
        // The portal's session goes with its connection: the desktop lets the keys go
        // rather than go on sending presses korvel would not take. A new start makes a
        // new session, which finds what the user approved still bound.
        if (portal_) {
            portal_.reset();
            portalTried_ = false;
            if (bound_) {
                bound_ = false;
                changed();
            }
        }
    }
    // Asks the portal which shortcuts it holds, once the user was asked to approve them.
    void relist() {
        if (!portal_) return;
        const auto keep = defaults();
        if (keep && keep->boolean(kAskedKey) == true)
            portal_->list([this](const GlobalShortcuts::Bound& bound) { hold(bound, false); });
    }
    // Binds the three keys (the portal shows its approval the first time) and records
    // that the user was asked.
    void ask() {
        if (const auto keep = defaults()) keep->set(kAskedKey, true);
        changed();
        portal_->bind(portalKeys(), [this](const GlobalShortcuts::Bound& bound) { hold(bound, true); });
    }
    // What the portal holds: the keys are korvel's when all three are there.
    void hold(const GlobalShortcuts::Bound& bound, bool asked) {
        const auto* ids = std::get_if<std::vector<std::string>>(&bound);
        bool all = ids != nullptr;
        for (const char* id : kNeeded) all = all && std::find(ids->begin(), ids->end(), id) != ids->end();
        if (!all && asked)
            appLog("korvel: the desktop portal didn't bind the volume keys (" +
                   (ids ? std::string("not all three were approved") : std::get<std::string>(bound)) +
                   "); they move korvel's volume only while a korvel window has the focus");
        if (all == bound_) return;
        bound_ = all;
        changed();
    }
    void pressed(const std::string& id) {
        if (!capturing() || !bound_ || !onPress) return;
        if (id == "volume-up") onPress(VolumeKey::up, false);
        if (id == "volume-down") onPress(VolumeKey::down, false);
        if (id == "volume-mute") onPress(VolumeKey::mute, false);
        if (id == "volume-up-fine") onPress(VolumeKey::up, true);
        if (id == "volume-down-fine") onPress(VolumeKey::down, true);
    }
    PortalMaker makePortal_;
    bool portalTried_ = false;
    bool connecting_ = false;  // the portal is asked for and has not answered
    bool followWhenConnected_ = false;
    // Where the thread asking for the portal hands its answer: these keys while they live,
    // nothing once they are gone (a call posted to them before then is dropped with them).
    struct Handoff {
        std::mutex lock;
        DesktopVolumeKeys* to = nullptr;
    };
    std::shared_ptr<Handoff> handoff_ = std::make_shared<Handoff>();
    std::unique_ptr<GlobalShortcuts> portal_;
    bool bound_ = false;  // the portal holds all three keys
    QMetaObject::Connection fronted_;
    std::unique_ptr<platform::X11VolumeKeys> grab_;
    QTimer retry_;  // the grab tried again every `access.poll` while another program holds a key
};

}  // namespace

std::unique_ptr<VolumeKeys> desktopVolumeKeys(PortalMaker portal) { return std::make_unique<DesktopVolumeKeys>(std::move(portal)); }

PortalMaker sessionPortal() {
    return [](std::string* why, std::chrono::milliseconds answerWait) {
        return GlobalShortcuts::connect(
            [](std::function<void()> job) { QMetaObject::invokeMethod(qApp, std::move(job), Qt::QueuedConnection); },
            std::nullopt, why, std::chrono::milliseconds(2000), answerWait);
    };
}

std::unique_ptr<VolumeHUD> VolumeHUD::make() { return std::make_unique<VolumeDisplay>(); }

}  // namespace korvel::app
