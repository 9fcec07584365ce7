#include "app/ui/settings/settings_window.h"

#include <algorithm>
#include <cmath>

#include <QCloseEvent>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <algorithm>

#include <QHBoxLayout>
#include <QPainter>
#include <QResizeEvent>
#include <QScreen>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include "app/ui/kit/controls/control_environment.h"
#include "app/ui/kit/controls/rows.h"
#include "app/ui/kit/theme/appearance.h"
#include "app/ui/settings/account_form_model.h"
#include "app/ui/settings/settings_kit.h"
#include "app/ui/windowing/binding.h"
#include "app/ui/windowing/minimised_resize.h"

namespace korvel::app::settings {

namespace Theme = ui::Theme;

namespace {

// How the window's height follows its content.
constexpr ui::Motion kResize = ui::Motion::curve(0.65, 0, 0.35, 1, 0.2);

constexpr SettingsTab kTabs[] = {SettingsTab::general, SettingsTab::account, SettingsTab::outputs, SettingsTab::sound,
                                 SettingsTab::plugins, SettingsTab::remote,  SettingsTab::about};

// The 0.5-point line under the strip.
class Hairline : public QWidget {
public:
    Hairline() { setFixedHeight(1); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(QRectF(0, 0, width(), 0.5), Theme::hairline.color(ui::Appearances::of(this)));
    }
};

}  // namespace

QString rawName(SettingsTab tab) { return SettingsWindow::title(tab).toLower(); }

namespace {

// The symbol of each tab.
ui::Icon tabIcon(SettingsTab tab) {
    switch (tab) {
        case SettingsTab::general: return ui::Icon::settings;
        case SettingsTab::account: return ui::Icon::account;
        case SettingsTab::outputs: return ui::Icon::headphones;
        case SettingsTab::sound: return ui::Icon::volume;
        case SettingsTab::plugins: return ui::Icon::plugins;
        case SettingsTab::remote: return ui::Icon::phoneRemote;
        case SettingsTab::about: return ui::Icon::explanation;
    }
    return ui::Icon::settings;
}

// A tab of the strip: a list row with the tab's symbol over its small title, both centred;
// the picked tab's symbol in the accent, its title in the full ink.
class TabButton : public ui::ListRow {
public:
    static constexpr double iconSide = 15, iconGap = 3;

