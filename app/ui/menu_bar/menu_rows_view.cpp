#include "app/ui/menu_bar/menu_rows_view.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include <QFontMetrics>
#include <QFontMetricsF>
#include <QHash>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QScreen>
#include <QStyleOptionMenuItem>
#include <QWidgetAction>

namespace korvel::app {

namespace {

// The menu's entries other than the run (a header, a separator and two items) and its
// frame, kept on the screen beside the rows.
constexpr int besideRows = 6;

}  // namespace

QString MenuRowsView::text(const std::string& title) {
    return QString::fromStdString(title).replace(u'&', QStringLiteral("&&"));
}

MenuRowsView* MenuRowsView::add(QMenu& menu, std::shared_ptr<const std::vector<Entry>> tree, std::span<const Entry> rows,
                                Perform perform) {
    auto* view = new MenuRowsView(menu, std::move(tree), rows, std::move(perform));
    auto* action = new QWidgetAction(&menu);
    action->setDefaultWidget(view);
    view->action_ = action;
    menu.addAction(action);
    return view;
}

MenuRowsView::MenuRowsView(QMenu& menu, std::shared_ptr<const std::vector<Entry>> tree, std::span<const Entry> rows,
                           Perform perform)
    : QWidget(&menu), menu_(menu), tree_(std::move(tree)), rows_(rows), perform_(std::move(perform)) {
    setFocusPolicy(Qt::StrongFocus);
    setMouseTracking(true);
    AccessibleRows::install();
    for (std::size_t i = 0; i < rows_.size() && !ticks_; ++i) ticks_ = item(i).ticked;
    // As many rows as the screen holds beside the menu's other entries; past that the
    // run scrolls between two arrows.
    const QScreen* screen = menu.screen() ? menu.screen() : QGuiApplication::primaryScreen();
    const int room = screen ? screen->availableGeometry().height() : 768;
    const int fit = std::max(3, (room - besideRows * rowHeight()) / std::max(1, rowHeight()));
    shown_ = std::min(rows_.size(), static_cast<std::size_t>(fit));
    if (moreBelow()) shown_ = std::min(rows_.size(), static_cast<std::size_t>(std::max(3, fit - 1)));
    arrowStep_.setInterval(50);
    QObject::connect(&arrowStep_, &QTimer::timeout, this, [this] { stepWhileHovered(); });
    // The menu's keys, to tell from which side they bring the highlight in; and its own
    // items highlighted, which takes the highlight from the rows.
    menu.installEventFilter(this);
    QObject::connect(&menu, &QMenu::hovered, this, [this](QAction* now) {
        if (now == action_)
            enter();
        else
            light(std::nullopt);
    });
}

const StatusMenuModel::Item& MenuRowsView::item(std::size_t row) const {
    return std::get<StatusMenuModel::Item>(rows_[row].value);
}

// The row as the menu would hand one of its own items to its style.
QStyleOptionMenuItem MenuRowsView::option(std::size_t row) const {
    QStyleOptionMenuItem out;
    out.initFrom(&menu_);
    out.palette = menu_.palette();
    out.state = QStyle::State_None;
    if (menu_.window()->isActiveWindow()) out.state |= QStyle::State_Active;
    const StatusMenuModel::Item& shown = item(row);
    if (menu_.isEnabled() && shown.enabled)
        out.state |= QStyle::State_Enabled;
    else
        out.palette.setCurrentColorGroup(QPalette::Disabled);
    if (lit_ == row && shown.enabled) out.state |= QStyle::State_Selected;
    out.font = menu_.font();
    out.fontMetrics = QFontMetrics(out.font);
    out.menuHasCheckableItems = ticks_;
    out.checkType = shown.ticked ? QStyleOptionMenuItem::NonExclusive : QStyleOptionMenuItem::NotCheckable;
    out.checked = shown.ticked;
    out.menuItemType = QStyleOptionMenuItem::Normal;
    out.text = text(shown.title);
    out.reservedShortcutWidth = 0;
    out.maxIconWidth = 0;
    out.menuRect = menu_.rect();
    return out;
}

int MenuRowsView::rowHeight() const {
    if (!rowHeight_) {
        QStyleOptionMenuItem sample = option(0);
        const QFontMetrics metrics(menu_.font());
        rowHeight_ = menu_.style()->sizeFromContents(QStyle::CT_MenuItem, &sample, QSize(0, metrics.height()), &menu_).height();
    }
    return *rowHeight_;
}

int MenuRowsView::widest() const {
    if (!widest_) {
        // Each title's width estimated from its characters' advances (kept a character at
        // a time), then the widest few by that estimate measured as drawn: a run of ten
        // thousand is not laid out whole each time the menu opens.
        const QFontMetricsF metrics(menu_.font());
        QHash<char32_t, qreal> advances;
        std::vector<std::pair<qreal, std::size_t>> estimates;
        estimates.reserve(rows_.size());
        for (std::size_t row = 0; row < rows_.size(); ++row) {
            const std::string& title = item(row).title;
            qreal sum = 0;
            for (const char32_t c : QStringView(QString::fromStdString(title)).toUcs4()) {
                auto known = advances.constFind(c);
                if (known == advances.cend())
                    known = advances.insert(c, metrics.horizontalAdvance(QString::fromUcs4(&c, 1)));
                sum += *known;
            }
            estimates.emplace_back(sum, row);
        }
        const std::size_t measured = std::min<std::size_t>(estimates.size(), 32);
        std::partial_sort(estimates.begin(), estimates.begin() + static_cast<std::ptrdiff_t>(measured), estimates.end(),
                          [](const auto& a, const auto& b) { return a.first > b.first; });
        qreal most = 0;
        for (std::size_t i = 0; i < measured; ++i)
            most = std::max(most, metrics.horizontalAdvance(QString::fromStdString(item(estimates[i].second).title)));
        widest_ = static_cast<int>(std::ceil(most));
    }
    return *widest_;
}

int MenuRowsView::arrowHeight() const {
    return shown_ < rows_.size() ? menu_.style()->pixelMetric(QStyle::PM_MenuScrollerHeight, nullptr, &menu_) : 0;
}

QSize MenuRowsView::sizeHint() const {
    if (rows_.empty()) return {0, 0};
    QStyleOptionMenuItem sample = option(0);
    const QFontMetrics metrics(menu_.font());
    const QSize one =
        menu_.style()->sizeFromContents(QStyle::CT_MenuItem, &sample, QSize(widest(), metrics.height()), &menu_);
    return {one.width(), 2 * arrowHeight() + static_cast<int>(shown_) * rowHeight()};
}

std::optional<QRect> MenuRowsView::rowRect(std::size_t row) const {
    if (row < top_ || row >= top_ + shown_) return std::nullopt;
    return QRect(0, arrowHeight() + static_cast<int>(row - top_) * rowHeight(), width(), rowHeight());
}

std::optional<std::size_t> MenuRowsView::rowAt(QPoint at) const {
    const int y = at.y() - arrowHeight();
    if (y < 0 || at.x() < 0 || at.x() >= width()) return std::nullopt;
    const auto row = top_ + static_cast<std::size_t>(y / rowHeight());
    if (row >= top_ + shown_) return std::nullopt;
    return row;
}

void MenuRowsView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    QStyle* style = menu_.style();
    // The menu's ground under the rows; its edge (drawn a pixel further out) falls outside.
    QStyleOption ground;
    ground.initFrom(&menu_);
    ground.palette = menu_.palette();
    ground.rect = rect().adjusted(-1, -1, 1, 1);
    style->drawPrimitive(QStyle::PE_PanelMenu, &ground, &painter, &menu_);
    for (std::size_t row = top_; row < top_ + shown_; ++row) {
        QStyleOptionMenuItem one = option(row);
        one.rect = *rowRect(row);
        style->drawControl(QStyle::CE_MenuItem, &one, &painter, &menu_);
    }
    const int arrow = arrowHeight();
    if (arrow == 0) return;
    QStyleOptionMenuItem scroller;
    scroller.initFrom(&menu_);
    scroller.palette = menu_.palette();
    scroller.state = QStyle::State_None;
    scroller.checkType = QStyleOptionMenuItem::NotCheckable;
    scroller.menuRect = menu_.rect();
    scroller.maxIconWidth = 0;
    scroller.reservedShortcutWidth = 0;
    scroller.menuItemType = QStyleOptionMenuItem::Scroller;
    if (moreAbove()) {
        scroller.rect = QRect(0, 0, width(), arrow);
        style->drawControl(QStyle::CE_MenuScroller, &scroller, &painter, &menu_);
    }
    if (moreBelow()) {
        scroller.rect = QRect(0, height() - arrow, width(), arrow);
        scroller.state |= QStyle::State_DownArrow;
        style->drawControl(QStyle::CE_MenuScroller, &scroller, &painter, &menu_);
    }
}

