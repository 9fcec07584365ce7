#include "app/ui/volume_hud/volume_hud.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QScreen>
#include <QTimer>

#include "app/client/app_message.h"
#include "app/support/format.h"
#include "app/store/store_services.h"

namespace korvel::app {
namespace {

class WindowVolumeKeys final : public QObject, public VolumeKeys {
public:
    ~WindowVolumeKeys() override {
        if (capturing() && qApp) qApp->removeEventFilter(this);
    }
    void update(bool software) override {
        if (software == capturing()) return;
        VolumeKeys::update(software);
        if (!qApp) return;
        if (software)
            qApp->installEventFilter(this);
        else
            qApp->removeEventFilter(this);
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
};

class WindowVolumeHUD final : public VolumeHUD {
public:
    WindowVolumeHUD() {
        label_.setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                              Qt::WindowDoesNotAcceptFocus);
        label_.setAttribute(Qt::WA_ShowWithoutActivating);
        label_.setAlignment(Qt::AlignCenter);
        label_.setMargin(16);
        hide_.setSingleShot(true);
        hide_.setInterval(1500);
        QObject::connect(&hide_, &QTimer::timeout, &label_, &QWidget::hide);
    }
    void show(const Volume& volume) override {
        std::string text = volume.mute ? localized("Muted")
                                       : localized("Volume") + " " + Format::db(volume.db, true, QLocale());
        label_.setText(QString::fromStdString(text));
        label_.adjustSize();
        if (QScreen* screen = QGuiApplication::primaryScreen()) {
            QRect area = screen->availableGeometry();
            label_.move(area.center().x() - label_.width() / 2, area.bottom() - label_.height() - 80);
        }
        label_.show();
        hide_.start();
    }

private:
    QLabel label_;
    QTimer hide_;
};

}  // namespace

std::unique_ptr<VolumeKeys> windowVolumeKeys() { return std::make_unique<WindowVolumeKeys>(); }

std::unique_ptr<VolumeHUD> VolumeHUD::make() { return std::make_unique<WindowVolumeHUD>(); }

}  // namespace korvel::app
