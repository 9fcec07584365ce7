/*
 * Drives two values from 0 to 1, one for the picture's way out and one for the new widgets' way
 * in, and `frame` turns both into opacities. `capture` belongs before the content changes and
 * `run` after it; `finish` puts both values at their resting 1 and clears the rest. Widgets are
 * held by `QPointer`, so one deleted mid-way is skipped.
 */
#include "app/ui/kit/motion/crossfade.h"

#include <QLabel>
#include <QWidget>

#include "app/ui/kit/motion/frame_source.h"
#include "app/ui/kit/motion/opacity.h"

namespace korvel::app::ui {

Crossfade::~Crossfade() {
    out_.jump(1);
    in_.jump(1);
    if (picture_) {
        picture_->hide();
        picture_->deleteLater();
    }
}

void Crossfade::capture(QWidget* host, const QRect& area) {
    finish();
    if (!host || area.isEmpty() || !host->isVisible()) return;
    auto* picture = new QLabel(host);
    picture->setAttribute(Qt::WA_TransparentForMouseEvents);
    picture->setPixmap(host->grab(area));
    picture->setGeometry(area);
    picture->hide();
    picture_ = picture;
}

void Crossfade::run(const std::vector<QWidget*>& incoming, const Motion& out, const Motion& in) {
    incoming_.clear();
    for (QWidget* widget : incoming)
        if (widget) incoming_.emplace_back(widget);
    // Without a picture (nothing was drawn there before) the new content only fades in.
    QWidget* host = picture_ ? picture_->parentWidget() : incoming_.empty() ? nullptr : incoming_.front().data();
    FrameSource* source = host ? &FrameSource::of(host) : nullptr;
    if (!source || (out.length() <= 0 && in.length() <= 0)) {
        finish();
        return;
    }
    if (picture_) {
        picture_->show();
        picture_->raise();
    }
    // Both rest at 1, so they must go back to 0 before they can move to 1 again.
    out_.jump(0);
    in_.jump(0);
    out_.animate(1, out, source, [this] { frame(); });
    in_.animate(1, in, source, [this] { frame(); });
    // Sets the starting opacities before the first tick, and applies a motion of no length, which
    // jumps without calling back.
    frame();
}

void Crossfade::frame() {
    if (picture_) {
        if (out_.value() >= 1) {
            picture_->hide();  // deleted once back in the event loop
            picture_->deleteLater();
            // Cleared by hand: the `QPointer` empties only on the actual deletion, and until then
            // `outgoing` would count the picture as present.
            picture_ = nullptr;
        } else {
            setOpacity(picture_, 1 - out_.value());
        }
    }
    for (const auto& widget : incoming_)
        if (widget) setOpacity(widget, in_.value());
}

void Crossfade::finish() {
    out_.jump(1);
    in_.jump(1);
    if (picture_) {
        picture_->hide();
        picture_->deleteLater();
    }
    picture_ = nullptr;
    for (const auto& widget : incoming_)
        if (widget) setOpacity(widget, 1);
    incoming_.clear();
}

}  // namespace korvel::app::ui
