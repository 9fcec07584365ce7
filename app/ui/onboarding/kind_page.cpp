/*
 * Lets the user say whether the output is headphones or speakers, by mouse or keyboard. The choice
 * lives in the model, not in the tiles: the arrow keys write chosen, a binding marks the tile that
 * kindToConfirm() names, and a click on a tile, Continue, Return or Space hands a kind to
 * pickKind(). A second binding keeps the chip above the tiles in step with the model's output.
 */
#include "app/ui/onboarding/kind_page.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>

#include "app/client/app_message.h"
#include "app/ui/kit/text/say.h"
#include "app/ui/kit/theme/appearance.h"
#include "app/ui/onboarding/onboarding_look.h"
#include "app/ui/onboarding/tag.h"
#include "app/ui/windowing/binding.h"

namespace korvel::app::ui {

namespace L = OnboardingLook;

namespace {

// The icon on a 48-unit grid, scaled into `side`.
QPainterPath tileIcon(OutputKind kind, double side) {
    QPainterPath path;
    if (kind == OutputKind::speakers) {
        path.addRoundedRect(QRectF(12, 5, 24, 38), 5, 5);
        path.addEllipse(QRectF(17, 22, 14, 14));
        path.addEllipse(QRectF(21.5, 11.5, 5, 5));
    } else {
        path.moveTo(8, 30);
        path.lineTo(8, 24);
        // Qt counts angles counterclockwise from three o'clock, so 180 with a sweep of -180 runs
        // from the left end over the top to the right end at (40, 24).
        path.arcTo(QRectF(8, 8, 32, 32), 180, -180);
        path.lineTo(40, 30);
        path.addRoundedRect(QRectF(6, 28, 9, 14), 4, 4);
        path.addRoundedRect(QRectF(33, 28, 9, 14), 4, 4);
    }
    // The path is scaled rather than the painter, so the pen keeps the width the caller gave it.
    QTransform scale;
    scale.scale(side / L::tileIconGrid, side / L::tileIconGrid);
    return scale.map(path);
}

}  // namespace

KindTile::KindTile(OutputKind kind, QString name, QString small, QWidget* parent)
    : QWidget(parent), kind_(kind), name_(std::move(name)), small_(std::move(small)) {
    // The sum of what paintEvent() stacks up: space, icon, gap, 16 for the name, gap, 14 for the
    // small line, space. When a number changes there, this one has to follow.
    setFixedHeight(static_cast<int>(22 + L::tileIcon + L::tileInner + 16 + L::tileSmallGap + 14 + 16));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAccessibleName(name_);
    setAccessibleDescription(small_);
    setCursor(Qt::PointingHandCursor);
}

void KindTile::setSelected(bool selected) {
    selected_ = selected;
    update();
}

void KindTile::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const Appearance look = Appearances::of(this);
    // Leaves a margin of the ring's width in both states, so selecting a tile neither moves nor
    // resizes it.
    const QRectF tile = QRectF(rect()).adjusted(L::tileRing, L::tileRing, -L::tileRing, -L::tileRing);
    QPainterPath shape;
    shape.addRoundedRect(tile, L::tileRadius, L::tileRadius);
    painter.fillPath(shape, (selected_ ? L::tileFill : L::chipFill).color(look));
    painter.setPen(QPen(L::hairline.color(look), 0.5));
    painter.drawPath(shape);
    if (selected_) {
        // The tile's radius plus the ring's width is the radius at the widget's edge; one pixel
        // further in it is one less, which keeps the ring's corners concentric with the tile's.
        const double r = L::tileRadius + L::tileRing;
        painter.setPen(QPen(L::selectionRing.color(look), L::tileRing));
        painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), r - 1, r - 1);
    }
    const QRectF icon(tile.center().x() - L::tileIcon / 2, tile.top() + 22, L::tileIcon, L::tileIcon);
    QColor ink = L::text.color(look);
    ink.setAlphaF(ink.alphaF() * 0.85f);
    // The stroke is 2.2 units of the icon grid, turned into pixels by the same factor as the path.
    painter.setPen(QPen(ink, L::tileIcon * 2.2 / L::tileIconGrid, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(tileIcon(kind_, L::tileIcon).translated(icon.topLeft()));
    painter.setPen(L::text.color(look));
    painter.setFont(Theme::font(Theme::TextSize::body, QFont::DemiBold));
    const double nameTop = icon.bottom() + L::tileInner;
    painter.drawText(QRectF(tile.left(), nameTop, tile.width(), 16), Qt::AlignHCenter | Qt::AlignVCenter, name_);
    painter.setPen(L::secondary.color(look));
    painter.setFont(Theme::font(Theme::TextSize::small));
    painter.drawText(QRectF(tile.left(), nameTop + 16 + L::tileSmallGap, tile.width(), 14), Qt::AlignHCenter | Qt::AlignVCenter,
                     small_);
}

void KindTile::mouseReleaseEvent(QMouseEvent* event) {
    // Letting go outside the tile cancels the click.
    if (rect().contains(event->position().toPoint())) onClick();
}

KindStep::KindStep(std::shared_ptr<Onboarding> model_, Executor& main_, QWidget* parent)
    : OnboardingPage(std::move(model_), main_, parent) {
    setFocusPolicy(Qt::StrongFocus);
    add(StepTitle{QString::fromStdString(titleOf(OnboardingStep::kind)),
             say("korvel sets up headphones and speakers differently.")});
    // The chip follows the output: the engine may report it only after the page is up.
    auto* where = new QWidget(this);
    auto* whereColumn = new QVBoxLayout(where);
    whereColumn->setContentsMargins(0, 0, 0, static_cast<int>(L::whereBelow));
    auto* chip = new Tag(QString(), where);
    whereColumn->addWidget(chip, 0, Qt::AlignHCenter);
    column->addWidget(where, 0, Qt::AlignHCenter);
    // There are three cases: a missing output is reported as such, a named one is shown by its
    // name, and one without a name hides the chip.
    bind(*where, main, [this, where, chip] {
        const auto out = model->output();
        std::optional<QString> text;
        if (!out)
            text = say("No sound output found");
        else if (out->name)
            text = QString::fromStdString(AppMessage::filled("Playing on %@", {*out->name}).text);
        if (text) chip->setText(*text);
        where->setVisible(text.has_value());
    });
    auto* row = new QHBoxLayout();
    // Each tile leaves the ring's width free at its sides, so twice that comes off the spacing and
    // the gap seen between the tiles is tileGap.
    row->setSpacing(static_cast<int>(L::tileGap - 2 * L::tileRing));
    row->setContentsMargins(static_cast<int>(-L::tileRing), 0, static_cast<int>(-L::tileRing), 0);
    headphones_ = new KindTile(OutputKind::headphones, say("Headphones"), say("Earbuds too"), this);
    speakers_ = new KindTile(OutputKind::speakers, say("Speakers"), say("Built in, desk or hi-fi"), this);
    row->addWidget(headphones_);
    row->addWidget(speakers_);
    column->addLayout(row);
    headphones_->onClick = [model = model] { model->pickKind(OutputKind::headphones); };
    speakers_->onClick = [model = model] { model->pickKind(OutputKind::speakers); };
    addSpring();
    add(MainAction{say("Continue"), L::stackAbove, [model = model] { model->pickKind(model->kindToConfirm()); }});
    bind(*this, main, [this] {
        // Read for the binding's sake: the value is dropped, and the tile to mark comes from
        // kindToConfirm().
        model->chosen.get();
        const OutputKind selected = model->kindToConfirm();
        headphones_->setSelected(selected == OutputKind::headphones);
        speakers_->setSelected(selected == OutputKind::speakers);
    });
}

void KindStep::showEvent(QShowEvent* event) {
    OnboardingPage::showEvent(event);
    // The page itself takes the keyboard, so the arrows and Return work without a click first.
    setFocus();
}

void KindStep::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
        case Qt::Key_Left: model->chosen.set(OutputKind::headphones); break;
        case Qt::Key_Right: model->chosen.set(OutputKind::speakers); break;
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_Space: model->pickKind(model->kindToConfirm()); break;
        // Other keys go to the base class, and the early return leaves it to decide whether the
        // event counts as accepted.
        default: OnboardingPage::keyPressEvent(event); return;
    }
    event->accept();
}

}  // namespace korvel::app::ui