void MenuRowsView::light(std::optional<std::size_t> row) {
    if (row == lit_) return;
    const auto was = lit_;
    lit_ = row;
    for (auto changed : {was, row})
        if (changed)
            if (auto frame = rowRect(*changed)) update(*frame);
    if (row) tellFocus(this, static_cast<int>(*row));
}

void MenuRowsView::reveal(std::size_t row) {
    if (row < top_)
        scrollBy(static_cast<long>(row) - static_cast<long>(top_));
    else if (row >= top_ + shown_)
        scrollBy(static_cast<long>(row + 1 - shown_) - static_cast<long>(top_));
}

void MenuRowsView::scrollBy(long rows) {
    const long last = static_cast<long>(rows_.size() - shown_);
    const auto next = static_cast<std::size_t>(std::clamp(static_cast<long>(top_) + rows, 0L, last));
    if (next == top_) return;
    top_ = next;
    update();
}

void MenuRowsView::stepWhileHovered() {
    if (arrowDirection_ == 0 || (arrowDirection_ < 0 ? !moreAbove() : !moreBelow())) {
        arrowStep_.stop();
        return;
    }
    scrollBy(arrowDirection_);
}

void MenuRowsView::mouseMoveEvent(QMouseEvent* event) {
    const QPoint at = event->position().toPoint();
    const int arrow = arrowHeight();
    arrowDirection_ = arrow > 0 && at.y() < arrow ? -1 : arrow > 0 && at.y() >= height() - arrow ? 1 : 0;
    if (arrowDirection_ != 0 && !arrowStep_.isActive()) arrowStep_.start();
    // The pointer over a row makes the row the run's highlighted one, and the run the menu's.
    if (const auto row = rowAt(at); row && item(*row).enabled) light(row);
    if (menu_.activeAction() != action_) {
        pointing_ = true;
        menu_.setActiveAction(action_);
        pointing_ = false;
    }
    event->accept();
}

