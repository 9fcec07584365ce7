/*
 * A set of concrete controls, from text links and list rows to chips and icon buttons, each
 * filling in the hooks of Control: a size measured from its content, a static function from phase
 * to look, and the painting inside the frame. Measuring and painting repeat the same insets, gaps
 * and fonts, and have to change together or the label gets too little room. Rows with trailing
 * marks share one helper that draws the marks first and returns the space left for the text.
 * PluginRowPress is no control but an event filter that reports the press of a row through
 * callbacks.
 */
#include "app/ui/kit/controls/rows.h"

#include <cmath>

#include <QEvent>
#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>

#include "app/ui/kit/controls/control_environment.h"
#include "app/ui/kit/motion/frame_source.h"
#include "app/ui/kit/text/text_width.h"

namespace korvel::app::ui {

namespace {

constexpr double kGoesChevron = Theme::TextSize::micro;
constexpr double kGlyph = 16;

// Draws a row's trailing marks at the right of `box`: the chevron of a row that leads to
// a page of its own, then the detail, small and muted. Answers what the marks leave of
// the box for the row's text.
QRectF paintTrail(QPainter& painter, QRectF box, bool goes, const QString& detail, Appearance appearance) {
    // Each mark takes its own width and one item gap off the right edge, so the detail ends left
    // of the chevron and the text box ends left of both.
    if (goes) {
        Icons::paint(painter, Icon::deeper, QRectF(box.right() - kGoesChevron, box.center().y() - kGoesChevron / 2, kGoesChevron, kGoesChevron),
                     Theme::accentInk.color(appearance));
        box.setRight(box.right() - kGoesChevron - Theme::Space::item);
    }
    if (!detail.isEmpty()) {
        // The caller draws the row's text with this painter afterwards, so the small font and
        // muted pen must not leak out.
        painter.save();
        const QFont small = Theme::font(Theme::TextSize::small);
        painter.setFont(small);
        painter.setPen(Theme::inkSecondary.color(appearance));
        painter.drawText(box, Qt::AlignRight | Qt::AlignVCenter, detail);
        painter.restore();
        box.setRight(box.right() - QFontMetricsF(small).horizontalAdvance(detail) - Theme::Space::item);
    }
    return box;
}

}  // namespace

TextLink::TextLink(const QString& text, bool goes, QWidget* parent) : Control(parent), text_(text), goes_(goes) {
    setAccessibleName(text);
    setCursor(Qt::PointingHandCursor);
}

void TextLink::setText(const QString& text) {
    if (text == text_) return;
    text_ = text;
    setAccessibleName(text);
    updateGeometry();
    update();
}

void TextLink::setDestructive(bool destructive) {
    destructive_ = destructive;
    update();
}

// The 2 is the gap between text and chevron, and paintContent reserves the same. Rounding up keeps
// a fractional width from losing part of the last letter.
QSizeF TextLink::frameSize() const {
    QFontMetricsF metrics(font());
    double width = metrics.horizontalAdvance(text_) + (goes_ ? 2 + kGoesChevron : 0);
    return QSizeF(std::ceil(width), std::ceil(metrics.height()));
}

// Fill and weight are cleared, so the link has no background and keeps the widget's own font
// weight. Disabled is tested before pressed: a control in both phases draws at 0.4, not 0.6, and
// shows neither underline nor ring.
ControlLook TextLink::look(const ControlPhase& p, bool destructive) {
    ControlLook look = ControlLook::greyField();
    look.fill.reset();
    look.weight.reset();
    look.text = destructive ? Theme::error : Theme::ink;
    look.opacity = !p.enabled ? 0.4 : p.pressed ? 0.6 : 1;
    look.underline = p.enabled && p.hovered;
    look.ring = p.enabled && p.focused;
    return look;
}

// The chevron is placed from the end of the drawn line, not from the frame's edge, so it stays
// beside the text when the link is stretched. The returned line describes the text alone, which
// keeps the underline from running under the chevron.
std::optional<TextLine> TextLink::paintContent(QPainter& painter, const QRectF& frame, const QColor&,
                                               std::optional<QFont::Weight>, const ControlPhase&) {
    QRectF textBox = frame.adjusted(0, 0, goes_ ? -(2 + kGoesChevron) : 0, 0);
    TextLine line = drawLine(painter, textBox, text_);
    if (goes_)
        Icons::paint(painter, Icon::deeper, QRectF(line.right + 2, frame.center().y() - kGoesChevron / 2, kGoesChevron, kGoesChevron),
                     Theme::accentInk.color(appearance()));
    return line;
}

ListRow::ListRow(const QString& text, bool picked, bool menu, double height, QWidget* parent)
    : Control(parent), text_(text), picked_(picked), menu_(menu), height_(height) {
    setAccessibleName(text);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void ListRow::setPicked(bool picked) {
    picked_ = picked;
    update();
}

void ListRow::setText(const QString& text) {
    if (text == text_) return;
    text_ = text;
    setAccessibleName(text);
    update();
}

void ListRow::setDetail(const QString& detail) {
    if (detail == detail_) return;
    detail_ = detail;
    update();
}

void ListRow::setGoes(bool goes) {
    if (goes == goes_) return;
    goes_ = goes;
    updateGeometry();
    update();
}

// Only the width follows the content; the height is the one given at construction. A menu row uses
// an inset of 9 instead of the class's own, and paintContent makes the same choice.
QSizeF ListRow::frameSize() const {
    double inset = menu_ ? 9 : ListRow::inset;
    double width = QFontMetricsF(font()).horizontalAdvance(text_) + 2 * inset;
    if (goes_) width += Theme::Space::item + kGoesChevron;
    if (goes_ && !detail_.isEmpty())
        width += Theme::Space::item + QFontMetricsF(Theme::font(Theme::TextSize::small)).horizontalAdvance(detail_);
    return QSizeF(std::ceil(width), height_);
}

QAccessible::State ListRow::accessibleState() const {
    QAccessible::State state = Control::accessibleState();
    state.selected = picked_;
    return state;
}

// The first case that holds wins: press, hover, then pick. A picked row outside a menu therefore
// turns to the wash under the pointer, and a disabled picked row keeps its fill but draws it at
// 0.4.
ControlLook ListRow::look(const ControlPhase& p, bool picked, bool menu) {
    ControlLook look = ControlLook::greyField();
    look.weight.reset();
    look.fill.reset();
    if (p.enabled && p.pressed)
        look.fill = Theme::inkTrack;
    else if (p.enabled && p.hovered)
        look.fill = menu ? Theme::inkTrack : Theme::wash;
    else if (picked)
        look.fill = Theme::inkTrack;
    look.opacity = p.enabled ? 1 : 0.4;
    look.ring = p.enabled && p.focused;
    return look;
}

std::optional<TextLine> ListRow::paintContent(QPainter& painter, const QRectF& frame, const QColor&,
                                              std::optional<QFont::Weight>, const ControlPhase&) {
    const double inset = menu_ ? 9 : ListRow::inset;
    // The trail is painted while the argument is worked out, because its result is the room left
    // for the text.
    return drawLine(painter, paintTrail(painter, frame.adjusted(inset, 0, -inset, 0), goes_, detail_, appearance()), text_);
}

RaisedRow::RaisedRow(const QString& text, double height, QWidget* parent) : Control(parent), text_(text), height_(height) {
    setAccessibleName(text);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void RaisedRow::setGoes(bool goes) {
    if (goes == goes_) return;
    goes_ = goes;
    updateGeometry();
    update();
}

// The detail is part of the measured width, so a new one needs a fresh layout as well as a
// repaint.
void RaisedRow::setDetail(const QString& detail) {
    if (detail == detail_) return;
    detail_ = detail;
    updateGeometry();
    update();
}

// Adds up what paintTrail will take away: a row with both chevron and detail needs two item gaps
// besides the two insets.
QSizeF RaisedRow::frameSize() const {
    double width = QFontMetricsF(font()).horizontalAdvance(text_) + 2 * ListRow::inset;
    if (goes_) width += Theme::Space::item + kGoesChevron;
    if (!detail_.isEmpty())
        width += Theme::Space::item + QFontMetricsF(Theme::font(Theme::TextSize::small)).horizontalAdvance(detail_);
    return QSizeF(std::ceil(width), height_);
}

// The grey field starts on rung 1 of the ladder, so hover moves it to rung 2 and press to rung 3.
// The lift leaves the ring alone, so it is set afterwards.
ControlLook RaisedRow::lookFor(const ControlPhase& p) {
    ControlLook look = liftOrDim(ControlLook::greyField(), p);
    look.ring = p.enabled && p.focused;
    return look;
}

std::optional<TextLine> RaisedRow::paintContent(QPainter& painter, const QRectF& frame, const QColor&,
                                                std::optional<QFont::Weight>, const ControlPhase&) {
    const QRectF box = frame.adjusted(ListRow::inset, 0, -ListRow::inset, 0);
    return drawLine(painter, paintTrail(painter, box, goes_, detail_, appearance()), text_);
}

BackRow::BackRow(const QString& title, QWidget* parent) : Control(parent), title_(title) {
    setAccessibleName(title);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

// The parts in painting order: inset, chip, gap, title, inset. The title's box in paintContent
// starts after the first three.
QSizeF BackRow::frameSize() const {
    double width = 2 * ListRow::inset + IconButton::standardSide + Theme::Space::item +
                   QFontMetricsF(font()).horizontalAdvance(title_);
    return QSizeF(std::ceil(width), ListRow::rowHeight);
}

ControlLook BackRow::lookFor(const ControlPhase& p) {
    ControlLook look = ControlLook::greyField();
    look.weight.reset();
    look.fill.reset();
    // Returning here keeps a disabled row free of fill and ring, whatever the pointer and focus
    // say.
    if (!p.enabled) {
        look.opacity = 0.4;
        return look;
    }
    if (p.pressed)
        look.fill = Theme::inkTrack;
    else if (p.hovered)
        look.fill = Theme::accentFill;
    look.ring = p.focused;
    return look;
}

// Takes the row's phase, so the chip lifts when the pointer is anywhere on the row, not just over
// the chip.
ControlLook BackRow::chipLook(ControlPhase p) {
    p.focused = false;  // the row shows focus, never its chip
    ControlLook look = ControlLook::greyField();
    look.text = Theme::accentInk;
    return liftOrDim(look, p);
}

std::optional<TextLine> BackRow::paintContent(QPainter& painter, const QRectF& frame, const QColor&,
                                              std::optional<QFont::Weight>, const ControlPhase& phase) {
    QRectF chip(frame.left() + ListRow::inset, frame.center().y() - IconButton::standardSide / 2, IconButton::standardSide,
                IconButton::standardSide);
    // The redraw callback may outlive this paint, so it holds the row through a QPointer, which
    // turns null when the row is destroyed.
    QPointer<BackRow> self(this);
    // The chip has a chrome of its own, apart from the row's. It is given the look of the current
    // phase before it is painted, on every paint.
    chip_.show(chipLook(phase), phase, appearance(), FrameSource::of(this), ControlEnvironment::reduceMotion(), [self] {
        if (self) self->update();
    });
    chip_.paint(painter, chip, Theme::Radius::control, Corners::continuous,
                [&](QPainter& p, const QColor& ink, std::optional<QFont::Weight>) -> std::optional<TextLine> {
                    Icons::paint(p, Icon::back, QRectF(chip.center().x() - 7, chip.center().y() - 7, 14, 14), ink);
                    return std::nullopt;
                });
    QRectF title = frame.adjusted(ListRow::inset + IconButton::standardSide + Theme::Space::item, 0, -ListRow::inset, 0);
    return drawLine(painter, title, title_);
}

AccentRingButton::AccentRingButton(const QString& text, double height, QWidget* parent)
    : Control(parent), text_(text), height_(height) {
    setAccessibleName(text);
}

// Measured in semibold because lookFor asks for that weight in every phase; the widget's own font
// would give a different width. The last term is the arrow's side, the same size as in
// paintContent.
QSizeF AccentRingButton::frameSize() const {
    QFont semibold = font();
    semibold.setWeight(QFont::DemiBold);
    double width = QFontMetricsF(semibold).horizontalAdvance(text_) + Theme::Space::tight + Theme::TextSize::callout;
    return QSizeF(std::ceil(width + 2 * ActionButton::padding(height_)), height_);
}

ControlLook AccentRingButton::lookFor(const ControlPhase& p) {
    ControlLook look;
    look.weight = QFont::DemiBold;
    // Disabled is shown by quieter colours and a thinner border instead of fading, so opacity
    // stays at 1.
    if (!p.enabled) {
        look.text = Theme::inkSecondary;
        look.border = Theme::hairline;
        look.borderWidth = 1;
        return look;
    }
    look.text = Theme::brandInk;
    look.border = Theme::accent;
    look.borderWidth = 1.5;
    if (p.pressed) {
        look.fill = Theme::accentEdge;
        look.scale = 0.98;
    } else if (p.hovered) {
        look.fill = Theme::accentFill;
    }
    // Hover and press share one nudge, so pressing a hovered button does not move the arrow again.
    look.nudge = p.hovered || p.pressed ? Theme::ControlStates::arrowNudge / 2 : 0;
    look.outsideRing = p.focused;
    return look;
}

std::optional<TextLine> AccentRingButton::paintContent(QPainter& painter, const QRectF& frame, const QColor& text,
                                                       std::optional<QFont::Weight>, const ControlPhase&) {
    double glyph = Theme::TextSize::callout;
    QRectF inner = frame.adjusted(ActionButton::padding(height_), 0, -ActionButton::padding(height_), 0);
    // Text, gap and arrow are centred as one group, and the text gives way first. If the inner box
    // is 100 wide and gap and arrow take 20, the text gets at most 80; a text of 60 makes a group
    // of 80 that starts 40 left of the centre.
    double textWidth = std::min(QFontMetricsF(painter.font()).horizontalAdvance(text_), inner.width() - glyph - Theme::Space::tight);
    double left = inner.center().x() - (textWidth + Theme::Space::tight + glyph) / 2;
    TextLine line = drawLine(painter, QRectF(left, inner.top(), textWidth, inner.height()), text_);
    // The nudge comes from the chrome's current look, not from a fresh lookFor, so the arrow
    // follows what is being drawn. A negative y points up.
    double n = chrome().look().nudge;
    QPointF shift = nudge_.offset(n, -n, this);
    // Reduced motion drops only the movement; the colours of hover and press stay.
    if (ControlEnvironment::reduceMotion()) shift = QPointF(0, 0);
    // The vertical shift follows the horizontal one, so that the arrow moves up and right as one.
    shift.setY(-shift.x());
    QRectF box(left + textWidth + Theme::Space::tight, inner.center().y() - glyph / 2, glyph, glyph);
    Icons::paint(painter, Icon::openOutside, box.translated(shift), text);
    return line;
}

PlainIconButton::PlainIconButton(Icon icon, std::optional<double> side, QWidget* parent)
    : Control(parent), icon_(icon), side_(side) {
    auto name = Icons::name(icon);
    // The length is passed along with the data, so the name need not end in a zero.
    setAccessibleName(QString::fromUtf8(name.data(), static_cast<int>(name.size())));
}

QSizeF PlainIconButton::frameSize() const {
    double side = side_.value_or(kGlyph);
    return QSizeF(side, side);
}

// Without a given side the frame is just the 16 glyph, and the chrome reaches 2 beyond it on each
// side, making 20. With a side, chrome and frame are the same.
QRectF PlainIconButton::chromeFrame() const {
    return side_ ? frame() : frame().adjusted(-2, -2, 2, 2);
}

// With the fill cleared the look starts on rung 0, so hover brings the wash and press the inkTrack
// fill. A disabled button returns with the secondary ink and the 0.4 from liftOrDim, before the
// darker ink and the ring are considered.
ControlLook PlainIconButton::lookFor(const ControlPhase& p) {
    ControlLook look = ControlLook::greyField();
    look.fill.reset();
    look.text = Theme::inkSecondary;
    look = liftOrDim(look, p);
    if (!p.enabled) return look;
    if (p.hovered || p.pressed) look.text = Theme::ink;
    look.ring = p.focused;
    return look;
}

std::optional<TextLine> PlainIconButton::paintContent(QPainter& painter, const QRectF& frame, const QColor& text,
                                                      std::optional<QFont::Weight>, const ControlPhase&) {
    Icons::paint(painter, icon_, QRectF(frame.center().x() - kGlyph / 2, frame.center().y() - kGlyph / 2, kGlyph, kGlyph),
                 text);
    return std::nullopt;
}

BandChip::BandChip(const QString& text, Theme::Swatch mark, bool picked, bool small, QWidget* parent)
    : Control(parent), text_(text), mark_(mark), picked_(picked), small_(small) {
    setAccessibleName(text);
}

void BandChip::setPicked(bool picked) {
    if (picked_ == picked) return;
    picked_ = picked;
    update();
}

void BandChip::setLabel(const QString& text, Theme::Swatch mark) {
    if (text == text_ && mark == mark_) return;
    // Compared before text_ is overwritten. Only a new text can change the width; a new mark
    // colour needs just a repaint.
    const bool resized = text != text_;
    text_ = text;
    mark_ = mark;
    setAccessibleName(text);
    if (resized) updateGeometry();
    update();
}

// Used for both measuring and painting, so the chip's width matches its text whatever size and
// weight the widget's font has.
QFont BandChip::chipFont() const {
    QFont f = font();
    f.setPixelSize(static_cast<int>(small_ ? Theme::TextSize::small : Theme::TextSize::callout));
    f.setWeight(QFont::DemiBold);
    return f;
}

QSizeF BandChip::frameSize() const {
    double padding = small_ ? 8 : 10;
    return QSizeF(std::ceil(textWidth(text_, chipFont()) + 2 * padding), small_ ? 20 : 24);
}

QAccessible::State BandChip::accessibleState() const {
    QAccessible::State state = Control::accessibleState();
    state.selected = picked_;
    return state;
}

// An unpicked chip starts on rung 1 and a picked one on rung 2. Hover takes them to 2 and 3, and
// press takes both to 3, since the ladder ends there. The hover border is 1 wide instead of the
// default 0.5.
ControlLook BandChip::look(const ControlPhase& p, bool picked) {
    ControlLook look = ControlLook::greyField();
    look.fill = picked ? Theme::inkTrack : Theme::wash;
    look.weight = QFont::DemiBold;
    look = liftOrDim(look, p, 1);
    look.ring = p.enabled && p.focused;
    return look;
}

std::optional<TextLine> BandChip::paintContent(QPainter& painter, const QRectF& frame, const QColor&,
                                               std::optional<QFont::Weight>, const ControlPhase&) {
    painter.setFont(chipFont());
    double padding = small_ ? 8 : 10;
    return drawLine(painter, frame.adjusted(padding, 0, -padding, 0), text_, Qt::AlignHCenter);
}

void BandChip::paintOver(QPainter& painter, const QRectF& frame, const ControlPhase&) {
    if (!picked_) return;
    double width = 1.5;
    // A pen is centred on its path, so pulling the path in by half the width, 0.75, keeps the
    // whole stroke inside the frame. A frame 24 high gives a path 22.5 high with a corner radius
    // of 11.25.
    QRectF inside = frame.adjusted(width / 2, width / 2, -width / 2, -width / 2);
    painter.save();
    // This is drawn outside the chrome's group and does not get its scaling, so the chrome's
    // current scale is repeated here. Moving the centre to the origin and back makes the outline
    // shrink towards the middle along with the fill.
    double s = chrome().scale();
    painter.translate(frame.center());
    painter.scale(s, s);
    painter.translate(-frame.center());
    painter.setPen(QPen(mark_.color(appearance()), width));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(roundedShape(inside, inside.height() / 2));
    painter.restore();
}

AddBandButton::AddBandButton(QWidget* parent) : Control(parent) {
    setAccessibleName("Add band");
}

// Compares squared distances, the limit being half of side squared, so the corners of the square
// around the circle do not count as hits.
bool AddBandButton::hits(const QPointF& point) const {
    QPointF d = point - frame().center();
    return d.x() * d.x() + d.y() * d.y() <= side * side / 4;
}

// The fill is set directly instead of through liftOrDim, which would put a grey rung in place of
// the accent and reset the brightness to 1. Press keeps the hover colours and adds the darkening
// and the shrink to 0.92.
ControlLook AddBandButton::lookFor(const ControlPhase& p) {
    ControlLook look = ControlLook::greyField();
    look.fill.reset();
    look.weight = QFont::DemiBold;
    look.border = Theme::accent;
    look.borderWidth = 1.5;
    look.text = Theme::brandInk;
    if (!p.enabled) {
        look.opacity = 0.4;
        return look;
    }
    if (p.pressed || p.hovered) {
        look.fill = Theme::accent;
        look.text = Theme::onAccent;
    }
    if (p.pressed) {
        look.brightness = 0.9;
        look.scale = 0.92;
    }
    look.ring = p.focused;
    return look;
}

std::optional<TextLine> AddBandButton::paintContent(QPainter& painter, const QRectF& frame, const QColor& text,
                                                    std::optional<QFont::Weight>, const ControlPhase&) {
    double glyph = Theme::TextSize::body;
    Icons::paint(painter, Icon::add, QRectF(frame.center().x() - glyph / 2, frame.center().y() - glyph / 2, glyph, glyph),
                 text);
    return std::nullopt;
}

// The row is the parent, so the filter goes when the row does. The first report clears a press
// that the caller's state may still hold, and it calls both callbacks' owner only as needed: set
// runs only if get answers true.
PluginRowPress::PluginRowPress(QWidget* row, std::function<bool()> get, std::function<void(bool)> set)
    : QObject(row), get_(std::move(get)), set_(std::move(set)) {
    row->installEventFilter(this);
    report(false);
}

// Writes only on a change, so a release followed by a leave calls set once.
void PluginRowPress::report(bool pressed) {
    if (get_() != pressed) set_(pressed);
}

bool PluginRowPress::eventFilter(QObject*, QEvent* event) {
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    // Qt sends a double click in place of the second press, so without this case the second press
    // of a quick pair would go unreported.
    case QEvent::MouseButtonDblClick:
        if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) report(true);
        break;
    case QEvent::MouseButtonRelease:
    // The pointer may leave or the row may be hidden before a release arrives; either ends the
    // press, so the row is not left looking pressed.
    case QEvent::Leave:
    case QEvent::Hide:
        report(false);
        break;
    default:
        break;
    }
    // The event is never consumed, so the row and its other filters still handle it.
    return false;
}

}  // namespace korvel::app::ui