    TabButton(SettingsTab tab)
        : ui::ListRow(SettingsWindow::title(tab), false, false, Layout::tabHeight), title_(SettingsWindow::title(tab)),
          icon_(tabIcon(tab)) {}

protected:
    std::optional<ui::TextLine> paintContent(QPainter& painter, const QRectF& frame, const QColor&,
                                             std::optional<QFont::Weight>, const ui::ControlPhase&) override {
        const ui::Appearance look = appearance();
        const QFont font = Theme::font(Theme::TextSize::small);
        const double line = QFontMetricsF(font).height();
        const double top = frame.top() + (frame.height() - iconSide - iconGap - line) / 2;
        const QRectF iconBox(frame.center().x() - iconSide / 2, top, iconSide, iconSide);
        ui::Icons::paint(painter, icon_, iconBox, (picked() ? Theme::accentInk : Theme::inkSecondary).color(look));
        painter.setFont(font);
        painter.setPen((picked() ? Theme::ink : Theme::inkSecondary).color(look));
        painter.drawText(QRectF(frame.left(), top + iconSide + iconGap, frame.width(), line), Qt::AlignCenter, title_);
        return std::nullopt;
    }

private:
    QString title_;
    ui::Icon icon_;
};

}  // namespace

class TabStrip : public QWidget {
public:
    explicit TabStrip(std::function<void(SettingsTab)> pick) {
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(2, Layout::tabTop, 2, static_cast<int>(Theme::Space::section));
        row->setSpacing(Layout::tabGap);
        for (SettingsTab tab : kTabs) {
            auto* button = new TabButton(tab);
            button->setObjectName(QString("settings.tab.") + rawName(tab));
            button->setMinimumWidth(Layout::tabWidth);
            button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
            button->onActivate = [pick, tab] { pick(tab); };
            row->addWidget(button, 1);
            buttons_.push_back({tab, button});
        }
    }
    void select(SettingsTab tab) {
        for (auto& [which, button] : buttons_) button->setPicked(which == tab);
        focusPicked();
    }
    // The focus that rests on a tab (or nowhere yet) rests on the one shown: the ring never
    // marks another tab than the one open.
    void focusPicked() {
        QWidget* focused = window()->focusWidget();
        const bool onTabs = !focused || std::ranges::any_of(buttons_, [&](const auto& b) { return b.second == focused; });
        if (!onTabs) return;
        for (auto& [which, button] : buttons_)
            if (button->picked() && button != focused) button->setFocus(Qt::OtherFocusReason);
    }

private:
    std::vector<std::pair<SettingsTab, ui::ListRow*>> buttons_;
};

QString SettingsWindow::title(SettingsTab tab) {
    switch (tab) {
        case SettingsTab::general: return "General";
        case SettingsTab::account: return "Account";
        case SettingsTab::outputs: return "Outputs";
        case SettingsTab::sound: return "Sound";
        case SettingsTab::plugins: return "Plugins";
        case SettingsTab::remote: return "Remote";
        case SettingsTab::about: return "About";
    }
    return {};
}

SettingsWindow::SettingsWindow(SettingsSource source, std::optional<SettingsTab> tab, std::shared_ptr<Defaults> defaults,
                               Executor& main)
    : source_(std::move(source)), defaults_(std::move(defaults)), main_(main) {
    // Back from minimised: a glide stopped on its way starts again from the height kept.
    sizeHold_ = new MinimisedResize(*this, [this] {
        animatingTo_.reset();
        height_.jump(heightTaken());
        resizeToWanted();
    });
    setObjectName("settings");
    if (tab && source_.choices.live()) source_.choices->showSettingsTab(*tab);
    setFont(Theme::font(Theme::TextSize::body));
    setFixedWidth(Layout::width);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    strip_ = new TabStrip([this](SettingsTab picked) {
        if (source_.choices.live()) source_.choices->showSettingsTab(picked);
    });
    column->addWidget(strip_);
    column->addWidget(new Hairline);
    scroll_ = new QScrollArea;
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    column->addWidget(scroll_);
    // The tab follows the store's choice.
    bind(*this, main_, [this] {
        showTab(source_.choices.live() ? source_.choices->settingsTabNow() : SettingsTab::general);
    });
}

SettingsWindow::~SettingsWindow() {
    // The tabs read the drafts: they go before them, a replaced tab still waiting for its
    // deletion too.
    for (QWidget* child : findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) delete child;
}

void SettingsWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    strip_->focusPicked();
}

void SettingsWindow::showTab(SettingsTab tab) {
    if (shown_ == tab) return;
    shown_ = tab;
    strip_->select(tab);
    setWindowTitle(title(tab));
    // The old tab stays the window's own until its deletion, so it never outlives the drafts.
    if (QWidget* old = scroll_->takeWidget()) {
        old->hide();
        old->setParent(this);
        old->deleteLater();
    }
    content_ = make(tab);
    content_->setObjectName(QString("settings.") + rawName(tab));
    scroll_->setWidget(content_);
    content_->installEventFilter(this);
    fit();
}

QWidget* SettingsWindow::make(SettingsTab tab) {
    TabContext context{source_, main_, defaults_, drafts_, reads_};
    switch (tab) {
        case SettingsTab::general: return generalTab(context);
        case SettingsTab::account: return accountTab(context);
        case SettingsTab::outputs: return outputsTab(context);
        case SettingsTab::sound: return soundTab(context);
        case SettingsTab::plugins: return pluginsTab(context);
        case SettingsTab::remote: return remoteTab(context);
        case SettingsTab::about: return aboutTab(context);
    }
    return new QWidget;
}

int SettingsWindow::maxHeight() const {
    int chrome = strip_->sizeHint().height() + 1;
    int most = chrome + Layout::tallest;
    if (QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen())
        most = std::min(most, screen->availableGeometry().height() - 2 * margin);
    return most;
}

