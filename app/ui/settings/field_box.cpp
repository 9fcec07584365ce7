#include "app/ui/settings/field_box.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include "app/ui/kit/theme/appearance.h"

namespace korvel::app::settings {

namespace Theme = ui::Theme;

FieldBox::FieldBox(const QString& prompt, AccountFormPlace place, QWidget* parent)
    : QWidget(parent), field_(new QLineEdit(this)), measures_(measuresOf(place)) {
    setFixedHeight(static_cast<int>(measures_.field) + 2 * reach);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    field_->setFrame(false);
    field_->setPlaceholderText(prompt);
    field_->setAccessibleName(prompt);
    field_->setFont(Theme::font(measures_.fieldText));
    field_->setAttribute(Qt::WA_TranslucentBackground);
    field_->installEventFilter(this);
    QObject::connect(field_, &QLineEdit::textChanged, this, [this] { fitPlaceholder(); });
    setFocusProxy(field_);
}

void FieldBox::fitPlaceholder() {
    // The measures were made for narrower fonts than most desktops have here: a placeholder
    // wider than its field is drawn smaller, down to the small text size, rather than cut.
    // Typed text keeps the field's size.
    double size = measures_.fieldText;
    if (field_->text().isEmpty()) {
        // The line edit keeps 2 px of its own on each side of its text.
        const double room = field_->width() - 4;
        while (size > Theme::TextSize::small &&
               QFontMetricsF(Theme::font(size)).horizontalAdvance(field_->placeholderText()) > room)
            size -= 1;  // the kit's fonts come in whole pixels
    }
    const QFont font = Theme::font(size);
    if (font != field_->font()) field_->setFont(font);
}

QRectF FieldBox::box() const { return QRectF(rect()).adjusted(reach, reach, -reach, -reach); }

void FieldBox::setBoxWidth(int width) { setFixedWidth(width + 2 * reach); }

void FieldBox::resizeEvent(QResizeEvent*) {
    const int inset = static_cast<int>(measures_.fieldInset);
    field_->setGeometry(box().toRect().adjusted(inset, 0, -inset, 0));
    fitPlaceholder();
}

bool FieldBox::eventFilter(QObject* watched, QEvent* event) {
    if (watched == field_ && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut ||
                              event->type() == QEvent::EnabledChange))
        update();
    return QWidget::eventFilter(watched, event);
}

void FieldBox::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const ui::Appearance look = ui::Appearances::of(this);
    // Its text and placeholder in the page's inks.
    QPalette inks = field_->palette();
    inks.setColor(QPalette::Base, Qt::transparent);
    inks.setColor(QPalette::Text, Theme::ink.color(look));
    inks.setColor(QPalette::PlaceholderText, Theme::inkTertiary.color(look));
    if (inks != field_->palette()) field_->setPalette(inks);
    const QRectF frame = box();
    const double radius = measures_.radius;
    painter.setPen(Qt::NoPen);
    painter.setBrush(Theme::well.color(look));
    painter.drawRoundedRect(frame, radius, radius);
    QPen hairline(Theme::hairline.color(look), 0.5);
    painter.setPen(hairline);
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(frame.adjusted(0.25, 0.25, -0.25, -0.25), radius - 0.25, radius - 0.25);
    if (field_->hasFocus() && isEnabled()) {
        QColor ring = Theme::accent.color(look);
        ring.setAlphaF(ring.alphaF() * 0.5);
        painter.setPen(QPen(ring, ringWidth));
        const double half = ringWidth / 2;
        const QRectF around = frame.adjusted(-half, -half, half, half);
        painter.drawRoundedRect(around, radius + half, radius + half);
    }
}

}  // namespace korvel::app::settings
