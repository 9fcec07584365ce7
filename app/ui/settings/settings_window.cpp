#include "app/ui/settings/settings_window.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPainter>
#include <QScreen>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include "app/ui/kit/controls/rows.h"
#include "app/ui/kit/theme/appearance.h"
#include "app/ui/settings/account_form.h"
#include "app/ui/settings/settings_kit.h"
#include "app/ui/windowing/binding.h"

namespace korvel::app::settings {

namespace Theme = ui::Theme;

namespace {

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

// A tab of the strip: a list row whose title is set small and centred.
class TabButton : public ui::ListRow {
public:
    TabButton(const QString& title) : ui::ListRow(title, false, false, Layout::tabHeight), title_(title) {}

protected:
    std::optional<ui::TextLine> paintContent(QPainter& painter, const QRectF& frame, const QColor& text,
                                             std::optional<QFont::Weight>, const ui::ControlPhase&) override {
        painter.setFont(Theme::font(Theme::TextSize::small, picked() ? QFont::DemiBold : QFont::Normal));
        painter.setPen(text);
        painter.drawText(frame, Qt::AlignCenter, title_);
        return std::nullopt;
    }

private:
    QString title_;
};

}  // namespace

class TabStrip : public QWidget {
public:
    explicit TabStrip(std::function<void(SettingsTab)> pick) {
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(2, Layout::tabTop, 2, static_cast<int>(Theme::Space::section));
        row->setSpacing(Layout::tabGap);
        for (SettingsTab tab : kTabs) {
            auto* button = new TabButton(SettingsWindow::title(tab));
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
    setObjectName("settings");
    if (tab) source_.setTab(*tab);
    setFont(Theme::font(Theme::TextSize::body));
    setFixedWidth(Layout::width);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    strip_ = new TabStrip([this](SettingsTab picked) { source_.setTab(picked); });
    column->addWidget(strip_);
    column->addWidget(new Hairline);
    scroll_ = new QScrollArea;
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    column->addWidget(scroll_);
    // The tab follows the store's choice.
    bind(*this, main_, [this] { showTab(source_.tab()); });
}

SettingsWindow::~SettingsWindow() {
    // The tabs read the drafts: they go before them, a replaced tab still waiting for its
    // deletion too.
    for (QWidget* child : findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) delete child;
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
    TabContext context{source_, main_, defaults_, drafts_};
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

void SettingsWindow::fit() {
    if (!content_) return;
    int needed = std::max(content_->sizeHint().height(), content_->minimumSizeHint().height());
    if (content_->layout()) needed = std::max(needed, content_->layout()->totalMinimumSize().height());
    int wanted = strip_->sizeHint().height() + 1 + std::min(needed, Layout::tallest);
    if (QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen())
        wanted = std::min(wanted, screen->availableGeometry().height() - 40);
    setFixedHeight(std::max(wanted, 200));
}

bool SettingsWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == content_ && (event->type() == QEvent::LayoutRequest || event->type() == QEvent::Resize))
        QTimer::singleShot(0, this, [this] { fit(); });
    return QWidget::eventFilter(watched, event);
}

void SettingsWindow::closeEvent(QCloseEvent* event) {
    if (source_.closed) source_.closed();
    QWidget::closeEvent(event);
}

void SettingsWindow::hideEvent(QHideEvent* event) {
    // The Sweep Tune sheet goes with the window, and its tone and session with it.
    if (drafts_.sweepTune) drafts_.sweepTune->close();
    QWidget::hideEvent(event);
}

QWidget* rebuilt(Executor& main, std::function<void(QVBoxLayout*)> build) {
    auto* holder = new QWidget;
    auto* column = new QVBoxLayout(holder);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    bind(*holder, main, [holder, column, build] {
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
    });
    return holder;
}

}  // namespace korvel::app::settings
