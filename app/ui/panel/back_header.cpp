/*
 * Makes a sub-page's back row and lets it reach past its layout cell. The layout sees the row's
 * sizes less its outsets and hands back a cell, which setGeometry grows by the same outsets. Click
 * and Escape both end in `onActivate`.
 */
#include "app/ui/panel/back_header.h"

#include <QBoxLayout>
#include <QShortcut>

#include "app/client/app_message.h"

namespace korvel::app {

namespace {

// A layout cell that gives its widget more room than the cell, by the widget's outsets.
class OutsetItem final : public QWidgetItem {
public:
    explicit OutsetItem(BackHeader* header) : QWidgetItem(header), header_(header) {}
    QSize sizeHint() const override { return shrink(QWidgetItem::sizeHint()); }
    QSize minimumSize() const override { return shrink(QWidgetItem::minimumSize()); }
    QSize maximumSize() const override { return shrink(QWidgetItem::maximumSize()); }
    void setGeometry(const QRect& rect) override { QWidgetItem::setGeometry(rect.marginsAdded(header_->outsets())); }

private:
    QSize shrink(QSize size) const {
        const QMargins m = header_->outsets();
        // Kept at zero or more, as the outsets can exceed a small size.
        return size.shrunkBy(m).expandedTo(QSize(0, 0));
    }
    BackHeader* header_;
};

}  // namespace

BackHeader::BackHeader(const QString& title, QString name, Qt::Edges outset, bool cancel, std::function<void()> back,
                       QWidget* parent)
    : ui::BackRow(title, parent), name_(std::move(name)), outset_(outset) {
    onActivate = back;
    if (cancel) {
        auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
        // Works wherever the focus is in the window.
        escape->setContext(Qt::WindowShortcut);
        QObject::connect(escape, &QShortcut::activated, this, [this] { press(); });
    }
}

QMargins BackHeader::outsets() const {
    // Without edges even the 4 points are left out, so the row takes its full height.
    if (!outset_) return {};
    const int inset = static_cast<int>(ui::ListRow::inset);
    // Drawn a row high, laid out an icon button high: (36 - 28) / 2 past each edge.
    const int shrink = static_cast<int>((ui::ListRow::rowHeight - ui::IconButton::standardSide) / 2);
    return {outset_.testFlag(Qt::LeftEdge) ? inset : 0, shrink + (outset_.testFlag(Qt::TopEdge) ? inset : 0),
            outset_.testFlag(Qt::RightEdge) ? inset : 0, shrink + (outset_.testFlag(Qt::BottomEdge) ? inset : 0)};
}

// addWidget would wrap the row in a plain item without outsets. addItem does not reparent the
// widget, so its parent comes from the constructor.
void BackHeader::addTo(QBoxLayout* layout) { layout->addItem(new OutsetItem(this)); }

QString BackHeader::accessibleText() const { return QString::fromStdString(localized("Back")); }

}  // namespace korvel::app