void MenuRowsView::mousePressEvent(QMouseEvent* event) { event->accept(); }

void MenuRowsView::mouseReleaseEvent(QMouseEvent* event) {
    event->accept();
    if (event->button() != Qt::LeftButton) return;
    if (const auto row = rowAt(event->position().toPoint()); row && item(*row).enabled) choose(*row);
}

void MenuRowsView::leaveEvent(QEvent*) {
    arrowDirection_ = 0;
    arrowStep_.stop();
    if (!hasFocus()) light(std::nullopt);
}

void MenuRowsView::wheelEvent(QWheelEvent* event) {
    // Three rows a notch, as a scrolled menu's wheel moves.
    scrollBy(-event->angleDelta().y() / 40);
    if (const auto row = rowAt(event->position().toPoint()); row && underMouse()) light(row);
    event->accept();
}

void MenuRowsView::keyPressEvent(QKeyEvent* event) {
    if (!take(*event)) event->ignore();
}

bool MenuRowsView::take(const QKeyEvent& event) {
    if (!lit_) return false;
    const std::size_t last = rows_.size() - 1, now = *lit_;
    const auto page = std::max<std::size_t>(1, shown_ - 1);
    auto go = [&](std::size_t row) {
        reveal(row);
        light(row);
        return true;
    };
    switch (event.key()) {
        // Past the first row or the last, the keys go on to the menu's own entries.
        case Qt::Key_Up: return now > 0 && go(now - 1);
        case Qt::Key_Down: return now < last && go(now + 1);
        case Qt::Key_PageUp: return go(now > page ? now - page : 0);
        case Qt::Key_PageDown: return go(std::min(last, now + page));
        case Qt::Key_Home: return go(0);
        case Qt::Key_End: return go(last);
        case Qt::Key_Space:
            if (!menu_.style()->styleHint(QStyle::SH_Menu_SpaceActivatesItem, nullptr, &menu_)) return false;
            [[fallthrough]];
        case Qt::Key_Return:
        case Qt::Key_Enter:
            if (!item(now).enabled) return false;
            choose(now);
            return true;
        default: return false;
    }
}

