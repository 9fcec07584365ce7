/*
 * Lays out the page that offers notifications and paints the sample it shows. The constructor
 * fills the base page's column from top to bottom: title block, sample card, chips, a stretch,
 * then the two buttons. The card is one self-painted widget of fixed height, so the page can
 * reckon with the room under it when it places the chips. The sentence and the arrangement of the
 * chips are settled once, at construction, and the buttons hand the choice to the shared model.
 */
#include "app/ui/onboarding/notifications_page.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>

#include "app/client/app_message.h"
#include "app/ui/kit/text/say.h"
#include "app/ui/kit/theme/appearance.h"
#include "app/ui/kit/theme/shadow_painter.h"
#include "app/ui/menu_bar/brand.h"
#include "app/ui/onboarding/onboarding_look.h"
#include "app/ui/onboarding/tag.h"

namespace korvel::app::ui {

namespace L = OnboardingLook;

namespace {

// The example notification: the application's mark, its name, "now", the sentence. Room
// is kept under the card for its shadow to fade out; the card fills the column's width, so
// its shadow is cast from a shape narrower by the blur on each side and fades out before
// the column's edges instead of being cut off there.
class ExampleNote : public QWidget {
public:
    // The card's 73 points are 11 of padding above and below three text lines of 17: 11 + 51 + 11.
    // Another line, or a taller one, needs kCard raised with it.
    static constexpr double kAbove = 4, kCard = 73, kBelow = 26;
    ExampleNote(QString sentence, QWidget* parent) : QWidget(parent), sentence_(std::move(sentence)) {
        setFixedHeight(static_cast<int>(kAbove + kCard + kBelow));
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        setAccessibleName(say("Example notification"));
        setAccessibleDescription(sentence_);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const Appearance look = Appearances::of(this);
        // Moved in by a quarter point at both sides so the half-point outline, which straddles the
        // edge, stays within the widget.
        const QRectF card(0.25, kAbove, width() - 0.5, kCard);
        QPainterPath shape;
        shape.addRoundedRect(card, L::noteRadius, L::noteRadius);
        const Theme::Shadow shadow{Theme::rgba(0x000000, 0.22), 26, 10};
        QPainterPath caster;
        caster.addRoundedRect(card.adjusted(shadow.radius(), 0, -shadow.radius(), 0), L::noteRadius, L::noteRadius);
        paintShadow(painter, caster, shadow);
        painter.fillPath(shape, L::page.color(look));
        painter.setPen(QPen(L::hairline.color(look), 0.5));
        painter.drawPath(shape);
        const QRectF inside = card.adjusted(12, 11, -12, -11);
        const QRectF icon(inside.left(), inside.top(), L::noteIcon, L::noteIcon);
        const QImage mark = Brand::menuBarIcon(true, false, static_cast<int>(L::noteIcon * 2));
        QPainterPath iconShape;
        iconShape.addRoundedRect(icon, Theme::Radius::control, Theme::Radius::control);
        // The same swatch as the card's, taken from the opposite appearance, so the icon's tile
        // stands out in dark and light alike.
        painter.fillPath(iconShape, Theme::surface.color(look == Appearance::dark ? Appearance::light : Appearance::dark));
        painter.drawImage(icon.adjusted(4, 4, -4, -4), mark);
        const double left = icon.right() + L::noteGap;
        const QRectF lines(left, inside.top(), inside.right() - left, inside.height());
        painter.setPen(L::text.color(look));
        painter.setFont(Theme::font(Theme::TextSize::body, QFont::DemiBold));
        painter.drawText(QRectF(lines.left(), lines.top(), lines.width(), 17), Qt::AlignLeft | Qt::AlignVCenter, "korvel");
        painter.setPen(L::secondary.color(look));
        painter.setFont(Theme::font(Theme::TextSize::small));
        painter.drawText(QRectF(lines.left(), lines.top(), lines.width(), 17), Qt::AlignRight | Qt::AlignVCenter, say("now"));
        painter.setPen(L::text.color(look));
        painter.setFont(Theme::font(Theme::TextSize::body));
        // Drawn on one line without wrapping: a sentence wider than the space is cut at its edge.
        // The line below keeps this font and changes just the pen.
        painter.drawText(QRectF(lines.left(), lines.top() + 17, lines.width(), 17), Qt::AlignLeft | Qt::AlignVCenter, sentence_);
        painter.setPen(L::secondary.color(look));
        painter.drawText(QRectF(lines.left(), lines.top() + 34, lines.width(), 17), Qt::AlignLeft | Qt::AlignVCenter,
                         say("Open korvel to turn it down a little."));
    }

private:
    QString sentence_;
};

}  // namespace

NotificationsStep::NotificationsStep(std::shared_ptr<Onboarding> model_, Executor& main_, QWidget* parent)
    : OnboardingPage(std::move(model_), main_, parent) {
    add(StepTitle{QString::fromStdString(titleOf(OnboardingStep::notifications)),
             say("A big boost can push sound past its limit and distort it. korvel tells you when sound clips, and when "
                 "something needs you.")});
    column->addWidget(new ExampleNote(QString::fromStdString(model->clippingExample()), this));
    // The 26 points of shadow room already part the card from the chips, so they are taken off
    // again: 14 - 26 + 10 asks for -2.
    column->addSpacing(static_cast<int>(L::factsAbove - ExampleNote::kBelow + 10));
    // All three chips in one row when they fit, else the first two over the third.
    std::vector<Tag*> chips;
    // Adds up the chips' preferred widths, with a gap before each but the first. Chips of 100, 110
    // and 120 come to 330 + 2 × 6 = 342, over the column's 328, so the third moves to a second
    // row.
    double total = 0;
    for (const char* fact : {"Always silent", "Never while korvel is open", "Off any time in Settings"}) {
        chips.push_back(new Tag(say(fact), this));
        total += chips.back()->sizeHint().width() + (chips.size() > 1 ? L::factGap : 0);
    }
    const std::size_t firstRow = total <= L::column ? chips.size() : 2;
    auto addRow = [&](std::size_t from, std::size_t to) {
        auto* row = new QHBoxLayout();
        row->setSpacing(static_cast<int>(L::factGap));
        row->addStretch(1);
        for (std::size_t i = from; i < to; ++i) row->addWidget(chips[i]);
        row->addStretch(1);
        column->addLayout(row);
    };
    addRow(0, firstRow);
    if (firstRow < chips.size()) {
        column->addSpacing(static_cast<int>(L::factGap));
        addRow(firstRow, chips.size());
    }
    addSpring();
    // Holds its own share of the model, so the action does not depend on this page still being
    // there.
    add(MainAction{say("Allow notifications"), L::stackAbove, [model = model] { model->allowNotifications(); }});
    add(OtherAction{say("Not now"), [model = model] { model->notificationsNotNow(); }});
}

}  // namespace korvel::app::ui
