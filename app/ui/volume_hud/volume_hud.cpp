#include "app/ui/volume_hud/volume_hud.h"

#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QGuiApplication>
#include <QKeyEvent>

#include "app/store/store_services.h"
#include "app/support/log.h"
#include "app/ui/volume_hud/volume_display.h"
#include "platform/keys/x11_volume_keys.h"

namespace korvel::app {
namespace {

// The volume keys pressed while one of the application's windows has the focus, and on
// X11 the keys of the whole display, taken by a grab of the three keys (all or none).
class DesktopVolumeKeys final : public QObject, public VolumeKeys, public QAbstractNativeEventFilter {
public:
    ~DesktopVolumeKeys() override { stop(); }
    void update(bool software) override {
        if (software == capturing()) return;
        if (software)
            start();
        else
            stop();
        VolumeKeys::update(software);
    }
    // Off X11, or when another program holds a key, the keys reach korvel only while one
    // of its windows has the focus.
    bool trusted() const override { return !capturing() || grab_ != nullptr; }
    bool takeable() const override { return qApp && qApp->nativeInterface<QNativeInterface::QX11Application>(); }
    void follow() override {
        if (!capturing() || grab_) return;
        stop();
        start();
        if (grab_) changed();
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
        if (auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>()) {
            grab_ = platform::X11VolumeKeys::grab(x11->connection());
            if (grab_)
                qApp->installNativeEventFilter(this);
            else
                appLog("korvel: another program holds the volume keys; they move korvel's volume only while "
                       "a korvel window has the focus");
        }
    }
    void stop() {
        if (grab_ && qApp) qApp->removeNativeEventFilter(this);
        grab_.reset();
        if (qApp) qApp->removeEventFilter(this);
    }
    std::unique_ptr<platform::X11VolumeKeys> grab_;
};

}  // namespace

std::unique_ptr<VolumeKeys> desktopVolumeKeys() { return std::make_unique<DesktopVolumeKeys>(); }

std::unique_ptr<VolumeHUD> VolumeHUD::make() { return std::make_unique<VolumeDisplay>(); }

}  // namespace korvel::app