void MenuRowsView::enter() {
    const int key = std::exchange(lastKey_, 0);
    if (lit_ || pointing_) return;
    // The keys came in from below (Up) to the last row, else to the first.
    const std::size_t row = key == Qt::Key_Up ? rows_.size() - 1 : 0;
    reveal(row);
    light(row);
}

void MenuRowsView::focusInEvent(QFocusEvent* event) {
    QWidget::focusInEvent(event);
    enter();
}

void MenuRowsView::focusOutEvent(QFocusEvent* event) {
    QWidget::focusOutEvent(event);
    if (menu_.activeAction() != action_ || !underMouse()) light(std::nullopt);
}

bool MenuRowsView::eventFilter(QObject* watched, QEvent* event) {
    if (watched != &menu_ || event->type() != QEvent::KeyPress) return false;
    // The menu keeps the keys while the run is its highlighted entry: the run's own keys
    // move within it, the rest are the menu's.
    const auto& key = static_cast<const QKeyEvent&>(*event);
    if (menu_.activeAction() == action_ && take(key)) return true;
    if (key.key() == Qt::Key_Up || key.key() == Qt::Key_Down) lastKey_ = key.key();
    return false;
}

QString MenuRowsView::accessibleRowText(int row, QAccessible::Text text) const {
    if (row < 0 || static_cast<std::size_t>(row) >= rows_.size() || text != QAccessible::Name) return {};
    return QString::fromStdString(item(static_cast<std::size_t>(row)).title);
}

QAccessible::State MenuRowsView::accessibleRowState(int row) const {
    QAccessible::State state;
    if (row < 0 || static_cast<std::size_t>(row) >= rows_.size()) return state;
    const auto at = static_cast<std::size_t>(row);
    const StatusMenuModel::Item& shown = item(at);
    state.disabled = !shown.enabled;
    state.focusable = shown.enabled;
    state.focused = lit_ == at;
    state.hotTracked = lit_ == at;
    state.checkable = shown.ticked;
    state.checked = shown.ticked;
    state.offscreen = !rowRect(at);
    return state;
}

QRect MenuRowsView::accessibleRowRect(int row) const {
    // Rows out of view stand where they would be drawn, above or below the view.
    const int y = arrowHeight() + (row - static_cast<int>(top_)) * rowHeight();
    return QRect(mapToGlobal(QPoint(0, y)), QSize(width(), rowHeight()));
}

QStringList MenuRowsView::accessibleRowActions(int row) const {
    if (row < 0 || static_cast<std::size_t>(row) >= rows_.size() || !item(static_cast<std::size_t>(row)).enabled) return {};
    return {QAccessibleActionInterface::pressAction()};
}

void MenuRowsView::accessibleRowAction(int row, const QString& action) {
    if (action == QAccessibleActionInterface::pressAction() && !accessibleRowActions(row).isEmpty())
        choose(static_cast<std::size_t>(row));
}

void MenuRowsView::choose(std::size_t row) {
    // As a chosen item does: the menus it was chosen from close, then it acts (which may
    // drop them, this view with them).
    const Perform perform = perform_;
    const StatusMenuModel::Action chosen = *item(row).action;
    std::vector<QPointer<QMenu>> chain;
    for (QMenu* menu = &menu_; menu; menu = qobject_cast<QMenu*>(menu->parentWidget())) chain.emplace_back(menu);
    for (const QPointer<QMenu>& menu : chain)
        if (menu) menu->hide();
    perform(chosen);
}

}  // namespace korvel::app
