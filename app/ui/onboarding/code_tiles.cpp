/*
 * Shows a short code as drawn tiles while a real text field, whose own painting is suppressed,
 * does the editing. An edit passes from the field to typed(), whose answer becomes code_ and,
 * where it differs, the field's text as well. The tiles and the ring are drawn from code_, so
 * after an edit the owner, the field and the drawing agree. The field's focus and the enabled
 * state also shape the drawing, so changes of either ask for a repaint.
 */
#include "app/ui/onboarding/code_tiles.h"

#include <QEvent>
#include <QPainter>
#include <QStringList>

#include "app/ui/kit/theme/appearance.h"
#include "app/ui/onboarding/onboarding_look.h"

namespace korvel::app::ui {

namespace L = OnboardingLook;

CodeTiles::CodeTiles(const std::string& code, QWidget* parent) : QWidget(parent), code_(code) {
    const int width = count * static_cast<int>(L::codeTile) + (count - 1) * static_cast<int>(Theme::Space::tight);
    setFixedSize(width, static_cast<int>(L::field));
    field_ = new QLineEdit(QString::fromStdString(code), this);
    field_->setObjectName("account.code");
    field_->setAccessibleName("Code from the email");
    field_->setAccessibleDescription(spoken(field_->text()));
    field_->setGeometry(rect());
    field_->setFrame(false);
    QFont tiny = field_->font();
    tiny.setPixelSize(1);
    field_->setFont(tiny);
    // Seen by no one: the tiles show what it holds.
    QPalette clear = field_->palette();
    for (QPalette::ColorRole role : {QPalette::Base, QPalette::Text, QPalette::Highlight, QPalette::HighlightedText})
        clear.setColor(role, Qt::transparent);
    field_->setPalette(clear);
    field_->setAttribute(Qt::WA_TranslucentBackground);
    field_->installEventFilter(this);
    connect(field_, &QLineEdit::textEdited, this, [this](const QString& text) {
        code_ = typed(text.toStdString());
        // Written back only when the owner changed the text, as setText() moves the cursor to the
        // end and clears the undo history. It does not emit textEdited, so this handler is not
        // entered again. If the owner keeps "12" of "12x", the field becomes "12".
        if (QString::fromStdString(code_) != field_->text()) field_->setText(QString::fromStdString(code_));
        field_->setAccessibleDescription(spoken(field_->text()));
        update();
    });
}

std::array<std::optional<char>, CodeTiles::count> CodeTiles::digits(const std::string& code) {
    std::array<std::optional<char>, count> out{};
    for (std::size_t i = 0; i < out.size() && i < code.size(); ++i) out[i] = code[i];
    return out;
}

QString CodeTiles::spoken(const QString& code) {
    QStringList characters;
    for (QChar c : code) characters << QString(c);
    return characters.join(' ');
}

// The number of characters held is also the index of the next tile: with "123" the ring is on
// index 3, the fourth tile, and with six there is no next one.
std::optional<int> CodeTiles::ring() const {
    if (!field_->hasFocus() || !isEnabled() || code_.size() >= count) return std::nullopt;
    return static_cast<int>(code_.size());
}

void CodeTiles::mousePressEvent(QMouseEvent*) { field_->setFocus(Qt::MouseFocusReason); }

void CodeTiles::changeEvent(QEvent* event) {
    if (event->type() == QEvent::EnabledChange) update();
    QWidget::changeEvent(event);
}

bool CodeTiles::eventFilter(QObject* watched, QEvent* event) {
    // The ring depends on the field's focus, so the tiles repaint when it comes or goes; the event
    // itself still goes on to the field.
    if (watched == field_ && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)) update();
    if (watched == field_ && event->type() == QEvent::Paint) return true;  // the tiles draw it
    return QWidget::eventFilter(watched, event);
}

void CodeTiles::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const Appearance look = Appearances::of(this);
    painter.setFont(Theme::font(L::codeText, QFont::DemiBold));
    const auto shown = digits(code_);
    const auto ringAt = ring();
    for (int i = 0; i < count; ++i) {
        const QRectF tile(i * (L::codeTile + Theme::Space::tight) + 0.5, 0.5, L::codeTile - 1, L::field - 1);
        const bool ringed = ringAt == i;
        painter.setPen(ringed ? QPen(L::selectionRing.color(look), 2) : QPen(L::hairline.color(look), 1));
        painter.setBrush(L::boxFill.color(look));
        // The 2-pixel ring sits half a pixel further in than the 1-pixel hairline, so both end at
        // the same outer edge.
        painter.drawRoundedRect(ringed ? tile.adjusted(0.5, 0.5, -0.5, -0.5) : tile, Theme::Radius::control,
                                Theme::Radius::control);
        if (!shown[static_cast<std::size_t>(i)]) continue;
        painter.setPen((isEnabled() ? L::text : L::secondary).color(look));
        painter.drawText(tile, Qt::AlignCenter, QString(QChar::fromLatin1(*shown[static_cast<std::size_t>(i)])));
    }
}

}  // namespace korvel::app::ui
