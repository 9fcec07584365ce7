/*
 * Shows the volume in one borderless label that hides itself after 1.5 seconds: `show` fills,
 * sizes, places and reveals the label, then starts the timer whose timeout hides it.
 */
#include "app/desktop/volume_hud.h"

#include <QGuiApplication>
#include <QLabel>
#include <QLocale>
#include <QScreen>
#include <QTimer>

#include "app/shell/app_message.h"
#include "app/shell/format.h"

namespace korvel::app {
namespace {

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
            // Needs the size set by `adjustSize`. With an available area of 1920x1040 at 0,0 and a
            // 200x50 label, x is 959 - 100 = 859 and y is 1039 - 50 - 80 = 909.
            label_.move(area.center().x() - label_.width() / 2, area.bottom() - label_.height() - 80);
        }
        label_.show();
        // Starting a running timer restarts it, so repeated key presses keep the label up until
        // 1.5 seconds after the last.
        hide_.start();
    }

private:
    QLabel label_;
    QTimer hide_;
};

}  // namespace

std::unique_ptr<VolumeHUD> VolumeHUD::make() { return std::make_unique<WindowVolumeHUD>(); }

}  // namespace korvel::app
