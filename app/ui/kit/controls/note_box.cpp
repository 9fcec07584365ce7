/*
 * The constructor stacks a wrapped rich-text label and an optional widget below it, and paintEvent
 * draws the rounded wash behind both. The emphasised parts carry their colour in the markup, while
 * the rest of the text takes the label's palette.
 */
#include "app/ui/kit/controls/note_box.h"

#include <QPainter>
#include <QVBoxLayout>

#include "app/ui/kit/theme/appearance.h"
#include "app/ui/kit/theme/theme.h"

namespace korvel::app::ui {

namespace {

QColor inkOf(const Theme::Swatch& swatch, const QWidget* widget) { return swatch.color(Appearances::of(widget)); }

}  // namespace

NoteBox::NoteBox(const std::string& markdown, QWidget* extra, QWidget* parent) : QWidget(parent) {
    auto* column = column_ = new QVBoxLayout(this);
    column->setContentsMargins(12, 10, 12, 10);
    column->setSpacing(static_cast<int>(Theme::Space::item));
    label_ = new QLabel(richText(markdown, inkOf(Theme::ink, this)));
    label_->setTextFormat(Qt::RichText);
    label_->setWordWrap(true);
    label_->setFont(Theme::font(Theme::TextSize::callout));
    QPalette p = label_->palette();
    p.setColor(QPalette::WindowText, inkOf(Theme::inkSecondary, this));
    label_->setPalette(p);
    column->addWidget(label_);
    if (extra) column->addWidget(extra, 0, Qt::AlignLeft);
}

// Each pair of asterisks toggles the emphasis: "a **b** c" gives a, an opening span, b, a closing
// span, c. A lone asterisk stays as text, and everything else is escaped so that a "<" in a note
// cannot become markup.
QString NoteBox::richText(const std::string& markdown, const QColor& strongInk) {
    const QString text = QString::fromStdString(markdown);
    QString out;
    bool strong = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == '*' && i + 1 < text.size() && text[i + 1] == '*') {
            out += strong ? QStringLiteral("</span>")
                          : QStringLiteral("<span style=\"font-weight:600; color:%1\">").arg(strongInk.name());
            strong = !strong;
            ++i;
            continue;
        }
        out += QString(text[i]).toHtmlEscaped();
    }
    // An unclosed pair emphasises the text to its end; the span is closed here to keep the markup
    // balanced.
    if (strong) out += QStringLiteral("</span>");
    return out;
}

void NoteBox::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(inkOf(Theme::wash, this));
    painter.drawRoundedRect(QRectF(rect()), Theme::Radius::well, Theme::Radius::well);
}

// The label's index grows with each insertion, so lines keep the order of the calls, the latest
// directly above the text.
void NoteBox::addAbove(QWidget* line) { column_->insertWidget(column_->indexOf(label_), line); }

}  // namespace korvel::app::ui