void SettingsWindow::fit() {
    if (!content_) return;
    int needed = std::max(content_->sizeHint().height(), content_->minimumSizeHint().height());
    if (QLayout* layout = content_->layout()) {
        needed = std::max(needed, layout->totalMinimumSize().height());
        // Wrapped lines are as tall as the width they are given.
        if (layout->hasHeightForWidth()) needed = std::max(needed, layout->totalHeightForWidth(Layout::width));
    }
    if (needed <= 0) return;
    wanted_ = strip_->sizeHint().height() + 1 + needed;
    // Scroll bars only for a tab that will not fit, so none flashes up while the window grows.
    scroll_->setVerticalScrollBarPolicy(*wanted_ > maxHeight() ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
    schedule();
}

void SettingsWindow::schedule() {
    if (!isVisible()) {
        resizeToWanted();
        return;
    }
    if (resizeScheduled_) return;
    resizeScheduled_ = true;
    QTimer::singleShot(0, this, [this] {
        resizeScheduled_ = false;
        resizeToWanted();
    });
}

void SettingsWindow::resizeToWanted() {
    if (!wanted_) return;
    const int target = std::max(std::min(maxHeight(), *wanted_), 200);
    const int current = animatingTo_.value_or(heightTaken());
    if (std::abs(target - current) < 1) return;
    if (isVisible() && !ui::ControlEnvironment::reduceMotion()) {
        animatingTo_ = target;
        if (!height_.moving()) height_.jump(heightTaken());
        height_.animate(target, kResize, &ui::FrameSource::of(this), [this, target] {
            const double now = height_.value();
            place(static_cast<int>(std::lround(now)));
            if (now == target && animatingTo_ == target) animatingTo_.reset();
        });
        return;
    }
    height_.jump(target);
    animatingTo_.reset();
    place(target);
}

void SettingsWindow::place(int h) {
    // Minimised (or its sheet), the window keeps its height until it is back.
    if (sizeHold_->holds()) return;
    setFixedHeight(h);
    if (!isVisible()) return;
    // The top edge stays put unless the bottom would come within the margin of the screen's
    // foot; then the window grows upward instead.
    QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    if (!screen) return;
    const QRect shown = geometry();
    const int lowest = screen->availableGeometry().bottom() + 1 - margin;
    if (shown.top() + h > lowest) move(pos().x(), pos().y() - (shown.top() + h - lowest));
}

int SettingsWindow::heightTaken() const { return minimumHeight() == maximumHeight() ? maximumHeight() : height(); }

bool SettingsWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == content_ && (event->type() == QEvent::LayoutRequest || event->type() == QEvent::Resize))
        QTimer::singleShot(0, this, [this] { fit(); });
    return QWidget::eventFilter(watched, event);
}

void SettingsWindow::closeEvent(QCloseEvent* event) {
    if (source_.choices.live()) source_.choices->settingsClosed();
    QWidget::closeEvent(event);
}

void SettingsWindow::hideEvent(QHideEvent* event) {
    // The Sweep Tune sheet goes with the window, and its tone and session with it; a window
    // the window system took away (minimised) keeps it, and the sheet stops its own tone.
    if (drafts_.sweepTune && !event->spontaneous()) drafts_.sweepTune->close();
    QWidget::hideEvent(event);
}

void SettingsWindow::resizeEvent(QResizeEvent* event) {
    // The X server's answer to a height asked for while the window showed can come after
    // the window was hidden and given another; Qt then takes the answered height, which
    // the window would show with. A hidden window keeps the height it was given.
    const QSize given = size().expandedTo(minimumSize()).boundedTo(maximumSize());
    if (!isVisible() && given != size()) resize(given);
    QWidget::resizeEvent(event);
}

QWidget* rebuilt(Executor& main, std::function<void(QVBoxLayout*)> build) {
    auto* holder = new QWidget;
    auto* column = new QVBoxLayout(holder);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    bind(*holder, main, [holder, column, build] {
        // The keyboard stays in the control of the same name, so a redraw while the user
        // types (a notice arriving) keeps the field.
        QWidget* focused = holder->window()->focusWidget();
        const QString keep = focused && holder->isAncestorOf(focused) ? focused->objectName() : QString();
        auto* fresh = new QWidget;
        auto* inner = new QVBoxLayout(fresh);
        inner->setContentsMargins(0, 0, 0, 0);
        inner->setSpacing(0);
        build(inner);
        while (QLayoutItem* item = column->takeAt(0)) {
            if (QWidget* old = item->widget()) {
                old->hide();
                old->deleteLater();
            }
            delete item;
        }
        column->addWidget(fresh);
        holder->updateGeometry();
        if (!keep.isEmpty())
            if (QWidget* again = fresh->findChild<QWidget*>(keep)) again->setFocus(Qt::OtherFocusReason);
    });
    return holder;
}

}  // namespace korvel::app::settings
