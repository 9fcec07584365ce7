#include "app/ui/menu_bar/status_item.h"

#include <algorithm>
#include <chrono>

#include <QApplication>
#include <QGuiApplication>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QWidget>

#include "app/ui/menu_bar/brand.h"
#include "platform/window/x11_window_state.h"

namespace korvel::app {
namespace {

// The windows Qt shows tray icons in on X11 trays that take them in (XEmbed).
std::vector<QWidget*> embeddedIcons() {
    std::vector<QWidget*> found;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == QLatin1String("QSystemTrayIconSys")) found.push_back(w);
    return found;
}

class TrayItem final : public StatusItem {
public:
    TrayItem() {
        QObject::connect(&tray_, &QSystemTrayIcon::activated, &tray_, [this](QSystemTrayIcon::ActivationReason why) {
            // A press soon after the last one at the same place reaches Qt as a double
            // click, not a press: it is a press on the icon all the same (it closes the
            // panel the press before opened).
            if (why == QSystemTrayIcon::Trigger || why == QSystemTrayIcon::DoubleClick)
                pressed({Press::Kind::primary, false, std::nullopt});
            else if (why == QSystemTrayIcon::Context)
                pressed({Press::Kind::secondary, false, std::nullopt});
        });
        // Qt shows no icon without an image (and says so): the idle one stands until the
        // owner gives its own.
        setIcon(Brand::menuBarIcon(true, false));
        const std::vector<QWidget*> before = embeddedIcons();
        tray_.show();
        for (QWidget* w : embeddedIcons())
            if (std::find(before.begin(), before.end(), w) == before.end()) embedded_ = w;
    }
    void setIcon(const QImage& icon) override {
        tray_.setIcon(QIcon(QPixmap::fromImage(icon)));
        // The tray reads the tool tip out to assistive technologies.
        tray_.setToolTip(Brand::description(icon));
    }
    std::optional<QRect> iconFrame() const override {
        QRect frame = tray_.geometry();
        if (!frame.isEmpty()) {
            std::optional<QRect> docked = dockedFrame();
            return docked ? IconPlace::onScreen(*docked, IconPlace::screens()) : std::nullopt;
        }
        // Trays that show the icon in another process (StatusNotifierItem) never tell
        // where it is: the top right corner of the screen stands in for it, so that the
        // panel still opens when asked, rather than never.
        if (!tray_.isVisible()) return std::nullopt;
        QScreen* screen = QGuiApplication::primaryScreen();
        if (!screen) return std::nullopt;
        QRect area = screen->availableGeometry();
        return QRect(area.right() + 1 - 24, area.top(), 24, 24);
    }
    bool inTray() const override { return true; }

private:
    // An icon for an XEmbed tray is a window at the screen's top left corner until the
    // tray takes it in, some time after it is shown (after login, much later): its place
    // counts only from then on, as the X server has it (Qt learns of the move later).
    std::optional<QRect> dockedFrame() const {
        auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
        if (!x11) return tray_.geometry();
        // Qt makes the icon's window once the icon has an image, which may be after it
        // was shown: it is found then.
        if (!embedded_)
            if (const std::vector<QWidget*> found = embeddedIcons(); found.size() == 1) embedded_ = found.front();
        if (!embedded_ || !embedded_->windowHandle()) return tray_.geometry();
        int at[4];
        if (!platform::window::x11WindowEmbedded(x11->connection(), static_cast<xcb_window_t>(embedded_->winId()), at))
            return std::nullopt;
        return QRect(at[0], at[1], at[2], at[3]);
    }
    QSystemTrayIcon tray_;
    mutable QPointer<QWidget> embedded_;
};

// A frameless square at the top right of the primary screen, for desktops without a tray.
class IconWindow final : public QWidget {
public:
    explicit IconWindow(StatusItem& owner) : owner_(owner) {
        setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
        setWindowTitle("korvel");
        setFixedSize(28, 28);
        if (QScreen* screen = QGuiApplication::primaryScreen()) {
            QRect area = screen->availableGeometry();
            move(area.right() - width() - 8, area.top() + 4);
        }
    }
    QImage icon;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.drawImage(rect().adjusted(3, 3, -3, -3), icon);
    }
    void mousePressEvent(QMouseEvent* event) override {
        bool control = event->modifiers().testFlag(Qt::ControlModifier);
        auto time = static_cast<double>(event->timestamp());
        if (event->button() == Qt::RightButton)
            owner_.pressed({StatusItem::Press::Kind::secondary, control, time});
        else if (event->button() == Qt::LeftButton)
            owner_.pressed({StatusItem::Press::Kind::primary, control, time});
    }

private:
    StatusItem& owner_;
};

class WindowItem final : public StatusItem {
public:
    WindowItem() : window_(*this) { window_.show(); }
    void setIcon(const QImage& icon) override {
        window_.icon = icon;
        window_.setAccessibleName(Brand::description(icon));
        window_.update();
    }
    std::optional<QRect> iconFrame() const override {
        if (!window_.isVisible()) return std::nullopt;
        return IconPlace::onScreen(window_.frameGeometry(), IconPlace::screens());
    }
    bool inTray() const override { return false; }

private:
    IconWindow window_;
};

}  // namespace

bool StatusItem::trayShown() { return QSystemTrayIcon::isSystemTrayAvailable(); }

std::unique_ptr<StatusItem> StatusItem::make() {
    if (trayShown()) return std::make_unique<TrayItem>();
    return window();
}

std::unique_ptr<StatusItem> StatusItem::window() { return std::make_unique<WindowItem>(); }

std::vector<QRect> IconPlace::screens() {
    std::vector<QRect> frames;
    for (QScreen* screen : QGuiApplication::screens()) frames.push_back(screen->geometry());
    return frames;
}

std::optional<QRect> IconPlace::onScreen(const QRect& frame, const std::vector<QRect>& screens) {
    if (frame.isEmpty()) return std::nullopt;
    for (const QRect& screen : screens)
        if (screen.contains(frame)) return frame;
    return std::nullopt;
}

IconPlace::Later IconPlace::later(Executor& main) {
    return [&main](std::function<void()> step) { main.schedule(main.now() + std::chrono::milliseconds(20), std::move(step)); };
}

void IconPlace::wait(std::function<std::optional<QRect>()> frame, int tries, Later later, std::function<bool()> alive,
                     std::function<void(std::optional<QRect>, int)> done) {
    if (!alive()) return;
    if (auto found = frame()) {
        done(found, 0);
        return;
    }
    auto looks = std::make_shared<int>(0);
    auto look = std::make_shared<std::function<void()>>();
    *look = [frame, tries, later, alive, done, looks, look] {
        if (!alive()) {
            *look = nullptr;  // the chain of looks ends here
            return;
        }
        ++*looks;
        auto found = frame();
        if (!found && *looks < tries) {
            later(*look);
            return;
        }
        *look = nullptr;
        done(found, *looks);
    };
    later(*look);
}

}  // namespace korvel::app
