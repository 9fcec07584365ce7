/*
 * Shows or hides a widget at once and plays the transition on top of that. Coming in, a graphics
 * effect draws the widget at the opacity and offset of the moment and removes itself at the end.
 * Going out, the widget is hidden while a picture of it, a sibling in the same place, fades and
 * then deletes itself. The queries at the end read both states from the widgets themselves, so no
 * separate record is kept.
 */
#include "app/ui/kit/motion/reveal.h"

#include <QGraphicsEffect>
#include <QLabel>
#include <QPainter>
#include <QWidget>

#include "app/ui/kit/controls/control_environment.h"
#include "app/ui/kit/motion/animated.h"
#include "app/ui/kit/motion/motion.h"

namespace korvel::app::ui {

namespace {

// Draws the row at the transition's opacity and offset while it comes in, then leaves.
class RevealEffect final : public QGraphicsEffect {
public:
    RevealEffect(QWidget* widget, const Transition& transition) : QGraphicsEffect(widget), transition_(transition) {
        FrameSource& source = FrameSource::of(widget);
        start_ = source.now();
        source_ = &source;
        progress_.jump(0);
        // A linear run as long as the way in, delay included: it asks for redraws and marks the
        // end, while `draw` takes opacity and offset from the clock.
        progress_.animate(1, Motion::linear(transition.in.length()), &source, [this, widget] {
            update();
            // Qt deletes the effect here, `progress_` included, so nothing may use its members
            // afterwards.
            if (progress_.value() >= 1) widget->setGraphicsEffect(nullptr);  // ends this effect
        });
    }
    double shown() const { return transition_.opacityIn(source_->now() - start_); }

protected:
    void draw(QPainter* painter) override {
        const double t = source_->now() - start_;
        QPoint offset;
        const QPixmap pixmap = sourcePixmap(Qt::LogicalCoordinates, &offset);
        painter->save();
        painter->setOpacity(transition_.opacityIn(t));
        painter->drawPixmap(QPointF(offset) + QPointF(0, transition_.offsetIn(t)), pixmap);
        painter->restore();
    }

private:
    Transition transition_;
    FrameSource* source_ = nullptr;
    double start_ = 0;
    Animated progress_;
};

// The picture of a row that went, fading out where it was drawn; it goes once faded.
class GoingPicture final : public QLabel {
public:
    // Made a child of the row's parent, so it stays when the row hides, and the row's geometry
    // fits it unchanged.
    GoingPicture(QWidget* row, const Motion& out) : QLabel(row->parentWidget()) {
        setObjectName("korvel.going");
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setPixmap(row->grab());
        setGeometry(row->geometry());
        auto* effect = new QGraphicsOpacityEffect(this);
        effect->setOpacity(1);  // as the row was drawn (the effect starts at 0.7 otherwise)
        setGraphicsEffect(effect);
        show();
        raise();
        fade_.jump(0);
        fade_.animate(1, out, &FrameSource::of(this), [this, effect] {
            effect->setOpacity(1 - fade_.value());
            if (fade_.value() >= 1) {
                hide();
                deleteLater();
            }
        });
        // A motion of no length jumps without calling back, so the picture has to leave here.
        if (!fade_.moving()) {
            hide();
            deleteLater();
        }
    }

private:
    Animated fade_;
};

}  // namespace

void reveal(QWidget* widget, bool shown) { reveal(widget, shown, Transition::reveal(ControlEnvironment::reduceMotion())); }

void reveal(QWidget* widget, bool shown, const Transition& transition) {
    if (!widget) return;
    const bool onScreen = widget->window()->isVisible();
    // Worked out before `setVisible` changes `isHidden`. A widget already shown is not coming, so
    // asking again does not restart its way in.
    const bool coming = shown && widget->isHidden() && onScreen && transition.in.length() > 0;
    // A row that goes fades out where it was while the rest closes up.
    if (!shown && !widget->isHidden() && onScreen && widget->parentWidget() && !widget->size().isEmpty() &&
        transition.out.length() > 0)
        new GoingPicture(widget, transition.out);
    widget->setVisible(shown);
    // Hidden part way in, the widget drops its effect, so `revealing` no longer answers true for
    // it.
    if (!shown && dynamic_cast<RevealEffect*>(widget->graphicsEffect())) widget->setGraphicsEffect(nullptr);
    if (!coming) return;
    auto* effect = new RevealEffect(widget, transition);
    widget->setGraphicsEffect(effect);
}

// `RevealEffect` has no `Q_OBJECT`, so `qobject_cast` could not tell it from other effects.
bool revealing(const QWidget* widget) { return dynamic_cast<const RevealEffect*>(widget->graphicsEffect()) != nullptr; }

double revealed(const QWidget* widget) {
    auto* effect = dynamic_cast<const RevealEffect*>(widget->graphicsEffect());
    return effect ? effect->shown() : 1.0;
}

QWidget* going(const QWidget* parent) {
    // A faded picture is hidden before its deletion in the event loop, so hidden ones are passed
    // over.
    for (QWidget* picture : parent->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
        if (picture->objectName() == "korvel.going" && !picture->isHidden()) return picture;
    return nullptr;
}

}  // namespace korvel::app::ui
