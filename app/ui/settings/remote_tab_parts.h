#pragma once
// The Remote tab's own small pieces: its texts, the switch beside a line, the pairing
// code's tiles, the link's copy button, the Advanced disclosure and a phone's editable
// name. Main thread only.

#include <functional>
#include <optional>

#include <QFocusEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWidget>

#include "app/ui/kit/controls/rows.h"
#include "app/ui/kit/controls/toggles.h"
#include "app/ui/settings/settings_kit.h"
#include "app/ui/windowing/binding.h"

namespace korvel::app::settings::remote_parts {

namespace Theme = ui::Theme;
using ui::ActionButton;

InkLabel* small(const QString& text, Theme::Swatch ink = Theme::inkSecondary);

InkLabel* selectable(InkLabel* label);

QWidget* switchBeside(QWidget* left, ui::Binding<bool> on, const QString& name, const QString& id);

// "Copy link", or "Copied" just after a copy, at the width of the wider.
ActionButton* copyLinkButton(bool copied, std::function<void()> action);

// The pairing code as tiles of one character each.
class DigitTiles : public QWidget {
public:
    explicit DigitTiles(QString code) : code_(std::move(code)) {
        setObjectName("remote.pairing.code");
        setAccessibleName("Code " + code_);
        const int count = static_cast<int>(code_.size());
        setFixedSize(count * tileWidth + std::max(0, count - 1) * static_cast<int>(Theme::Space::tight), tileHeight);
    }
    const QString& code() const { return code_; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const ui::Appearance appearance = ui::Appearances::of(this);
        painter.setFont(Theme::font(18, QFont::DemiBold));
        for (int i = 0; i < code_.size(); ++i) {
            QRectF tile(i * (tileWidth + Theme::Space::tight) + 0.5, 0.5, tileWidth - 1, tileHeight - 1);
            painter.setPen(QPen(Theme::hairline.color(appearance), 1));
            painter.setBrush(Theme::well.color(appearance));
            painter.drawRoundedRect(tile, Theme::Radius::control, Theme::Radius::control);
            painter.setPen(Theme::ink.color(appearance));
            painter.drawText(tile, Qt::AlignCenter, code_.mid(i, 1));
        }
    }

private:
    static constexpr int tileWidth = 30, tileHeight = 38;
    QString code_;
};

// The disclosure row of the Advanced settings.
class Disclosure : public ui::ListRow {
public:
    Disclosure(bool open) : ui::ListRow("Advanced", false, false, Layout::listRowHeight), open_(open) {
        setObjectName("remote.advanced");
    }
    QString accessibleValue() const override { return open_ ? "Open" : "Closed"; }

protected:
    std::optional<ui::TextLine> paintContent(QPainter& painter, const QRectF& frame, const QColor& text,
                                             std::optional<QFont::Weight>, const ui::ControlPhase&) override {
        const ui::Appearance appearance = ui::Appearances::of(this);
        QRectF chevron(frame.left() + 2, frame.center().y() - 5, 10, 10);
        painter.save();
        painter.translate(chevron.center());
        if (open_) painter.rotate(90);
        ui::Icons::paint(painter, ui::Icon::deeper, QRectF(-5, -5, 10, 10), Theme::inkSecondary.color(appearance));
        painter.restore();
        const double x = chevron.right() + 8;
        painter.setPen(text);
        painter.setFont(Theme::font(Theme::TextSize::body));
        painter.drawText(QRectF(x, frame.top() + 5, frame.width() - x, 18), Qt::AlignLeft | Qt::AlignVCenter, "Advanced");
        painter.setPen(Theme::inkSecondary.color(appearance));
        painter.setFont(Theme::font(Theme::TextSize::small));
        painter.drawText(QRectF(x, frame.top() + 23, frame.width() - x, 15), Qt::AlignLeft | Qt::AlignVCenter,
                         "Network, guest access, connection");
        return std::nullopt;
    }

private:
    bool open_;
};

// A phone's or guest's name as text; a double click on it starts editing it, as the
// pencil beside it does.
class NameText : public InkLabel {
public:
    NameText(const QString& name, std::function<void()> edit) : InkLabel(name), edit_(std::move(edit)) {
        setWordWrap(false);
    }

protected:
    void mouseDoubleClickEvent(QMouseEvent* event) override {
        if (event->button() != Qt::LeftButton) {
            InkLabel::mouseDoubleClickEvent(event);
            return;
        }
        event->accept();
        edit_();
    }

private:
    std::function<void()> edit_;
};

// A name shown as text with a pencil, or, while it is edited, as a field that saves on
// Return and gives up on Escape or when the focus goes elsewhere.
class NameField : public QLineEdit {
public:
    std::function<void()> giveUp;
    std::function<void(QString)> save;

protected:
    void keyPressEvent(QKeyEvent* event) override {
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
            save(text());
            return;
        }
        if (event->key() == Qt::Key_Escape) {
            giveUp();
            return;
        }
        QLineEdit::keyPressEvent(event);
    }
    void focusOutEvent(QFocusEvent* event) override {
        QLineEdit::focusOutEvent(event);
        // A field hidden because the tab is drawn again keeps its edit.
        QPointer<NameField> self(this);
        QTimer::singleShot(0, this, [self] {
            if (self && self->isVisible() && !self->hasFocus() && self->window()->isActiveWindow()) self->giveUp();
        });
    }
};

}  // namespace korvel::app::settings::remote_parts
